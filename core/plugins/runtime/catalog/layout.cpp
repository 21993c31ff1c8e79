/*
 * Reads, changes and writes tool layouts over a catalog. decode_layout turns a saved layout object
 * into a Layout, keeping unknown ids as entries without a tool and appending every catalog tool
 * the save left out. default_layout lists all catalog tools in their default state. decode_command
 * checks a command against the catalog, and Layout::apply returns a changed copy without modifying
 * the original. layout_json writes a layout back as version 1, with an id and an enabled flag per
 * entry.
 */
#include "plugins/runtime/catalog/layout.h"

#include <unordered_set>

#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::plugins::runtime::catalog {
namespace {

using shared::protocol::invalid_input;
using shared::protocol::Object;

// Only built-ins carry their own default; package and first-generation tools start enabled.
bool default_enabled(const AvailableTool &tool) {
  const ToolContribution *c = tool.builtin();
  return c == nullptr || c->default_enabled;
}

// An entry for a known tool keeps no saved id.
Entry known_entry(const ToolPtr &tool, bool enabled) { return Entry{tool, {}, enabled}; }

}  // namespace

// Length is counted in UTF-16 units, from 1 to 160. A missing, non-string, empty or too-long
// member gets the same refusal naming the field.
Result<std::u16string> string_field(const Value &object, std::u16string_view name) {
  const Value *member = object.find(name);
  if (member != nullptr && member->is_string() && !member->as_string().empty() && member->as_string().size() <= 160) {
    return member->as_string();
  }
  return invalid_input(std::u16string(name) + u" must be a string with 1\u2013160 characters");
}

// Always reads the member named enabled, whatever field the caller is checking.
Result<bool> bool_field(const Value &object) {
  const Value *member = object.find(u"enabled");
  if (member == nullptr || !member->is_bool()) return invalid_input(u"enabled must be a boolean");
  return member->as_bool();
}

// Copies the whole layout and replaces one group's entries.
Layout Layout::with_entries(int group, std::vector<Entry> entries) const {
  Layout copy = *this;
  copy.groups[group] = std::move(entries);
  return copy;
}

Layout Layout::apply(const LayoutCommand &command) const {
  const std::u16string &key = command.tool->key();
  // An enabled command touches only the tool's own group. Every entry with a matching key changes,
  // and the order stays as it was.
  if (command.type == LayoutCommand::Type::Enabled) {
    int group = command.tool->group();
    std::vector<Entry> entries = groups[group];
    for (Entry &entry : entries) {
      if (entry.key() == key) entry.enabled = command.enabled;
    }
    return with_entries(group, std::move(entries));
  }
  // Moving a tool before itself changes nothing.
  if (command.before && command.before->key() == key) return *this;
  std::vector<Entry> remaining;
  remaining.reserve(groups[command.group].size());
  std::optional<Entry> moved;
  for (const Entry &entry : groups[command.group]) {
    if (entry.key() == key) {
      moved = entry;
    } else {
      remaining.push_back(entry);
    }
  }
  // Reading a layout lists every catalog tool in its group, so the tool is always there.
  if (!moved) qs::runtime::panic();
  // With no before tool, or one not found among the remaining entries, the moved tool goes to the
  // end of the group.
  auto at = remaining.end();
  if (command.before) {
    for (auto it = remaining.begin(); it != remaining.end(); ++it) {
      if (it->key() == command.before->key()) {
        at = it;
        break;
      }
    }
  }
  remaining.insert(at, std::move(*moved));
  return with_entries(command.group, std::move(remaining));
}

Layout default_layout(const Catalog &catalog) {
  Layout layout;
  for (int g = 0; g < kGroupCount; ++g) {
    for (const ToolPtr &tool : catalog.all(g)) layout.groups[g].push_back(known_entry(tool, default_enabled(*tool)));
  }
  return layout;
}

Result<Layout> decode_layout(const Value &object, const Catalog &catalog) {
  // Both the saved entries and the final count after appending available tools are held to the
  // built-in count plus 256.
  const size_t limit = catalog.builtins().size() + 256;
  const std::u16string limit_text = shared::protocol::number_text(static_cast<double>(limit));
  const Value *version = object.find(u"version");
  // The version must be the number 1. Any other value or type is an unsupported version, not
  // invalid input.
  if (version == nullptr || !version->is_number() || version->as_number() != 1) {
    return CoreError{u"unsupported_version", u"Expected tool layout version 1"};
  }
  QS_TRY(saved_groups, shared::protocol::object_field(object, u"groups"));

  Layout layout;
  // Keys of known tools live in the catalog, saved ids in the layout object: both outlast this.
  std::unordered_set<std::u16string_view> seen;
  size_t saved = 0;
  size_t total = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    std::vector<Entry> &entries = layout.groups[g];
    if (const Value *list = saved_groups.find(kGroupNames[g])) {
      if (!list->is_array()) return invalid_input(u"Each tool group must be an array");
      for (const Value &item : list->as_array()) {
        // The count is taken before the item is checked, so the limit also covers malformed and
        // duplicate entries.
        if (++saved > limit) return invalid_input(u"Tool layout exceeds " + limit_text + u" saved entries");
        if (!item.is_object()) return invalid_input(u"Each saved tool must be an object");
        QS_TRY(id, string_field(item, u"id"));
        QS_TRY(enabled, bool_field(item));
        const ToolPtr *tool = catalog.find(id);
        // A known tool in the wrong group is refused even when it would later be dropped as a
        // duplicate.
        if (tool != nullptr && !(*tool)->belongs_to(g)) {
          return CoreError{u"invalid_group", u"Tool is saved in the wrong group"};
        }
        // Known tools are tracked by catalog key and unknown ones by the saved id text. A repeat
        // keeps the first entry and its enabled flag.
        if (!seen.insert(tool != nullptr ? std::u16string_view((*tool)->key()) : item.find(u"id")->as_string())
                 .second) {
          continue;
        }
        if (tool != nullptr) {
          entries.push_back(known_entry(*tool, enabled));
        } else {
          entries.push_back(Entry{nullptr, std::move(id), enabled});
        }
      }
    }
    // Catalog tools missing from the save are appended in catalog order with their defaults, so
    // every known tool appears exactly once in its group.
    for (const ToolPtr &tool : catalog.all(g)) {
      if (seen.insert(tool->key()).second) entries.push_back(known_entry(tool, default_enabled(*tool)));
    }
    total += entries.size();
  }
  // For example, with 8 built-ins the limit is 264. 250 saved unknown ids pass the saved count,
  // but appending 8 built-ins and 64 user tools gives 322, which is refused.
  if (total > limit)
    return invalid_input(u"Tool layout exceeds " + limit_text + u" entries after adding available tools");
  return layout;
}

Result<LayoutCommand> decode_command(const Value &command, const Catalog &catalog) {
  // The id is resolved before the type is read, so an unknown tool is reported even when the
  // command is otherwise malformed.
  QS_TRY(id, string_field(command, u"id"));
  QS_TRY(tool, known_tool(id, catalog));
  QS_TRY(type, string_field(command, u"type"));
  if (type == u"enabled") {
    QS_TRY(enabled, bool_field(command));
    // An enabled command carries the tool's own group and no destination.
    return LayoutCommand{LayoutCommand::Type::Enabled, tool, enabled, tool->group(), nullptr};
  }
  if (type != u"move") return CoreError{u"invalid_command", u"Expected enabled or move command"};
  QS_TRY(group_name, string_field(command, u"group"));
  // A negative number marks an unknown group name.
  int group = group_number(group_name);
  if (group < 0) return CoreError{u"invalid_group", u"Unknown tool group"};
  if (!tool->belongs_to(group)) return CoreError{u"invalid_group", u"Tools cannot move between groups"};
  const Value *before_id = command.find(u"beforeId");
  // beforeId must be present; null means "move to the end".
  if (before_id == nullptr || !(before_id->is_null() || before_id->is_string())) {
    return invalid_input(u"beforeId must be a tool ID or null");
  }
  ToolPtr before;
  if (before_id->is_string()) {
    QS_TRY(destination, known_tool(before_id->as_string(), catalog));
    if (!destination->belongs_to(group))
      return CoreError{u"invalid_group", u"Move destination must be in the same group"};
    // The destination must share both the group and the toolbar slot, so a tool cannot cross from
    // one slot to another.
    if (destination->slot() != tool->slot()) {
      return CoreError{u"invalid_slot", u"Move destination must be in the same toolbar slot"};
    }
    before = destination;
  }
  return LayoutCommand{LayoutCommand::Type::Move, tool, false, group, std::move(before)};
}

Value layout_json(const Layout &layout) {
  Object groups;
  for (int g = 0; g < kGroupCount; ++g) {
    shared::protocol::Array entries;
    entries.reserve(layout.groups[g].size());
    for (const Entry &entry : layout.groups[g]) {
      Object e;
      e.reserve(2);
      // As the tests show, key() gives the saved id for unknown entries, so they are written back
      // unchanged.
      e.append(u"id", Value(entry.key()));
      e.append(u"enabled", Value(entry.enabled));
      entries.emplace_back(std::move(e));
    }
    groups.append(std::u16string(kGroupNames[g]), Value(std::move(entries)));
  }
  Object json;
  // Always writes version 1, the only version decode_layout accepts.
  json.append(u"version", Value(1));
  json.append(u"groups", Value(std::move(groups)));
  return Value(std::move(json));
}

}  // namespace qs::plugins::runtime::catalog
