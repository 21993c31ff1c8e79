// The plug-in contracts and the tool registry through the public header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

class ToolRegistry : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

std::u16string number(size_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// The built-in table as the registry describes it: id, pluginId, title, icon, slot, type,
// command, interaction, kind, defaultEnabled, capability, requires, payload.
struct Builtin {
  // The field order here differs from the JSON member order; descriptor writes the members in the
  // order the registry uses.
  const char16_t *id, *plugin_id, *title, *icon, *slot, *type, *command, *interaction;
  int kind;
  bool default_enabled;
  int capability;
  const char16_t *requirement, *payload;
};
// Table order is the default layout order; only scroll and the numbered rectangle, indexes 6 and
// 7, are disabled by default.
const Builtin kBuiltins[] = {
    {u"builtin.image.rectangle", u"builtin.image-editor", u"矩形", u"rectangle", u"tools", u"annotation",
     u"capture.annotate", u"annotation", 1, true, 0, u"", u"{}"},
    {u"builtin.image.arrow", u"builtin.image-editor", u"箭头", u"arrow", u"tools", u"annotation", u"capture.annotate",
     u"annotation", 2, true, 0, u"", u"{}"},
    {u"builtin.image.text", u"builtin.image-editor", u"文字", u"text", u"tools", u"annotation", u"capture.annotate",
     u"annotation", 3, true, 0, u"", u"{}"},
    {u"builtin.image.cover", u"builtin.image-editor", u"遮挡", u"redact", u"tools", u"annotation", u"capture.annotate",
     u"annotation", 4, true, 0, u"", u"{}"},
    {u"builtin.image.pin", u"builtin.pin", u"贴图", u"pin", u"finish", u"action", u"pin", u"invoke", 0, true, 0, u"",
     u"{}"},
    {u"builtin.capture.ocr", u"builtin.ocr", u"识别文字", u"ocr", u"tools", u"action", u"ocr", u"invoke", 0, true, 1,
     u"ocr", u"{}"},
    {u"builtin.capture.scroll", u"builtin.scroll", u"滚动截图", u"scroll", u"tools", u"action", u"scroll", u"invoke", 0,
     false, 4, u"scroll", u"{}"},
    {u"builtin.image.numberedRectangle", u"builtin.image-editor", u"编号框", u"rectangle", u"tools", u"command",
     u"capture.numberedRectangle", u"dragRect", 0, false, 8, u"commands", u"{\"previewKind\":1}"},
};

std::u16string flag(bool b) { return b ? u"true" : u"false"; }

// Members follow the registry's exact order, since the tests compare whole strings; kind is added
// only to annotation tools, and action, copying command, only to action tools.
std::u16string descriptor(const Builtin &b, bool enabled) {
  std::u16string d = u"{\"id\":\"" + std::u16string(b.id) + u"\",\"pluginId\":\"" + b.plugin_id +
                     u"\",\"target\":\"screenshot\",\"title\":\"" + b.title + u"\",\"icon\":\"" + b.icon +
                     u"\",\"slot\":\"" + b.slot + u"\",\"type\":\"" + b.type + u"\",\"command\":\"" + b.command +
                     u"\",\"interaction\":\"" + b.interaction + u"\",\"enabled\":" + flag(enabled) +
                     u",\"defaultEnabled\":" + flag(b.default_enabled) + u",\"capability\":" + number(b.capability) +
                     u",\"requires\":\"" + b.requirement + u"\",\"payload\":" + b.payload;
  if (std::u16string_view(b.type) == u"annotation") d += u",\"kind\":" + number(b.kind);
  if (std::u16string_view(b.type) == u"action") d += u",\"action\":\"" + std::u16string(b.command) + u"\"";
  return d + u"}";
}

// The default document: every built-in in table order with its default flag.
std::u16string default_document() {
  // Layout entries carry only id and enabled, while tools carry the full descriptor with enabled
  // equal to the default.
  std::u16string layout, tools;
  for (const Builtin &b : kBuiltins) {
    if (!layout.empty()) layout += u",", tools += u",";
    layout += u"{\"id\":\"" + std::u16string(b.id) + u"\",\"enabled\":" + flag(b.default_enabled) + u"}";
    tools += descriptor(b, b.default_enabled);
  }
  // The recording and videoEditing groups stay empty and no manifests are echoed.
  return u"{\"ok\":true,\"layout\":{\"version\":1,\"groups\":{\"screenshot\":[" + layout +
         u"],\"recording\":[],\"videoEditing\":[]}},\"groups\":{\"screenshot\":[" + tools +
         u"],\"recording\":[],\"videoEditing\":[]},\"manifests\":[]}";
}

// A package manifest with one tool per entry of `tools` (tool ids t0, t1, ...).
std::u16string manifest(std::u16string_view plugin_id, size_t tools, std::u16string_view version = u"1.0.0",
                        std::u16string_view gesture = u"invoke") {
  // Every generated tool is named t0, t1 and so on, uses the given gesture, and has the effect
  // result.text.
  std::u16string m = u"{\"apiVersion\":2,\"pluginId\":\"" + std::u16string(plugin_id) +
                     u"\",\"name\":\"Sample\",\"version\":\"" + std::u16string(version) +
                     u"\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[";
  for (size_t i = 0; i < tools; ++i) {
    if (i > 0) m += u",";
    m += u"{\"toolId\":\"t" + number(i) + u"\",\"title\":\"Tool\",\"gesture\":\"" + std::u16string(gesture) +
         u"\",\"effect\":\"result.text\"}";
  }
  return m + u"]}";
}

std::u16string packages_request(const std::vector<std::u16string> &manifests, std::u16string_view layout = u"null") {
  // The layout defaults to null; the manifests are joined with commas.
  std::u16string r = u"{\"layout\":" + std::u16string(layout) + u",\"manifests\":[";
  for (size_t i = 0; i < manifests.size(); ++i) r += (i > 0 ? u"," : u"") + manifests[i];
  return r + u"]}";
}

int32_t open_packages(std::u16string_view document, int32_t mask) {
  CoreString d = text(document);
  // The document string is released after the call; the result is a snapshot handle or 0.
  int32_t h = tool_registry_snapshot_open_packages(d, mask);
  core_release(d);
  return h;
}

std::u16string snapshot_text(int32_t h, int32_t section, int32_t index, int32_t field) {
  return take(tool_registry_snapshot_text(h, section, index, field));
}

TEST_F(ToolRegistry, DefaultDocumentFromEveryOperation) {
  const std::u16string expected = default_document();
  EXPECT_EQ(call(tool_registry_normalize, u""), expected);
  // A layout naming only an empty recording group still yields every built-in with its default.
  EXPECT_EQ(call(tool_registry_normalize, u"{\"version\":1,\"groups\":{\"recording\":[]}}"), expected);
  EXPECT_EQ(call(tool_registry_resolve, u"{\"manifests\":[],\"layout\":null}"), expected);
  EXPECT_EQ(call(tool_registry_resolve_packages, u"{\"manifests\":[],\"layout\":null}"), expected);
  // payload is written before action or kind in each descriptor.
  EXPECT_NE(expected.find(u"\"payload\":{},\"action\":\"ocr\"}"), std::u16string::npos);
  EXPECT_NE(expected.find(u"\"payload\":{},\"kind\":2}"), std::u16string::npos);
}

TEST_F(ToolRegistry, PackageToolDescriptorAndManifestEcho) {
  const std::u16string m =
      u"{\"apiVersion\":2,\"pluginId\":\"org.sample.marker\",\"name\":\"Marker\",\"version\":\"1.2.3\",\"entry\":"
      u"\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{\"toolId\":\"mark\",\"title\":\"Mark\",\"gesture\":"
      u"\"dragRect\",\"effect\":\"capture.annotations.add\"}]}";
  std::u16string reply = call(tool_registry_resolve_packages, packages_request({m}));
  // A package tool becomes user.<pluginId>/<toolId> of type action with action invoke even for a
  // dragRect gesture, which goes to interaction; the effect moves into payload.
  const std::u16string tool =
      u"{\"id\":\"user.org.sample.marker/mark\",\"pluginId\":\"org.sample.marker\",\"toolId\":\"mark\",\"title\":"
      u"\"Mark\",\"target\":\"screenshot\",\"type\":\"action\",\"action\":\"invoke\",\"icon\":\"plugin\",\"slot\":"
      u"\"tools\",\"command\":\"plugin.run\",\"interaction\":\"dragRect\",\"enabled\":true,\"defaultEnabled\":true,"
      u"\"capability\":16,\"requires\":\"userPlugins\",\"payload\":{\"effect\":\"capture.annotations.add\"}}";
  // The user tool follows the last built-in, the disabled numbered rectangle, in the screenshot
  // group.
  EXPECT_NE(reply.find(descriptor(kBuiltins[7], false) + u"," + tool + u"],\"recording\":[]"), std::u16string::npos)
      << narrow(reply);
  // The manifest is echoed unchanged.
  EXPECT_NE(reply.find(u"\"manifests\":[" + m + u"]}"), std::u16string::npos);
  // New user tools join the layout enabled.
  EXPECT_NE(reply.find(u"{\"id\":\"user.org.sample.marker/mark\",\"enabled\":true}]"), std::u16string::npos);
}

TEST_F(ToolRegistry, RefusedRequests) {
  // The zero-padded 03 in the version is refused.
  EXPECT_EQ(call(tool_registry_resolve_packages, packages_request({manifest(u"org.sample.a", 1, u"1.2.03")})),
            error_reply(u"invalid_manifest", u"Expected reverse-domain pluginId and X.Y.Z version"));
  // click is neither invoke nor dragRect.
  EXPECT_EQ(call(tool_registry_resolve_packages, packages_request({manifest(u"org.sample.a", 1, u"1.0.0", u"click")})),
            error_reply(u"invalid_manifest", u"Expected an invoke or dragRect tool"));

  std::vector<std::u16string> four, five;
  // Five manifests of 13 tools make 65, one over the limit of 64; four of 16 make exactly 64 and
  // are accepted.
  for (int i = 0; i < 5; ++i) {
    std::u16string id = u"org.sample.p" + number(i);
    if (i < 4) four.push_back(manifest(id, 16));
    five.push_back(manifest(id, 13));
  }
  EXPECT_EQ(call(tool_registry_resolve_packages, packages_request(five)),
            error_reply(u"invalid_catalog", u"Installed catalog exceeds 64 user tools"));
  EXPECT_EQ(call(tool_registry_resolve_packages, packages_request(four)).rfind(u"{\"ok\":true,", 0), 0u);

  std::u16string lone = manifest(u"org.sample.a", 1);
  // Swaps the name for an escaped lone low surrogate, which is valid JSON text but refused as
  // invalid UTF-16.
  lone.replace(lone.find(u"Sample"), 6, u"\\udfff");
  EXPECT_EQ(call(tool_registry_resolve_packages, packages_request({lone})),
            error_reply(u"invalid_json", u"JSON input must contain valid UTF-16"));
}

TEST_F(ToolRegistry, SavedLayouts) {
  std::u16string reply =
      call(tool_registry_normalize,
           u"{\"version\":1.0,\"groups\":{\"screenshot\":[{\"id\":\"builtin.capture.ocr\",\"enabled\":false},"
           u"{\"id\":\"builtin.image.arrow\",\"enabled\":true}]}}");
  std::u16string order;
  // Saved entries come first in their saved order, OCR (5) then arrow (1), followed by the rest in
  // table order; only OCR's saved false overrides a default.
  for (int i : {5, 1, 0, 2, 3, 4, 6, 7}) {
    const Builtin &b = kBuiltins[i];
    order += (order.empty() ? u"" : u",") + (u"{\"id\":\"" + std::u16string(b.id) + u"\",\"enabled\":" +
                                             flag(i == 5 ? false : b.default_enabled) + u"}");
  }
  EXPECT_EQ(reply.rfind(u"{\"ok\":true,\"layout\":{\"version\":1,\"groups\":{\"screenshot\":[" + order + u"]", 0), 0u)
      << narrow(reply);

  std::u16string unknown = u"{\"version\":1,\"groups\":{\"screenshot\":[";
  // The 257 entries for uninstalled user tools are kept, and adding the 8 built-ins gives 265, one
  // over 264.
  for (int i = 0; i < 257; ++i)
    unknown += (i > 0 ? u"," : u"") + (u"{\"id\":\"user.gone/t" + number(i) + u"\",\"enabled\":true}");
  unknown += u"]}}";
  EXPECT_EQ(call(tool_registry_normalize, unknown),
            error_reply(u"invalid_input", u"Tool layout exceeds 264 entries after adding available tools"));
}

TEST_F(ToolRegistry, FirstGenerationOutputs) {
  auto output = [](std::u16string_view text) {
    return u"{\"invocationId\":\"capture-1\",\"output\":{\"apiVersion\":1,\"invocationId\":\"capture-1\",\"kind\":"
           u"\"text\",\"title\":\"T\",\"text\":\"" +
           std::u16string(text) + u"\"}}";
  };
  // An apiVersion 1 output is accepted and its escaped \r\n passes through unchanged.
  EXPECT_EQ(call(plugin_output_validate, output(u"a\\r\\nb")),
            u"{\"ok\":true,\"result\":{\"apiVersion\":1,\"invocationId\":\"capture-1\",\"kind\":\"text\",\"title\":"
            u"\"T\",\"text\":\"a\\r\\nb\"}}");
  // 字 takes 3 bytes in UTF-8, so 11000 of them make 33000 bytes, over the 32768 of 32 KiB.
  EXPECT_EQ(call(plugin_output_validate, output(std::u16string(11000, u'字'))),
            error_reply(u"limit_exceeded", u"Result text exceeds 32 KiB UTF-8"));
}

TEST_F(ToolRegistry, Snapshots) {
  // The registry's own default document serves as snapshot input.
  const std::u16string document = call(tool_registry_normalize, u"");
  // Mask 26 is 16+8+2: it holds the numbered rectangle's capability 8 but not OCR's 1, matching
  // the values read below; the first handle is 1.
  int32_t h = open_packages(document, 26);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(tool_registry_snapshot_count(h, 0), 8);
  EXPECT_EQ(tool_registry_snapshot_value(h, 0, 5, 1), 0);  // text recognition
  // Text field 7 gives the reason a tool is unavailable and is empty when it is available.
  EXPECT_EQ(snapshot_text(h, 0, 5, 7), u"Required backend is unavailable: ocr");
  EXPECT_EQ(tool_registry_snapshot_value(h, 0, 7, 1), 1);  // numbered rectangle
  EXPECT_EQ(snapshot_text(h, 0, 7, 7), u"");

  CoreString numbered = text(u"builtin.image.numberedRectangle");
  CoreString rectangle = text(u"builtin.image.rectangle");
  // Move returns a new handle, 2, with the numbered rectangle placed before the rectangle; h keeps
  // its old order.
  int32_t moved = tool_registry_snapshot_move(h, numbered, rectangle);
  core_release(numbered);
  core_release(rectangle);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(snapshot_text(moved, 0, 0, 0), u"builtin.image.numberedRectangle");
  EXPECT_EQ(snapshot_text(moved, 0, 1, 0), u"builtin.image.rectangle");
  EXPECT_EQ(snapshot_text(h, 0, 0, 0), u"builtin.image.rectangle");

  // Members in another order still describe the same document.
  std::u16string reordered = document;
  const std::u16string ok = u"\"ok\":true,";
  // Removes the "ok":true, member after the opening brace, then inserts it, without its trailing
  // comma, before the closing brace.
  reordered.erase(1, ok.size());
  reordered.insert(reordered.size() - 1, u"," + ok.substr(0, ok.size() - 1));
  EXPECT_EQ(open_packages(reordered, 31), 3);

  std::u16string edited = document;
  // Changing one title means the document no longer matches and the open returns 0.
  edited.replace(edited.find(u"箭头"), 2, u"Arrow");
  EXPECT_EQ(open_packages(edited, 31), 0);
  EXPECT_EQ(tool_registry_snapshot_close(h), 1);
  // Closing an already closed snapshot returns 0, and its layout then reads empty.
  EXPECT_EQ(tool_registry_snapshot_close(h), 0);
  EXPECT_EQ(take(tool_registry_snapshot_layout(h)), u"");
}

}  // namespace
