// Whether an item may act now, why not, and the button list built from those answers.
#include "features/capture/image_session.h"
#include "features/capture/toolbar/toolbar.h"

namespace qs::features::capture::toolbar {
namespace {

using app::tools::kAnnotation;
using app::tools::kDragRect;
using app::tools::kInvoke;

// What every rule of one toolbar asks of its open edit, read once per question or item list.
struct EditView {
  // Null when the session has no open edit; error stays empty then, and also when the edit reports
  // none.
  const text_edit::TextEdit *edit = nullptr;
  std::u16string error;
};

EditView edit_view(const CaptureToolbar &toolbar) {
  EditView view;
  view.edit = toolbar_edit(toolbar);
  if (view.edit != nullptr) view.error = text_edit::text_error(*view.edit);
  return view;
}

// False when the session is gone or its document lacks a non-empty undo or redo array.
bool history_filled(const CaptureToolbar &toolbar, bool redo) {
  const NativeImageSession *session = image_session(toolbar.session);
  const Value *history = session != nullptr ? session->document.find(redo ? u"redo" : u"undo") : nullptr;
  return history != nullptr && history->is_array() && !history->as_array().empty();
}

// The contribution is the entry with the id when the caller already has it; else it is looked up.
bool allowed(const CaptureToolbar &toolbar, const EditView &view, std::u16string_view id, const Contribution *entry) {
  // A pending effect blocks everything, cancel included; cancel alone passes a blocked toolbar.
  if (toolbar.pending_kind != kNoEffect) return false;
  if (id == kCancel) return true;
  if (toolbar.blocked) return false;
  // With an open edit, its own history decides while the field or body is being edited, or when it
  // can step. Otherwise an edit error refuses, and the document's undo or redo array decides.
  if (id == kUndo || id == kRedo) {
    const bool redo = id == kRedo;
    if (view.edit != nullptr) {
      const bool can = text_edit::text_can_undo(*view.edit, redo);
      if (toolbar.field_focused || toolbar.body_editing || can) return can;
      if (!view.error.empty()) return false;
    }
    return history_filled(toolbar, redo);
  }
  // Any edit error refuses every remaining item.
  if (!view.error.empty()) return false;
  if (id == kSelect) return true;
  if (id == kSave || id == kConfirm) return toolbar.has_region;
  if (entry == nullptr) entry = toolbar_entry(toolbar, id);
  if (entry == nullptr || !entry->enabled || !toolbar_capable(toolbar, *entry)) return false;
  // Annotation and drag-rect tools need no region, while invoke tools do, and the pin command also
  // needs pinAvailable. Any other interaction refuses.
  if (entry->interaction == kAnnotation || entry->interaction == kDragRect) return true;
  if (entry->interaction != kInvoke || !toolbar.has_region) return false;
  return entry->command != u"pin" || toolbar.pin_available;
}

// Walks the checks in the order allowed does and returns the first matching reason, else a generic
// message; the tests show it appended to a disabled plugin's tooltip.
std::u16string rejection(const CaptureToolbar &toolbar, const EditView &view, std::u16string_view id,
                         const Contribution *entry) {
  if (toolbar.pending_kind != kNoEffect) return u"正在处理当前操作";
  if (toolbar.blocked) return u"请先结束当前拖动或对话框";
  if (!view.error.empty()) return view.error;
  if (entry == nullptr) entry = toolbar_entry(toolbar, id);
  if (entry != nullptr) {
    const bool pin = entry->command == u"pin";
    // A disabled pin tool and a pin with pinAvailable false share one message.
    if (!entry->enabled) return pin ? u"贴图已关闭" : u"工具已关闭";
    if (!toolbar_capable(toolbar, *entry)) return u"当前平台暂不支持此功能";
    if (pin && !toolbar.pin_available) return u"贴图已关闭";
    if (entry->interaction == kInvoke && !toolbar.has_region) return u"请先选择截图区域";
  }
  if ((id == kSave || id == kConfirm) && !toolbar.has_region) return u"请先选择截图区域";
  if (id == kUndo) return u"没有可撤销的内容";
  if (id == kRedo) return u"没有可重做的内容";
  return u"操作当前不可用";
}

// Enabled items carry the label as tooltip; disabled ones append the reason in full-width
// parentheses, as in Blur（当前平台暂不支持此功能）.
ui::ToolbarItem item(const CaptureToolbar &toolbar, const EditView &view, std::u16string_view id,
                     std::u16string_view label, std::u16string_view icon, int32_t group, const Contribution *entry) {
  ui::ToolbarItem item;
  item.id = id;
  item.label = label;
  item.icon = icon;
  item.group = group;
  item.enabled = allowed(toolbar, view, id, entry);
  item.tooltip = item.label;
  if (!item.enabled) item.tooltip += u"（" + rejection(toolbar, view, id, entry) + u"）";
  return item;
}

ui::ToolbarItem host_item(const CaptureToolbar &toolbar, const EditView &view, std::u16string_view id,
                          std::u16string_view label, std::u16string_view icon, int32_t group) {
  // No entry is passed, because every host id is decided before allowed would look one up.
  ui::ToolbarItem host = item(toolbar, view, id, label, icon, group, nullptr);
  host.selected = id == toolbar.active_tool;
  return host;
}

ui::ToolbarItem tool_item(const CaptureToolbar &toolbar, const EditView &view, const Contribution &c) {
  // The group is the finish value: 0 for tools, 1 for finish tools.
  ui::ToolbarItem tool = item(toolbar, view, c.id, c.title, c.icon, c.finish, &c);
  // Only ids starting with user. take an asset from the last context.
  if (c.id.starts_with(u"user.")) {
    if (auto asset = toolbar.assets.find(c.id); asset != toolbar.assets.end()) tool.asset = asset->second;
  }
  // A finish tool is never shown selected, even when it is the active tool.
  tool.selected = c.finish == 0 && c.id == toolbar.active_tool;
  return tool;
}

}  // namespace

bool toolbar_allowed(const CaptureToolbar &toolbar, std::u16string_view id) {
  return allowed(toolbar, edit_view(toolbar), id, nullptr);
}

std::u16string toolbar_rejection(const CaptureToolbar &toolbar, std::u16string_view id) {
  return rejection(toolbar, edit_view(toolbar), id, nullptr);
}

// The order is select, enabled non-finish tools in registry order, undo, redo, save, enabled
// finish tools, cancel, confirm. Disabled entries are left out, and the reserve covers the six
// host items.
std::vector<ui::ToolbarItem> toolbar_items(const CaptureToolbar &toolbar) {
  const EditView view = edit_view(toolbar);
  std::vector<ui::ToolbarItem> items;
  items.reserve(toolbar.contributions.size() + 6);
  items.push_back(host_item(toolbar, view, kSelect, u"选择", u"select", 0));
  for (const Contribution &c : toolbar.contributions) {
    if (!c.enabled || c.finish != 0) continue;
    // Text recognition the host cannot run is not offered at all.
    if (c.command == u"ocr" && !toolbar_capable(toolbar, c)) continue;
    items.push_back(tool_item(toolbar, view, c));
  }
  items.push_back(host_item(toolbar, view, kUndo, u"撤销", u"undo", 0));
  items.push_back(host_item(toolbar, view, kRedo, u"重做", u"redo", 0));
  items.push_back(host_item(toolbar, view, kSave, u"保存到本地", u"save", 1));
  for (const Contribution &c : toolbar.contributions) {
    if (c.enabled && c.finish == 1) items.push_back(tool_item(toolbar, view, c));
  }
  items.push_back(host_item(toolbar, view, kCancel, u"取消", u"close", 1));
  items.push_back(host_item(toolbar, view, kConfirm, u"复制截图", u"check", 1));
  return items;
}

}  // namespace qs::features::capture::toolbar
