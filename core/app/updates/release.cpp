/*
 * Chooses one release from a JSON release index and keeps the answer behind a handle.
 * release_create checks for a free handle, then select_release limits the platform and body size,
 * parses with unit and depth limits and validates every entry. It then keeps the highest
 * qualifying version and lets describe fill the text slots, status and size. describe builds the
 * expected asset name and addresses from the repository page and mirror origin, and needs a single
 * uploaded asset that is correctly linked and has a usable size and digest. Answers live in a
 * registry inside the core state, which reset_core_state clears.
 */
#include "app/updates/release.h"

#include <cmath>

#include "app/updates/version.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

namespace qs::app::updates {

using shared::protocol::Array;
using shared::protocol::Value;

namespace {

// 4 Mi UTF-16 units, inclusive. "[]" followed by 4194302 spaces is accepted, and one more space is
// refused.
constexpr size_t kMaxIndexUnits = 4194304;
// The outer list and each entry object already use two of these levels.
constexpr int kMaxIndexDepth = 32;
// Caps both the index entries and one entry's assets.
constexpr size_t kMaxEntries = 100;
// 1 GiB, inclusive.
constexpr double kMaxAssetBytes = 1073741824;
constexpr double kMaxFeedBytes = 4194304;
constexpr std::u16string_view kFeedFile = u"macos.xml";
// Indexed by platform 0, 1 or 2; select_release refuses any other platform before describe indexes
// this array.
constexpr std::u16string_view kAssetSuffixes[] = {u"macos-arm64.zip", u"windows-x64.zip", u"linux-x64.tar.gz"};

struct UpdateState {
  // Handles start at 1 and at most 16 are live at once, as the registry tests show.
  runtime::Registry<UpdateRelease> releases{1, 16};
};

runtime::Registry<UpdateRelease> &releases() { return runtime::core_state().get<UpdateState>().releases; }

// A missing member counts as the wrong kind.
bool member_is(const Value &entry, std::u16string_view key, Value::Kind kind) {
  const Value *v = entry.find(key);
  return v != nullptr && v->kind() == kind;
}

// Every entry is checked before any is used, so one malformed entry refuses the whole index.
bool valid_index(const Value &index) {
  // Only published_at may be null, but it must be present, so a missing date refuses the index
  // while a null date only disqualifies that entry.
  if (!index.is_array() || index.as_array().size() > kMaxEntries) return false;
  for (const Value &entry : index.as_array()) {
    if (!entry.is_object()) return false;
    const Value *published = entry.find(u"published_at");
    if (!member_is(entry, u"draft", Value::Kind::Bool) || !member_is(entry, u"prerelease", Value::Kind::Bool) ||
        !member_is(entry, u"tag_name", Value::Kind::String) || !member_is(entry, u"html_url", Value::Kind::String) ||
        published == nullptr || !(published->is_string() || published->is_null()) ||
        !member_is(entry, u"assets", Value::Kind::Array))
      return false;
  }
  return true;
}

// Returns a reference to a static empty string for a missing or non-string member, so callers
// never copy.
const std::u16string &string_member(const Value &entry, std::u16string_view key) {
  static const std::u16string kEmpty;
  const Value *v = entry.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : kEmpty;
}

// For version 1.3.0 this gives the page followed by /releases/tag/v1.3.0.
std::u16string release_page(const std::u16string &version) {
  return std::u16string(repository_page()) + u"/releases/tag/v" + version;
}
std::u16string download_address(const std::u16string &version, std::u16string_view file) {
  return std::u16string(repository_page()) + u"/releases/download/v" + version + u"/" + std::u16string(file);
}
std::u16string mirror_address(const std::u16string &version, std::u16string_view file) {
  return std::u16string(mirror_origin()) + u"/v" + version + u"/" + std::u16string(file);
}

// The asset of that name, when the first entry carrying the name is uploaded, links to the
// expected address and no later entry carries the name too.
const Value *find_asset(const Array &assets, std::u16string_view name, const std::u16string &address) {
  const Value *found = nullptr;
  for (const Value &asset : assets) {
    if (!asset.is_object() || !member_is(asset, u"name", Value::Kind::String) || string_member(asset, u"name") != name)
      continue;
    // A second asset with the name refuses the lookup, even when the first one was usable.
    if (found != nullptr) return nullptr;
    found = &asset;
  }
  if (found == nullptr || string_member(*found, u"state") != u"uploaded" ||
      string_member(*found, u"browser_download_url") != address)
    return nullptr;
  return found;
}

// A size greater than 0, at most the limit and integral; 0 when not usable.
int32_t asset_size(const Value &asset, double limit) {
  const Value *size = asset.find(u"size");
  if (size == nullptr || !size->is_number()) return 0;
  double n = size->as_number();
  // Written as a negated conjunction so that NaN fails too. Examples: 1.5, 0 and 1073741825 give
  // 0, while 1073741824 passes; the limits keep the cast within int32_t.
  if (!(n > 0 && n <= limit && std::floor(n) == n)) return 0;
  return static_cast<int32_t>(n);
}

// "sha256:" and 64 lower-case hexadecimal digits; answers the digits.
std::optional<std::u16string> asset_digest(const Value &asset) {
  const std::u16string &digest = string_member(asset, u"digest");
  constexpr std::u16string_view kPrefix = u"sha256:";
  // The digest must be exactly 71 units: the 7-unit prefix plus 64 digits.
  if (digest.size() != kPrefix.size() + 64 || digest.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  for (size_t i = kPrefix.size(); i < digest.size(); ++i) {
    char16_t c = digest[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return std::nullopt;
  }
  return digest.substr(kPrefix.size());
}

// Whether an entry takes part in the selection, and its version when it does.
std::optional<UpdateVersion> qualifying_version(const Value &entry, const UpdateVersion &running) {
  // Dereferences without checks because valid_index has already confirmed that draft and
  // prerelease exist as bools.
  if (entry.find(u"draft")->as_bool()) return std::nullopt;
  const std::u16string &tag = string_member(entry, u"tag_name");
  std::optional<UpdateVersion> version = parse_version(tag);
  // The tag must equal "v" plus the parsed version's text, so "1.3.0" and "v01.3.0" are both
  // refused.
  if (!version || tag != u"v" + version->text) return std::nullopt;
  // A running release skips entries flagged as pre-releases and pre-release versions, while a
  // running pre-release accepts both.
  if (!running.prerelease && (entry.find(u"prerelease")->as_bool() || version->prerelease)) return std::nullopt;
  if (string_member(entry, u"html_url") != release_page(version->text)) return std::nullopt;
  const Value *published = entry.find(u"published_at");
  if (!published->is_string() || published->as_string().empty()) return std::nullopt;
  return version;
}

UpdateRelease describe(const Value &entry, const UpdateVersion &version, const UpdateVersion &running,
                       int32_t platform) {
  UpdateRelease out;
  // Only strictly newer versions lead to status 1 or 2. An equal or older chosen version keeps
  // status 0 but still gets its texts.
  bool newer = compare(version, running) > 0;
  out.texts[kVersionText] = version.text;
  out.texts[kReleasePage] = string_member(entry, u"html_url");
  // Provisional: newer without a download. It becomes 1 below only after the asset checks pass.
  out.status = newer ? 2 : 0;
  const Array &assets = entry.find(u"assets")->as_array();
  // With more than 100 assets none is examined, so the answer keeps only the version and release
  // page.
  if (assets.size() > kMaxEntries) return out;

  // Example: quobisnap-1.3.0-macos-arm64.zip for version 1.3.0 on platform 0.
  std::u16string file = u"quobisnap-" + version.text + u"-" + std::u16string(kAssetSuffixes[platform]);
  std::u16string address = download_address(version.text, file);
  const Value *asset = find_asset(assets, file, address);
  int32_t size = asset != nullptr ? asset_size(*asset, kMaxAssetBytes) : 0;
  std::optional<std::u16string> digest = asset != nullptr ? asset_digest(*asset) : std::nullopt;
  // Both a usable size and a well-formed digest are needed before any download text is filled.
  if (size == 0 || !digest) return out;
  out.texts[kDownloadAddress] = address;
  out.texts[kAssetName] = file;
  out.texts[kAssetDigest] = *digest;
  out.texts[kMirrorAddress] = mirror_address(version.text, file);
  out.size = size;
  out.status = newer ? 1 : 0;
  // Only platform 0 looks for the feed file. The feed needs no digest, and a bad feed leaves the
  // status and the asset texts untouched.
  if (platform == 0) {
    std::u16string feed_address = download_address(version.text, kFeedFile);
    const Value *feed = find_asset(assets, kFeedFile, feed_address);
    if (feed != nullptr && asset_size(*feed, kMaxFeedBytes) > 0) {
      out.texts[kFeedAddress] = feed_address;
      out.texts[kFeedMirrorAddress] = mirror_address(version.text, kFeedFile);
    }
  }
  return out;
}

}  // namespace

std::optional<UpdateRelease> select_release(std::u16string_view running_text, int32_t platform,
                                            std::u16string_view body) {
  // Cheap checks come first, so an oversized body is refused without parsing.
  if (platform < 0 || platform > 2 || body.size() > kMaxIndexUnits) return std::nullopt;
  std::optional<UpdateVersion> running = parse_version(running_text);
  if (!running) return std::nullopt;
  std::optional<Value> index = shared::protocol::parse_json(body, {kMaxIndexUnits, kMaxIndexDepth, true});
  if (!index || !valid_index(*index)) return std::nullopt;

  // chosen points into the parsed index, so describe must run before index goes out of scope.
  const Value *chosen = nullptr;
  std::optional<UpdateVersion> chosen_version;
  for (const Value &entry : index->as_array()) {
    std::optional<UpdateVersion> version = qualifying_version(entry, *running);
    // An equal version keeps the earlier entry.
    if (version && (!chosen_version || compare(*version, *chosen_version) > 0)) {
      chosen = &entry;
      chosen_version = std::move(version);
    }
  }
  // No qualifying entry gives an empty answer (status 0, no texts, size 0), which is not the same
  // as a refusal.
  if (chosen == nullptr) return UpdateRelease{};
  return describe(*chosen, *chosen_version, *running, platform);
}

int32_t release_create(std::u16string_view running, int32_t platform, std::u16string_view body) {
  // Refused before the index is read when no handle is left.
  if (releases().full()) return 0;
  std::optional<UpdateRelease> selected = select_release(running, platform, body);
  if (!selected) return 0;
  // Stores the answer and returns its new handle.
  return releases().emplace(std::move(*selected));
}

// nullptr for an unknown or disposed handle.
const UpdateRelease *release(int32_t handle) { return releases().get(handle); }

void release_dispose(int32_t handle) { releases().close(handle); }

// The registry tests set the counter to 2147483646 to check that numbering stops before the int32
// limit.
void release_preset_counter_for_testing(int32_t next) { releases().preset_counter_for_testing(next); }

}  // namespace qs::app::updates
