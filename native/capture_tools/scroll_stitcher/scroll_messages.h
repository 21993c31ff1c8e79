// The stitcher's user-facing texts (UTF-8), one place for the class and its C interface.
#pragma once

namespace qs::scroll::messages {

inline constexpr const char *kTooLarge = "单帧图片太大，请缩小滚动截图区域。";
inline constexpr const char *kCannotOpen = "无法读取滚动截图画面。";
// The sizes quoted here match the stitcher's frame limits, 64 × 96 minimum and 4,000,000 pixels.
// Changing either means changing the other.
inline constexpr const char *kBadSize = "请选择至少 64 × 96 像素、最多 400 万像素的滚动区域。";
inline constexpr const char *kCannotDecode = "无法解码滚动截图画面。";
// Also shown when an allocation fails during stitching.
inline constexpr const char *kNoBuffer = "无法创建滚动截图像素缓冲区。";
inline constexpr const char *kSizeChanged = "截图区域或显示器尺寸发生变化，请重新开始滚动截图。";
inline constexpr const char *kEdgesChanged = "固定页头或页尾发生变化，请重新框选只包含滚动内容的区域。";
inline constexpr const char *kScrolledBack = "检测到向上回滚。请继续向下滚动，或结束并保留已捕获的部分。";
inline constexpr const char *kMovedSideways = "检测到画面横移。请保持窗口和水平滚动位置不变。";
// Shown when no other cause for a refused frame is found.
inline constexpr const char *kNoAlignment = "画面无法可靠拼接。请慢些向下滚动并保留重叠；动态内容或重复图案可重新缩小选区。";
// The quoted limits match the stitcher's 24,000-row and 12,000,000-pixel caps.
inline constexpr const char *kImageFull = "已达到长图上限（24,000 像素高或 1,200 万像素），请结束当前截图。";
inline constexpr const char *kNothingYet = "尚未捕获到画面。";
inline constexpr const char *kCannotCreateImage = "无法生成长图。";
inline constexpr const char *kCannotEncode = "无法编码长图。";

}  // namespace qs::scroll::messages
