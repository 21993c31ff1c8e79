/*
 * Reads, checks and writes the plug-in index. parse_plugin_index first passes the text through the
 * strict contracts reader, then parses it again keeping each number's text. It checks the exact
 * top-level members, schema 2 and the revision, each package through read_entry and index_entry,
 * and the layout through index_layout. A PluginIndex keeps its layout as compact text, which
 * layout() and encode() parse again through stored_layout. with_package builds the next index at
 * revision + 1 and ends with checked(), so it never returns an index whose encoding the strict
 * reader refuses.
 */
#include "app/plugins/index.h"

#include <cstdio>

#include "plugins/contracts/identifiers.h"
#include "plugins/contracts/readers.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"

namespace qs::app::plugins {
namespace {

using shared::protocol::Array;
using shared::protocol::Object;
using shared::protocol::ParseOptions;

// The code of every error from the field readers; a revision that cannot grow and an unsupported
// schema use their own codes.
constexpr std::u16string_view kCode = u"invalid_plugin_index";

CoreError index_error(std::u16string message) { return {std::u16string(kCode), std::move(message)}; }

bool ascii(std::u16string_view text) {
  for (char16_t u : text) {
    if (u > 0x7F) return false;
  }
  return true;
}

// Exactly 64 characters of 0-9 and a-f; uppercase hex is refused.
bool lowercase_digest(std::u16string_view digest) {
  if (digest.size() != 64) return false;
  for (char16_t u : digest) {
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
  }
  return true;
}

// The layout text was read strictly when it was stored, so only a broken invariant can make
// it unreadable here; it is read without the depth and duplicate rules of outside input.
Value stored_layout(const std::u16string &text) {
  std::optional<Value> layout = shared::protocol::parse_json(text, ParseOptions{text.size(), 1024, false});
  if (!layout) {
    std::fputs("validated layout became invalid\n", stderr);
    // The message on stderr is what the death test looks for before panic.
    qs::runtime::panic();
  }
  return std::move(*layout);
}

// Members are written in file order (pluginId, digest, enabled, granted), and granted keeps the
// order the user approved.
Value entry_json(const PluginIndexEntry &entry) {
  Array granted;
  granted.reserve(entry.granted.size());
  for (const std::u16string &id : entry.granted) granted.push_back(Value(id));
  Object o;
  o.reserve(4);
  o.append(u"pluginId", Value(entry.plugin_id));
  o.append(u"digest", Value(entry.digest));
  o.append(u"enabled", Value(entry.enabled));
  o.append(u"granted", Value(std::move(granted)));
  return Value(std::move(o));
}

Result<PluginIndexEntry> read_entry(const Value &item) {
  if (!item.is_object()) return index_error(u"Each package record must be an object");
  // Exactly these four members are required before any is read, so the find calls below never
  // return null.
  if (auto e = index_exact(item, {u"pluginId", u"digest", u"enabled", u"granted"})) return *e;
  const Value &enabled = *item.find(u"enabled");
  if (!enabled.is_bool()) return index_error(u"enabled must be a boolean");
  const Value &granted = *item.find(u"granted");
  if (!granted.is_array()) return index_error(u"granted must be an array");
  std::vector<std::u16string> ids;
  ids.reserve(granted.as_array().size());
  for (const Value &id : granted.as_array()) {
    if (!id.is_string()) return index_error(u"granted must contain contribution IDs");
    ids.push_back(id.as_string());
  }
  // The strings are read after enabled and granted, so a record with several faults reports those
  // first.
  QS_TRY(plugin_id, index_string(item, u"pluginId"));
  QS_TRY(digest, index_string(item, u"digest"));
  return index_entry(plugin_id, digest, enabled.as_bool(), ids);
}

}  // namespace

CoreError index_revision_exhausted() {
  return {u"index_revision_exhausted", u"The plugin index revision cannot be incremented"};
}

// Unknown members are reported before missing ones, and only the first fault of either kind. Names
// compare exactly, so Packages is not packages.
std::optional<CoreError> index_exact(const Value &object, std::initializer_list<std::u16string_view> names) {
  for (const auto &[key, member] : object.as_object()) {
    bool listed = false;
    for (std::u16string_view name : names) listed = listed || name == key;
    if (!listed) return index_error(u"Unknown index field: " + key);
  }
  for (std::u16string_view name : names) {
    if (object.find(name) == nullptr) return index_error(u"Missing index field: " + std::u16string(name));
  }
  return std::nullopt;
}

Result<int32_t> index_integer(const Value &object, std::u16string_view name) {
  const Value *member = object.find(name);
  if (member == nullptr || !member->is_number()) {
    return index_error(std::u16string(name) + u" must be a nonnegative decimal integer");
  }
  // Judged by the digits as written: 2.0, 2e0 and -0 are not decimal integers.
  const std::u16string *written = member->number_text();
  // When no text was kept, the number is written out again by number_text and judged by that text.
  const std::u16string text = written != nullptr ? *written : shared::protocol::number_text(member->as_number());
  // More than 10 characters can never be at most 2147483647, and this limit also keeps value from
  // overflowing int64.
  if (text.size() > 10) return index_error(std::u16string(name) + u" exceeds the index integer range");
  int64_t value = 0;
  // digits turns false at the first non-digit and stays false, so -1, 2.0 and 1e3 all fail.
  // 2147483648 has 10 digits and passes the length test, but exceeds kMaxIndexRevision.
  bool digits = !text.empty();
  for (char16_t u : text) {
    digits = digits && u >= u'0' && u <= u'9';
    if (digits) value = value * 10 + (u - u'0');
  }
  if (!digits || value > kMaxIndexRevision) {
    return index_error(std::u16string(name) + u" must be an integer from 0 through 2147483647");
  }
  return static_cast<int32_t>(value);
}

Result<std::u16string> index_string(const Value &object, std::u16string_view name) {
  const Value *member = object.find(name);
  if (member == nullptr || !member->is_string()) return index_error(std::u16string(name) + u" must be a string");
  return member->as_string();
}

Result<PluginIndexEntry> index_entry(std::u16string_view plugin_id, std::u16string_view digest, bool enabled,
                                     const std::vector<std::u16string> &granted) {
  // A plug-in id must be 1 to 96 ASCII characters that plugin_id_valid accepts.
  if (plugin_id.empty() || plugin_id.size() > 96 || !ascii(plugin_id) || !contracts::plugin_id_valid(plugin_id)) {
    return index_error(u"Expected a reverse-domain plugin ID");
  }
  if (!lowercase_digest(digest)) return index_error(u"Expected a lowercase SHA-256 package digest");
  if (granted.size() > 16) return index_error(u"A package has at most 16 approved contributions");
  // Every granted id must be user.<pluginId>/<tool>; for example, package a.b accepts user.a.b/x
  // but not user.a.c/x.
  const std::u16string prefix = u"user." + std::u16string(plugin_id) + u"/";
  for (size_t i = 0; i < granted.size(); ++i) {
    const std::u16string &id = granted[i];
    bool repeated = false;
    // Each id is compared with all earlier ids, so the second copy of a repeat is the one refused.
    for (size_t k = 0; k < i; ++k) repeated = repeated || granted[k] == id;
    if (id.empty() || id.size() > 150 || !ascii(id) || id.compare(0, prefix.size(), prefix) != 0 || repeated) {
      return index_error(u"Expected unique contribution IDs belonging to the package");
    }
    const std::u16string_view tool = std::u16string_view(id).substr(prefix.size());
    // The tool part after the prefix may have at most 48 characters and must satisfy
    // local_key_valid. An empty tool part, as in user.a.b/, is refused here.
    if (tool.size() > 48 || !contracts::local_key_valid(tool)) {
      return index_error(u"Expected a valid contribution tool ID");
    }
  }
  return PluginIndexEntry{std::u16string(plugin_id), std::u16string(digest), enabled, granted};
}

Result<std::u16string> index_layout(const Value &layout) {
  if (!layout.is_object()) return index_error(u"Layout must be a decoded object");
  // The layout is written compactly, and that text is read back by the strict reader within
  // kMaxIndexBytes. The text, not the value, is what the index keeps.
  std::u16string text = shared::protocol::to_json(layout);
  QS_TRY(checked, contracts::parse_object(text, kMaxIndexBytes));
  (void)checked;
  return text;
}

Result<PluginIndex> parse_plugin_index(std::u16string_view text) {
  // The strict reader's result is discarded; it only decides whether the text is accepted, and
  // supplies errors such as invalid_json and limit_exceeded.
  QS_TRY(strict, contracts::parse_object(text, kMaxIndexBytes));
  (void)strict;
  // Read again keeping every number's text, so that integers are judged by their digits.
  ParseOptions keep{text.size(), 16, true};
  keep.keep_number_text = true;
  std::optional<Value> root = shared::protocol::parse_json(text, keep);
  if (!root) return index_error(u"Invalid plugin index JSON");
  if (!root->is_object()) return index_error(u"Plugin index must be an object");
  if (auto e = index_exact(*root, {u"schemaVersion", u"revision", u"packages", u"layout"})) return *e;
  QS_TRY(schema, index_integer(*root, u"schemaVersion"));
  if (schema != 2) return CoreError{u"unsupported_index_version", u"Expected plugin index schema 2"};
  QS_TRY(revision, index_integer(*root, u"revision"));
  const Value &packages = *root->find(u"packages");
  // packages must be an array of at most 64 entries; any other type gets the same message.
  if (!packages.is_array() || packages.as_array().size() > kMaxIndexPackages) {
    return index_error(u"Expected at most 64 installed packages");
  }
  std::vector<PluginIndexEntry> entries;
  entries.reserve(packages.as_array().size());
  for (const Value &item : packages.as_array()) {
    QS_TRY(entry, read_entry(item));
    // Each entry is compared only with earlier ones, so a duplicate is reported at its second
    // occurrence.
    for (const PluginIndexEntry &earlier : entries) {
      if (earlier.plugin_id == entry.plugin_id) return index_error(u"Duplicate installed package ID");
    }
    entries.push_back(std::move(entry));
  }
  // The layout is checked last, after all packages have been accepted.
  QS_TRY(layout, index_layout(*root->find(u"layout")));
  return PluginIndex(revision, std::move(entries), std::move(layout));
}

// Each call parses the stored text again and returns a new value.
Value PluginIndex::layout() const { return stored_layout(layout_text_); }

std::u16string PluginIndex::encode() const {
  Array packages;
  packages.reserve(packages_.size());
  for (const PluginIndexEntry &entry : packages_) packages.push_back(entry_json(entry));
  Object file;
  file.reserve(4);
  file.append(u"schemaVersion", Value(2));
  file.append(u"revision", Value(revision_));
  file.append(u"packages", Value(std::move(packages)));
  // The layout is parsed and written again, so the encoding holds its compact form.
  file.append(u"layout", stored_layout(layout_text_));
  return shared::protocol::to_json(Value(std::move(file)));
}

Result<PluginIndex> PluginIndex::checked() const {
  // The whole index is encoded and passed through the strict reader, so an encoding over 1 MiB
  // gives limit_exceeded.
  QS_TRY(read, contracts::parse_object(encode(), kMaxIndexBytes));
  (void)read;
  return *this;
}

Result<PluginIndex> PluginIndex::with_package(std::u16string_view plugin_id, std::u16string_view digest, bool enabled,
                                              const std::vector<std::u16string> &granted,
                                              const Value *layout) const {
  QS_TRY(entry, index_entry(plugin_id, digest, enabled, granted));
  // The change is made on a copy of the entries; this index stays as it was.
  std::vector<PluginIndexEntry> packages = packages_;
  bool replaced = false;
  for (PluginIndexEntry &existing : packages) {
    // A replaced entry keeps its position; for example, org.p3 stays fourth.
    if (existing.plugin_id == entry.plugin_id) {
      existing = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    // The limit is checked only when a new id is added, so replacing an entry in a full index of
    // 64 succeeds.
    if (packages.size() >= kMaxIndexPackages) return index_error(u"The installed package limit is 64");
    packages.push_back(std::move(entry));
  }
  // The revision is checked after the entry and the limit, so their errors come first.
  if (revision_ == kMaxIndexRevision) return index_revision_exhausted();
  std::u16string layout_text = layout_text_;
  if (layout != nullptr) {
    QS_TRY(text, index_layout(*layout));
    layout_text = std::move(text);
  }
  // checked() comes last, so an index whose parts each passed is still refused if its full
  // encoding is too large.
  return PluginIndex(revision_ + 1, std::move(packages), std::move(layout_text)).checked();
}

}  // namespace qs::app::plugins
