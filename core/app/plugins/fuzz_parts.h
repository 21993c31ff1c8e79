// Helpers of the plug-in application's fuzz targets. Inputs that carry several texts: the bytes
// split at zero bytes into at most `count` texts of one UTF-16 unit per byte; the last text takes
// the rest, zero bytes included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/plugins/application.h"
#include "shared/protocol/json_io.h"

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

// Opens an application whose index holds the one package "org.example.demo" of the manifest,
// with the granted tool ids (a JSON array's members) and the layout; traps when it does not open.
inline int32_t open_fuzz_application(std::u16string_view manifest, std::u16string_view granted,
                                     std::u16string_view layout) {
  const std::u16string digest(64, u'0');
  const std::u16string index = u"{\"schemaVersion\":2,\"revision\":1,\"packages\":[{\"pluginId\":\"org.example.demo\","
                               u"\"digest\":\"" + digest + u"\",\"enabled\":true,\"granted\":[" + std::u16string(granted) +
                               u"]}],\"layout\":" + std::u16string(layout) + u"}";
  const std::u16string archives = u"{\"archives\":[{\"digest\":\"" + digest + u"\",\"manifest\":" +
                                  shared::protocol::to_json(shared::protocol::Value(manifest)) + u"}]}";
  auto opened = desktop_plugin_open(index, archives, u"");
  if (!opened.ok()) __builtin_trap();
  return static_cast<int32_t>(opened->find(u"application")->as_number());
}

}  // namespace qs::app::plugins
