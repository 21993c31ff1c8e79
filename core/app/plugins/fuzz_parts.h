// Fuzz inputs that carry several texts: the bytes split at zero bytes into at most `count`
// texts of one UTF-16 unit per byte; the last text takes the rest, zero bytes included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qs::app::plugins {

inline std::vector<std::u16string> fuzz_parts(const uint8_t *data, size_t size, size_t count) {
  std::vector<std::u16string> parts(count);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part + 1 < count) {
      ++part;
      continue;
    }
    parts[part].push_back(data[i]);
  }
  return parts;
}

}  // namespace qs::app::plugins
