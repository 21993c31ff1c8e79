// The tool layout: for each group the order of its tools and whether each is on, read against
// one catalog and completed with the catalog tools it does not mention; and the two layout
// commands. Layouts are values: a command makes a new layout and leaves the old one as it was.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/runtime/catalog/tools.h"

namespace qs::plugins::runtime::catalog {

struct Entry {
  ToolPtr tool;             // null for a tool the catalog does not know
  std::u16string saved_id;  // the identifier of an unknown tool
  bool enabled = false;

  const std::u16string &key() const { return tool ? tool->key() : saved_id; }
};

struct LayoutCommand {
  enum class Type { Enabled, Move };
  Type type = Type::Enabled;
  ToolPtr tool;
  bool enabled = false;  // Enabled
  int group = 0;         // Move
  ToolPtr before;        // Move; null for the end of the group
};

class Layout {
 public:
  std::array<std::vector<Entry>, kGroupCount> groups;

  Layout with_entries(int group, std::vector<Entry> entries) const;
  Layout apply(const LayoutCommand &command) const;
};

Layout default_layout(const Catalog &catalog);
Result<Layout> decode_layout(const Value &layout, const Catalog &catalog);
Result<LayoutCommand> decode_command(const Value &command, const Catalog &catalog);

// A string member of 1 to 160 units, else "<name> must be a string with 1–160 characters".
Result<std::u16string> string_field(const Value &object, std::u16string_view name);
// The member "enabled" when it is true or false.
Result<bool> bool_field(const Value &object);

// The layout as JSON: {"version":1,"groups":{...}} with every entry {"id","enabled"}.
Value layout_json(const Layout &layout);

}  // namespace qs::plugins::runtime::catalog
