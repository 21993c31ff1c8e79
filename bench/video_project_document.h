// The project document of the video benchmarks: linked pairs of 30,000-tick clips laid end to
// end on a 1,000,000 ms, 1920x1080 source with audio.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

inline constexpr int64_t kPairTicks = 30000;
inline constexpr char kBigSource[] = "{\"durationMs\":1000000,\"width\":1920,\"height\":1080,\"hasAudio\":true}";

inline std::u16string u16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The source metadata of the document.
inline std::u16string big_source() { return u16(kBigSource); }

inline std::u16string big_document(int pairs) {
  std::string clips;
  for (int i = 1; i <= pairs; ++i) {
    std::string n = std::to_string(i);
    std::string timing = ",\"sourceStartTicks\":" + std::to_string((i - 1) * kPairTicks) +
                         ",\"sourceEndTicks\":" + std::to_string(i * kPairTicks) +
                         ",\"startTicks\":" + std::to_string((i - 1) * kPairTicks) +
                         ",\"durationTicks\":" + std::to_string(kPairTicks) + ",\"linkGroup\":\"g" + n + "\"}";
    clips += std::string(i > 1 ? "," : "") + "{\"id\":\"v" + n + "\",\"kind\":\"video\"" + timing + ",{\"id\":\"a" + n +
             "\",\"kind\":\"audio\"" + timing;
  }
  return u16(std::string("{\"schemaVersion\":2,\"timebase\":90000,\"frameRate\":{\"num\":30,\"den\":1},\"source\":") +
             kBigSource + ",\"clips\":[" +
             clips + "],\"crop\":null,\"muted\":false,\"preset\":\"share\",\"nextId\":" + std::to_string(pairs + 1) +
             ",\"revision\":0}");
}

}  // namespace bench
