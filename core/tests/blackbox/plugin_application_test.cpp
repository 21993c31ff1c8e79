// The plug-in application through the public header: the index, opening, the registry of
// applications, the request envelope, the status heartbeat and the text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

// One 64-character digest shared by every index entry and every archive, so the digest an entry
// records always matches the archive that carries its manifest.
const std::u16string kDigest(64, u'c');

// Builds an apiVersion 2 manifest with a single tool, "run" unless a tool id is given; the tests
// grant that tool as "user.<pluginId>/<toolId>", for example "user.zz.yy/run".
std::u16string manifest(std::u16string_view id, std::u16string_view tool = u"run") {
  return u"{\"apiVersion\":2,\"pluginId\":\"" + std::u16string(id) +
         u"\",\"name\":\"Demo\",\"version\":\"1.2.3\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\","
         u"\"tools\":[{\"toolId\":\"" +
         std::u16string(tool) + u"\",\"title\":\"Run\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}";
}

// The granted list is spliced in raw, so callers pass already quoted JSON strings joined by
// commas, or an empty text for no grants.
std::u16string entry(std::u16string_view id, std::u16string_view granted) {
  return u"{\"pluginId\":\"" + std::u16string(id) + u"\",\"digest\":\"" + kDigest +
         u"\",\"enabled\":true,\"granted\":[" + std::u16string(granted) + u"]}";
}

// The manifest goes in through json_string, so it travels as escaped text inside the archive and
// not as a nested object.
std::u16string archive(std::u16string_view manifest_text) {
  return u"{\"digest\":\"" + kDigest + u"\",\"manifest\":" + json_string(manifest_text) + u"}";
}

class PluginApplication : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }

  // Layout and manifests are spliced in as raw JSON; a layout of "null" with no manifests makes
  // the resolver produce its default layout.
  static std::u16string registry_of(std::u16string_view layout, std::u16string_view manifests) {
    return call(tool_registry_resolve_packages,
                u"{\"layout\":" + std::u16string(layout) + u",\"manifests\":[" + std::u16string(manifests) + u"]}");
  }

  // Index -1 selects no array element and mode 1 returns the field's raw JSON text, so this yields
  // the layout object itself, ready to embed in an index.
  static std::u16string default_layout() {
    const std::u16string reply = registry_of(u"null", u"");
    Arg r(reply), key(u"layout"), none(u"");
    return take(plugin_application_reply_field(r, key, -1, none, 1));
  }

  // The revision is fixed at 7, which is why opening such an index reports "revision":7 in its
  // status.
  static std::u16string index_of(std::u16string_view packages, std::u16string_view layout) {
    return u"{\"schemaVersion\":2,\"revision\":7,\"packages\":[" + std::u16string(packages) + u"],\"layout\":" +
           std::u16string(layout) + u"}";
  }

  static std::u16string open(std::u16string_view index, std::u16string_view archives, std::u16string_view layout) {
    Arg i(index), a(archives), l(layout);
    return take(plugin_application_open(i, a, l));
  }

  static std::u16string request(int32_t application, std::u16string_view text) {
    Arg r(text);
    return take(plugin_application_request(application, r));
  }

  static std::u16string requirements(std::u16string_view index) { return call(plugin_application_requirements, index); }
};

// An empty index text reads as no packages, and the requirements keep the index's package order
// and report only each pluginId and digest.
TEST_F(PluginApplication, RequirementsReadTheIndex) {
  EXPECT_EQ(requirements(u""), u"{\"packages\":[],\"ok\":true}");
  const std::u16string layout = default_layout();
  EXPECT_EQ(requirements(index_of(entry(u"zz.yy", u"") + u"," + entry(u"aa.bbb", u""), layout)),
            u"{\"packages\":[{\"pluginId\":\"zz.yy\",\"digest\":\"" + kDigest + u"\"},{\"pluginId\":\"aa.bbb\","
            u"\"digest\":\"" + kDigest + u"\"}],\"ok\":true}");
  // The three refusals separate the checks: 4294967296 parses but lies above 2147483647,
  // 12345678901 is too large to parse as an index integer, and the quoted "7" is not a number at
  // all.
  struct Case {
    std::u16string revision, message;
  } cases[] = {
      {u"4294967296", u"revision must be an integer from 0 through 2147483647"},
      {u"12345678901", u"revision exceeds the index integer range"},
      {u"\"7\"", u"revision must be a nonnegative decimal integer"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(requirements(u"{\"schemaVersion\":2,\"revision\":" + c.revision + u",\"packages\":[],\"layout\":{}}"),
              error_reply(u"invalid_plugin_index", c.message));
  }
  // zz.yy may only grant its own contributions; granting aa.bbb's tool is refused even though
  // aa.bbb is not in the index.
  EXPECT_EQ(requirements(index_of(entry(u"zz.yy", u"\"user.aa.bbb/run\""), layout)),
            error_reply(u"invalid_plugin_index", u"Expected unique contribution IDs belonging to the package"));
}

// Without an index the application opens at revision 0 on the given layout, and its registry
// equals a direct resolve of that layout with no manifests.
TEST_F(PluginApplication, OpensWithoutAnIndexOnTheStoresLayout) {
  const std::u16string layout = default_layout();
  EXPECT_EQ(open(u"", u"{\"archives\":[]}", layout), u"{\"application\":1,\"ok\":true}");
  EXPECT_EQ(request(1, u"{\"op\":\"status\"}"), u"{\"cancel\":[],\"quiescent\":true,\"revision\":0,\"ok\":true}");
  const std::u16string registry = request(1, u"{\"op\":\"registry\"}");
  EXPECT_EQ(registry, registry_of(layout, u""));
  // Other replies end with "ok":true, so a leading "ok" shows the registry is forwarded unchanged.
  EXPECT_EQ(registry.rfind(u"{\"ok\":true,", 0), 0u) << "the document is passed on as the catalog wrote it";
}

// The index lists zz.yy first, and the registry also puts it first: "zz.yy" has 5 characters and
// "aa.bbb" has 6, so the shorter id wins over alphabetical order.
TEST_F(PluginApplication, OpensAStoredIndexAndOrdersManifestsShorterFirst) {
  const std::u16string layout = default_layout();
  const std::u16string index =
      index_of(entry(u"zz.yy", u"\"user.zz.yy/run\"") + u"," + entry(u"aa.bbb", u"\"user.aa.bbb/run\""), layout);
  const std::u16string archives =
      u"{\"archives\":[" + archive(manifest(u"zz.yy")) + u"," + archive(manifest(u"aa.bbb")) + u"]}";
  // The third argument only matters without an index.
  EXPECT_EQ(open(index, archives, u"not a layout"), u"{\"application\":1,\"ok\":true}");
  // Revision 7 comes from index_of, not from the archives.
  EXPECT_EQ(request(1, u"{\"op\":\"status\"}"), u"{\"cancel\":[],\"quiescent\":true,\"revision\":7,\"ok\":true}");
  const std::u16string registry = request(1, u"{\"op\":\"registry\"}");
  EXPECT_EQ(registry, registry_of(layout, manifest(u"zz.yy") + u"," + manifest(u"aa.bbb")));
  // Both positions are found in the same registry text, so this checks the order of the two
  // plug-ins directly.
  EXPECT_LT(registry.find(u"\"pluginId\":\"zz.yy\",\"name\""), registry.find(u"\"pluginId\":\"aa.bbb\",\"name\""));
  // The same store texts open a second, independent application.
  EXPECT_EQ(open(index, archives, u""), u"{\"application\":2,\"ok\":true}");
}

TEST_F(PluginApplication, OpenFailuresNameTheDisagreement) {
  const std::u16string layout = default_layout();
  // The layout shows the granted tool switched off.
  std::u16string off = layout;
  const std::u16string end = u"],\"recording\"";
  off.insert(off.find(end), u",{\"id\":\"user.zz.yy/run\",\"enabled\":false}");
  struct Case {
    std::u16string index, archives, code, message;
  } cases[] = {
      {index_of(entry(u"zz.yy", u"\"user.zz.yy/run\""), off), u"{\"archives\":[" + archive(manifest(u"zz.yy")) + u"]}",
       u"invalid_index", u"Plugin permissions and toolbar layout disagree"},
      {index_of(entry(u"zz.yy", u"\"user.zz.yy/run\",\"user.zz.yy/gone\""), layout),
       u"{\"archives\":[" + archive(manifest(u"zz.yy")) + u"]}", u"invalid_plugin_restore",
       u"An approved contribution is absent from the verified package"},
      {index_of(entry(u"zz.yy", u"\"user.zz.yy/run\""), layout),
       u"{\"archives\":[" + archive(manifest(u"zz.yy")) + u"," + archive(manifest(u"other.one")) + u"]}",
       u"invalid_plugin_restore", u"Verified packages must exactly match the index"},
      {index_of(entry(u"zz.yy", u"\"user.zz.yy/run\""), layout), u"{\"archives\":[]}", u"invalid_json",
       u"Expected JSON without duplicate keys"},
  };
  // Each case gets its own error code and message, so a caller can tell which part of the stored
  // state disagrees.
  for (const Case &c : cases) EXPECT_EQ(open(c.index, c.archives, u""), error_reply(c.code, c.message));
  // None of them took a handle.
  EXPECT_EQ(open(u"", u"{\"archives\":[]}", layout), u"{\"application\":1,\"ok\":true}");
}

TEST_F(PluginApplication, AtMostEightOpenAndHandlesAreNeverReused) {
  const std::u16string layout = default_layout();
  // The handle is written as a single digit by adding i to '0', which holds only because i stays
  // at most 9.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(open(u"", u"{\"archives\":[]}", layout),
              u"{\"application\":" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u",\"ok\":true}");
  }
  // A ninth open while eight are live is refused with "busy" and takes no handle.
  EXPECT_EQ(open(u"", u"{\"archives\":[]}", layout), error_reply(u"busy", u"Too many plugin applications"));
  // Closing answers 1 only for a live handle; a second close of 3 and a handle that was never
  // opened both answer 0.
  EXPECT_EQ(plugin_application_close(3), 1);
  EXPECT_EQ(plugin_application_close(3), 0);
  EXPECT_EQ(plugin_application_close(42), 0);
  // The freed slot is reused, but the handle is not: the next open gets 9, not 3.
  EXPECT_EQ(open(u"", u"{\"archives\":[]}", layout), u"{\"application\":9,\"ok\":true}");
  const std::u16string stale = u"{\"ok\":false,\"error\":{\"code\":\"stale_application\",\"message\":\"Plugin application is closed\"}}";
  // A closed handle answers "stale" before its request is parsed, so even invalid JSON gets the
  // same reply, as does 10, which has never been opened.
  EXPECT_EQ(request(3, u"{\"op\":\"status\"}"), stale);
  EXPECT_EQ(request(3, u"not even JSON"), stale);
  EXPECT_EQ(request(10, u"{\"op\":\"status\"}"), stale);
  // beginClose, then close: gone for good.
  EXPECT_EQ(request(9, u"{\"op\":\"beginClose\"}"), u"{\"cancel\":[],\"quiescent\":true,\"revision\":0,\"ok\":true}");
  EXPECT_EQ(plugin_application_close(9), 1);
  EXPECT_EQ(request(9, u"{\"op\":\"registry\"}"), stale);
}

TEST_F(PluginApplication, RequestEnvelope) {
  EXPECT_EQ(open(u"", u"{\"archives\":[]}", default_layout()), u"{\"application\":1,\"ok\":true}");
  const std::u16string status = u"{\"op\":\"status\"}";
  // The padding brings the text to exactly 1576960 code units, all ASCII, so that is also its
  // UTF-8 byte count, and it is accepted; one more space goes over the limit.
  std::u16string padded = status + std::u16string(1576960 - status.size(), u' ');
  EXPECT_EQ(request(1, padded), u"{\"cancel\":[],\"quiescent\":true,\"revision\":0,\"ok\":true}");
  padded.push_back(u' ');
  EXPECT_EQ(request(1, padded), error_reply(u"limit_exceeded", u"JSON exceeds its UTF-8 byte limit"));
  EXPECT_EQ(request(1, u"{\"op\":\"status\",\"x\":\"\\ud800\"}"),
            error_reply(u"invalid_json", u"JSON input must contain valid UTF-16"));
  // Operation names are case-sensitive.
  EXPECT_EQ(request(1, u"{\"op\":\"Status\"}"), error_reply(u"invalid_input", u"Unknown plugin application operation"));
  EXPECT_EQ(request(1, u"{}"), error_reply(u"invalid_input", u"op must be a string"));
  // Capture 0 fails the range check, while capture 5, which is in range but was never opened, is
  // accepted and answered with the ordinary status.
  EXPECT_EQ(request(1, u"{\"op\":\"closeCapture\",\"capture\":0}"),
            error_reply(u"invalid_input", u"capture must be an integer between 1 and 2147483646"));
  EXPECT_EQ(request(1, u"{\"op\":\"closeCapture\",\"capture\":5}"),
            u"{\"cancel\":[],\"quiescent\":true,\"revision\":0,\"ok\":true}");
}

TEST_F(PluginApplication, ReplyFieldAndUtf8) {
  Arg reply(u"{\"cancel\":[4,9,11],\"ok\":true}"), cancel(u"cancel"), none(u"");
  // Index 1 of [4,9,11] gives 9, and index 3 is past the end, which gives an empty text rather
  // than an error.
  EXPECT_EQ(take(plugin_application_reply_field(reply, cancel, 1, none, 1)), u"9");
  EXPECT_EQ(take(plugin_application_reply_field(reply, cancel, 3, none, 1)), u"");
  Arg error(u"{\"ok\":false,\"error\":{\"code\":\"busy\",\"message\":\"m\"}}"), key(u"error"), message(u"message");
  // Mode 0 with a subkey reads error.message and returns the string without its quotes.
  EXPECT_EQ(take(plugin_application_reply_field(error, key, -1, message, 0)), u"m");

  auto bytes = [](std::vector<uint8_t> in) {
    // The copy is skipped for empty input, so a zero-length buffer is never written.
    CoreBytes b = core_make_bytes(static_cast<int32_t>(in.size()));
    if (!in.empty()) std::memcpy(b, in.data(), in.size());
    return b;
  };
  auto decode = [&](std::vector<uint8_t> in) {
    CoreBytes b = bytes(std::move(in));
    std::u16string text = take(plugin_application_decode_utf8(b));
    core_release(b);
    return text;
  };
  // Each failure, whether an encoded surrogate, a lone or cut-off byte-order mark, an overlong
  // form, a value above U+10FFFF or a truncated sequence, gives an empty text, the same as empty
  // input.
  EXPECT_EQ(decode({0xED, 0xA0, 0x80}), u"");
  EXPECT_EQ(decode({0xEF, 0xBB, 0xBF}), u"");
  EXPECT_EQ(decode({0xEF, 0xBB}), u"");
  // Only the first byte-order mark is dropped, and the second comes through as U+FEFF.
  EXPECT_EQ(decode({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x61}), u"\uFEFFa") << "the mark is skipped once";
  EXPECT_EQ(decode({0xC0, 0xAF}), u"");
  EXPECT_EQ(decode({0xF4, 0x90, 0x80, 0x80}), u"");
  // A truncated four-byte sequence empties the whole result, even after a valid "a".
  EXPECT_EQ(decode({0x61, 0xF0, 0x9F, 0x98}), u"");
  EXPECT_EQ(decode({0x61, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), u"aé😀");

  Arg text(u"aé中😀");
  CoreBytes encoded = plugin_application_encode_utf8(text);
  ASSERT_NE(encoded, nullptr);
  // 1 + 2 + 3 + 4 bytes for the four characters, 10 in all.
  const std::vector<uint8_t> expected = {0x61, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80};
  ASSERT_EQ(count_of(encoded), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(encoded, encoded + expected.size()), expected);
  // The buffer also holds a zero byte after its counted length.
  EXPECT_EQ(encoded[expected.size()], 0);
  core_release(encoded);
  // Both an unpaired high surrogate at the end and an unpaired low surrogate at the start make
  // encoding fail with nullptr.
  for (std::u16string lone : {std::u16string(u"a\xD800"), std::u16string(u"\xDC00z")}) {
    Arg broken(lone);
    EXPECT_EQ(plugin_application_encode_utf8(broken), nullptr);
  }
  core_release(nullptr);
  Arg empty(u"");
  // Empty input gives a non-null buffer of length 0, which keeps it apart from the nullptr that
  // means failure.
  CoreBytes nothing = plugin_application_encode_utf8(empty);
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(count_of(nothing), 0);
  core_release(nothing);
}

}  // namespace
