// Toolbar reconfiguration through the public C interface only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blackbox.h"

namespace {

using blackbox::Arg;
using blackbox::narrow;
using blackbox::take;

// Context pushed into every toolbar here; the "another context" case further down differs from it
// only in hasRegion.
const char16_t *const kContext =
    u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
    u"\"editVersion\":0,\"measuredHeight\":0,\"capabilities\":31}";

// Widens the decimal digits one char at a time, which is exact because std::to_string yields only
// ASCII digits and a minus sign; number(-12) gives u"-12".
std::u16string number(int32_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// One element of a commit request, the JSON array that commit takes; entry(3, 1) gives
// {"toolbar":3,"candidate":1}.
std::u16string entry(int32_t toolbar, int32_t configuration) {
  return u"{\"toolbar\":" + number(toolbar) + u",\"candidate\":" + number(configuration) + u"}";
}

// Each test gets a fresh core, one 400 by 300 image session, one editor style and a default tool
// snapshot. Toolbars are opened against all three, and each configuration is staged from a
// snapshot derived from defaults_.
class ToolbarConfigBlackBox : public ::testing::Test {
 public:  // open to the lambdas of table-driven tests
  void SetUp() override {
    // core_init restarts the numbering, so the first configuration prepared after it is 1 in these
    // tests.
    core_init();
    session_ = image_session_create(400, 300);
    style_ = editor_style_create();
    ASSERT_NE(session_, 0);
    ASSERT_NE(style_, 0);
    // The normalized form of an empty registry text is the document the default snapshot is opened
    // from.
    std::u16string document = blackbox::call(tool_registry_normalize, u"");
    defaults_ = tool_registry_snapshot_open_packages(Arg(document), 31);
    ASSERT_NE(defaults_, 0);
  }
  void TearDown() override { tool_registry_snapshot_close(defaults_); }

  // A toolbar of the default tools with the context pushed and the arrow as its active tool.
  int32_t arrow_toolbar(int32_t session) {
    int32_t t = capture_toolbar_open(session, style_, defaults_);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(t, 0);
    EXPECT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
    // Activation is tied to the generation read just before it.
    EXPECT_EQ(capture_toolbar_activate(t, generation(t), Arg(u"builtin.image.arrow")), 1);
    // Acknowledges with the number read from toolbar value 6, status 1 and an empty text; each
    // step here must answer 1.
    EXPECT_EQ(capture_toolbar_ack(t, static_cast<int32_t>(capture_toolbar_value(t, 6)), 1, Arg(u"")), 1);
    EXPECT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
    return t;
  }
  // Derived from defaults_, which stays open. In the defaults, rectangle is the second button;
  // after this move the order starts host.select, text, rectangle.
  int32_t moved_text_snapshot() {
    return tool_registry_snapshot_move(defaults_, Arg(u"builtin.image.text"), Arg(u"builtin.image.rectangle"));
  }
  // Stages from a snapshot and closes the snapshot, as the editor does.
  int32_t prepare(int32_t t, int32_t snapshot) {
    EXPECT_NE(snapshot, 0);
    // A refused prepare returns 0. The snapshot is closed either way and a later commit still
    // works, so the staged configuration does not need the snapshot kept open.
    int32_t id = capture_toolbar_config_prepare(t, snapshot);
    tool_registry_snapshot_close(snapshot);
    return id;
  }
  // Answers 1 when every listed configuration is published and 0 when none is; the two-editor test
  // shows there is no partial outcome.
  int32_t commit(std::u16string_view request) { return capture_toolbar_config_commit_many(Arg(request)); }
  // Grows by exactly one with each published commit and stays put when a commit is refused.
  int32_t generation(int32_t t) { return static_cast<int32_t>(capture_toolbar_value(t, 2)); }
  // Text 0 of the toolbar is the id of its active tool.
  std::u16string active(int32_t t) { return take(capture_toolbar_text(t, 0)); }

  // Renders the toolbar and reads its semantic ids back through the UI frame interface, in the
  // order the frame lists them. The frame is closed again because only 64 frames may be live at
  // once.
  std::vector<std::u16string> buttons(int32_t t) {
    std::vector<std::u16string> ids;
    std::u16string written = take(capture_toolbar_frame(t, 0, 640));
    int32_t f = ui_frame_open(Arg(written));
    EXPECT_NE(f, 0) << narrow(written);
    for (int32_t i = 0; i < ui_frame_semantic_count(f); ++i) ids.push_back(take(ui_frame_semantic_text(f, i, 0)));
    ui_frame_close(f);
    return ids;
  }

  int32_t session_ = 0;
  int32_t style_ = 0;
  int32_t defaults_ = 0;
};

TEST_F(ToolbarConfigBlackBox, AMovedToolIsPublishedWithTheActiveToolKept) {
  int32_t t = arrow_toolbar(session_);
  const int32_t g = generation(t);
  EXPECT_EQ(prepare(t, moved_text_snapshot()), 1);
  EXPECT_EQ(capture_toolbar_config_ready(t, 1), 1);
  EXPECT_EQ(commit(u"[{\"toolbar\":" + number(t) + u",\"candidate\":1}]"), 1);
  // Buttons are read only after the context has been pushed again.
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  EXPECT_EQ(buttons(t), (std::vector<std::u16string>{u"host.select", u"builtin.image.text", u"builtin.image.rectangle",
                                                      u"builtin.image.arrow", u"builtin.image.cover",
                                                      u"builtin.capture.ocr", u"host.undo", u"host.redo", u"host.save",
                                                      u"builtin.image.pin", u"host.cancel", u"host.confirm"}));
  EXPECT_EQ(active(t), u"builtin.image.arrow");
  EXPECT_EQ(generation(t), g + 1);
  // A published configuration is used up: it is no longer ready and cannot be closed.
  EXPECT_EQ(capture_toolbar_config_ready(t, 1), 0);
  EXPECT_EQ(capture_toolbar_config_close(1), 0);
}

TEST_F(ToolbarConfigBlackBox, SwitchingTheActiveToolOffSelectsAgain) {
  int32_t t = arrow_toolbar(session_);
  // The staged snapshot disables the arrow, the tool this toolbar currently has active.
  int32_t id = prepare(t, tool_registry_snapshot_set_enabled(defaults_, Arg(u"builtin.image.arrow"), 0));
  ASSERT_NE(id, 0);
  EXPECT_EQ(capture_toolbar_config_ready(t, id), 1);
  EXPECT_EQ(commit(u"[" + entry(t, id) + u"]"), 1);
  EXPECT_EQ(active(t), u"host.select");
  ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
  const auto ids = buttons(t);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), u"builtin.image.arrow"), 0);
}

TEST_F(ToolbarConfigBlackBox, AChangeBetweenPrepareAndCommitLeavesEverythingAsItWas) {
  // Captureless lambdas convert to this function pointer; each change gets the fixture and the
  // toolbar.
  struct Case {
    const char *what;
    void (*change)(ToolbarConfigBlackBox &, int32_t);
  } cases[] = {
      {"a typed add", [](ToolbarConfigBlackBox &f, int32_t) {
         ASSERT_EQ(image_session_add(f.session_, 1, 10, 10, 50, 40, 0xff0000, 4), 1);
       }},
      {"a style change", [](ToolbarConfigBlackBox &f, int32_t) {
         // Reads the style value and writes it back plus one, so the set is a real change.
         ASSERT_EQ(editor_style_set(f.style_, 1, 2, editor_style_get(f.style_, 1, 2) + 1), 1);
       }},
      {"another context", [](ToolbarConfigBlackBox &, int32_t t) {
         ASSERT_EQ(capture_toolbar_context(t, Arg(u"{\"hasRegion\":false,\"blocked\":false,\"fieldFocused\":false,"
                                                  u"\"pinAvailable\":true,\"edit\":0,\"editVersion\":0,"
                                                  u"\"measuredHeight\":0,\"capabilities\":31}")),
                   1);
       }},
      {"a queued effect", [](ToolbarConfigBlackBox &f, int32_t t) {
         ASSERT_EQ(capture_toolbar_activate(t, f.generation(t), Arg(u"host.select")), 1);
       }},
  };
  for (const Case &c : cases) {
    // Calling SetUp again reruns core_init, so numbering restarts and id is 1 in every case; gtest
    // already ran SetUp once before the first case.
    SetUp();  // a fresh core for each case
    int32_t t = arrow_toolbar(session_);
    int32_t id = prepare(t, moved_text_snapshot());
    ASSERT_EQ(id, 1) << c.what;
    ASSERT_EQ(capture_toolbar_config_ready(t, id), 1) << c.what;
    c.change(*this, t);
    // Recorded after the change, so only the commit's own effect is compared.
    const int32_t g = generation(t);
    const std::u16string active_tool = active(t);
    EXPECT_EQ(capture_toolbar_config_ready(t, id), 0) << c.what;
    EXPECT_EQ(commit(u"[" + entry(t, id) + u"]"), 0) << c.what;
    EXPECT_EQ(generation(t), g) << c.what;
    EXPECT_EQ(active(t), active_tool) << c.what;
    ASSERT_EQ(capture_toolbar_context(t, Arg(kContext)), 1);
    // Rectangle still second means the move was not applied.
    EXPECT_EQ(buttons(t)[1], u"builtin.image.rectangle") << c.what;
    // Unlike a published configuration, one made stale by a change is still open and can be closed
    // once.
    EXPECT_EQ(capture_toolbar_config_close(id), 1) << c.what;
  }
}

TEST_F(ToolbarConfigBlackBox, ASecondPrepareReplacesTheFirst) {
  int32_t t = arrow_toolbar(session_);
  int32_t first = prepare(t, moved_text_snapshot());
  int32_t second = prepare(t, moved_text_snapshot());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // Staging again for the same toolbar retires the first configuration and numbers the new one 2.
  EXPECT_EQ(capture_toolbar_config_ready(t, first), 0);
  EXPECT_EQ(capture_toolbar_config_close(first), 0);
  EXPECT_EQ(capture_toolbar_config_ready(t, second), 1);
  EXPECT_EQ(capture_toolbar_config_close(second), 1);
  EXPECT_EQ(capture_toolbar_config_close(second), 0);
  // A refused prepare takes no number.
  EXPECT_EQ(capture_toolbar_config_prepare(t, 999), 0);
  // After 1 and 2, the refused prepare with snapshot 999 leaves the next accepted one at 3.
  EXPECT_EQ(prepare(t, moved_text_snapshot()), 3);
}

TEST_F(ToolbarConfigBlackBox, MalformedCommitRequestsPublishNothing) {
  int32_t t = arrow_toolbar(session_);
  int32_t id = prepare(t, moved_text_snapshot());
  ASSERT_EQ(id, 1);
  std::u16string seventeen = u"[" + entry(t, id);
  // One entry plus sixteen more makes seventeen entries.
  for (int i = 1; i < 17; ++i) seventeen += u"," + entry(t, id);
  seventeen += u"]";
  // Refused in turn: an empty list, seventeen entries, the same entry twice, toolbar 0, a
  // fractional candidate and a duplicated "toolbar" key.
  const std::u16string refused[] = {
      u"[]",
      seventeen,
      u"[" + entry(t, id) + u"," + entry(t, id) + u"]",
      u"[" + entry(t, 0) + u"]",
      u"[{\"toolbar\":" + number(t) + u",\"candidate\":2.5}]",
      u"[{\"toolbar\":" + number(t) + u",\"toolbar\":" + number(t) + u",\"candidate\":1}]",
  };
  const int32_t g = generation(t);
  for (const auto &request : refused) EXPECT_EQ(commit(request), 0) << narrow(request);
  EXPECT_EQ(generation(t), g);
  // The refusals leave the configuration staged, so the well-formed request still publishes it.
  EXPECT_EQ(capture_toolbar_config_ready(t, id), 1);
  EXPECT_EQ(commit(u"[" + entry(t, id) + u"]"), 1);
}

TEST_F(ToolbarConfigBlackBox, TwoEditorsPublishInOneCommitOrNeitherChanges) {
  const int32_t other = image_session_create(400, 300);
  int32_t t1 = arrow_toolbar(session_);
  int32_t t2 = arrow_toolbar(other);
  int32_t c1 = prepare(t1, moved_text_snapshot());
  int32_t c2 = prepare(t2, tool_registry_snapshot_set_enabled(defaults_, Arg(u"builtin.image.arrow"), 0));
  const std::u16string both = u"[" + entry(t1, c1) + u"," + entry(t2, c2) + u"]";
  const int32_t g1 = generation(t1);
  const int32_t g2 = generation(t2);

  // Changing only the second session makes c2 stale while c1 stays valid.
  ASSERT_EQ(image_session_add(other, 1, 10, 10, 50, 40, 0xff0000, 4), 1);
  // The stale c2 makes the whole request fail, so t1 is not published either.
  EXPECT_EQ(commit(both), 0);
  EXPECT_EQ(generation(t1), g1);
  EXPECT_EQ(generation(t2), g2);
  EXPECT_EQ(capture_toolbar_config_ready(t1, c1), 1);

  // Staging again for t2 replaces the stale c2 with a fresh number.
  c2 = prepare(t2, tool_registry_snapshot_set_enabled(defaults_, Arg(u"builtin.image.arrow"), 0));
  EXPECT_EQ(commit(u"[" + entry(t1, c1) + u"," + entry(t2, c2) + u"]"), 1);
  EXPECT_EQ(generation(t1), g1 + 1);
  EXPECT_EQ(generation(t2), g2 + 1);
  // t1 got the move and keeps its arrow; t2 lost the arrow and falls back to host.select.
  EXPECT_EQ(active(t1), u"builtin.image.arrow");
  EXPECT_EQ(active(t2), u"host.select");
}

TEST_F(ToolbarConfigBlackBox, ClosingTheToolbarOrDisposingOfItsSessionRetiresTheConfiguration) {
  int32_t t = arrow_toolbar(session_);
  int32_t id = prepare(t, moved_text_snapshot());
  ASSERT_NE(id, 0);
  // Closing the toolbar retires the configuration staged on it, so it cannot be closed afterwards.
  EXPECT_EQ(capture_toolbar_close(t), 1);
  EXPECT_EQ(capture_toolbar_config_close(id), 0);

  t = arrow_toolbar(session_);
  id = prepare(t, tool_registry_snapshot_set_enabled(defaults_, Arg(u"builtin.image.arrow"), 0));
  ASSERT_NE(id, 0);
  // Disposing of the session the toolbar belongs to retires the configuration the same way.
  EXPECT_EQ(image_session_dispose(session_), 0);
  EXPECT_EQ(capture_toolbar_config_ready(t, id), 0);
  EXPECT_EQ(capture_toolbar_config_close(id), 0);
}

}  // namespace
