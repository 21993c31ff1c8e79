// Manifests and requests for the catalog's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/json_io.h"

namespace qs::plugins::runtime::catalog::testing {

// Gives the decimal text of a count through the protocol's number writer, for use in ids, titles
// and package names.
inline std::u16string number(size_t n) { return shared::protocol::number_text(static_cast<double>(n)); }

// A package manifest of `tools` tools t0, t1, ... of the given gesture and effect.
inline std::u16string package_manifest(std::u16string_view plugin_id, size_t tools,
                                       std::u16string_view gesture = u"invoke",
                                       std::u16string_view effect = u"result.text") {
  // Declares API version 2. Each tool gets toolId tN and title Tool N for its index N, and every
  // tool shares the same gesture and effect.
  std::u16string m = u"{\"apiVersion\":2,\"pluginId\":\"" + std::u16string(plugin_id) +
                     u"\",\"name\":\"Sample\",\"version\":\"1.0.0\",\"entry\":\"plugin.wasm\",\"runtime\":"
                     u"\"quobi-wasm-v1\",\"tools\":[";
  for (size_t i = 0; i < tools; ++i) {
    // A comma goes before every tool but the first, so the array stays valid JSON.
    m += (i > 0 ? u"," : u"") +
         (u"{\"toolId\":\"t" + number(i) + u"\",\"title\":\"Tool " + number(i) + u"\",\"gesture\":\"" +
          std::u16string(gesture) + u"\",\"effect\":\"" + std::u16string(effect) + u"\"}");
  }
  return m + u"]}";
}

// A first-generation manifest of one tool "scan", in the form the manifest writer gives it.
inline std::u16string first_generation_manifest(std::u16string_view plugin_id) {
  // Uses API version 1 with runtime before entry, which is the order the catalog tests expect to
  // get back after reading.
  return u"{\"apiVersion\":1,\"pluginId\":\"" + std::u16string(plugin_id) +
         u"\",\"name\":\"Old\",\"version\":\"1.0.0\",\"runtime\":\"quobi-wasm-v1\",\"entry\":\"plugin.wasm\","
         u"\"capabilities\":[\"capture.metadata\",\"result.text\"],\"tools\":[{\"toolId\":\"scan\",\"title\":\"Scan\","
         u"\"target\":\"screenshot\",\"action\":\"run\"}]}";
}

// Joins the manifests verbatim into a request. layout is inserted as raw JSON text (null by
// default), and command, also raw JSON, is added only when it is not empty.
inline std::u16string registry_request(const std::vector<std::u16string> &manifests,
                                       std::u16string_view layout = u"null", std::u16string_view command = u"") {
  std::u16string r = u"{\"layout\":" + std::u16string(layout) + u",\"manifests\":[";
  for (size_t i = 0; i < manifests.size(); ++i) r += (i > 0 ? u"," : u"") + manifests[i];
  r += u"]";
  if (!command.empty()) r += u",\"command\":" + std::u16string(command);
  return r + u"}";
}

}  // namespace qs::plugins::runtime::catalog::testing
