// The plug-in index: the durable record of the installed packages, the tools the user approved
// and the tool layout, stored by the plug-in store as one UTF-8 JSON file ("schemaVersion" 2).
// The core reads it when an application opens and writes every new version of it; the index is
// a value, and every change makes a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::plugins::contracts {}

namespace qs::app::plugins {

namespace contracts = ::qs::plugins::contracts;
using shared::protocol::CoreError;
using shared::protocol::Result;
using shared::protocol::Value;

inline constexpr size_t kMaxIndexBytes = 1048576;
inline constexpr size_t kMaxIndexPackages = 64;
inline constexpr int32_t kMaxIndexRevision = 2147483647;

struct PluginIndexEntry {
  std::u16string plugin_id;
  std::u16string digest;
  bool enabled = true;
  std::vector<std::u16string> granted;  // full tool ids the user approved, in order

  friend bool operator==(const PluginIndexEntry &, const PluginIndexEntry &) = default;
};

class PluginIndex {
 public:
  PluginIndex() = default;
  PluginIndex(int32_t revision, std::vector<PluginIndexEntry> packages, std::u16string layout_text)
      : revision_(revision), packages_(std::move(packages)), layout_text_(std::move(layout_text)) {}

  int32_t revision() const { return revision_; }
  // A copy of the entries in order.
  std::vector<PluginIndexEntry> packages() const { return packages_; }
  const std::vector<PluginIndexEntry> &entries() const { return packages_; }
  // The compact JSON text of the layout object.
  const std::u16string &layout_text() const { return layout_text_; }

  // The layout object; a layout text that no longer parses stops the core.
  Value layout() const;
  // The file text: compact, members in file order.
  std::u16string encode() const;
  // The same index when its encoded text passes the strict reader within 1 MiB.
  Result<PluginIndex> checked() const;
  // The next index with the package added or replaced in place, and the layout replaced when
  // one is given.
  Result<PluginIndex> with_package(std::u16string_view plugin_id, std::u16string_view digest, bool enabled,
                                   const std::vector<std::u16string> &granted, const Value *layout) const;

  friend bool operator==(const PluginIndex &, const PluginIndex &) = default;

 private:
  int32_t revision_ = 0;
  std::vector<PluginIndexEntry> packages_;
  std::u16string layout_text_;
};

Result<PluginIndex> parse_plugin_index(std::u16string_view text);

// The rules of one entry.
Result<PluginIndexEntry> index_entry(std::u16string_view plugin_id, std::u16string_view digest, bool enabled,
                                     const std::vector<std::u16string> &granted);
// The compact text of a layout object that the strict reader accepts within 1 MiB.
Result<std::u16string> index_layout(const Value &layout);

// Field readers of the index; their errors have the code "invalid_plugin_index".
std::optional<CoreError> index_exact(const Value &object, std::initializer_list<std::u16string_view> names);
// A member written as 1 to 10 decimal digits of at most 2,147,483,647; the object must come
// from a reader that kept number texts.
Result<int32_t> index_integer(const Value &object, std::u16string_view name);
Result<std::u16string> index_string(const Value &object, std::u16string_view name);

// "index_revision_exhausted": no index can follow one at the last revision.
CoreError index_revision_exhausted();

}  // namespace qs::app::plugins
