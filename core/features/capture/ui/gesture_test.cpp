/*
 * Tests drawing gesture events end to end through the exported C function. Each test resets the
 * core state and opens a 320 x 200 session. send wraps the fields in a request that names that
 * session, converts to and from the C string form, and releases both strings. Replies are compared
 * as exact JSON text, so key order and number formatting both matter. The cases cover a full
 * mosaic drag, preview geometry for each kind, refusals in their checking order, the one-gesture
 * rule, closed sessions, and how the export completes begin events.
 */
#include "features/capture/ui/gesture.h"

#include <gtest/gtest.h>

#include <string>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::ui {
namespace {

using shared::protocol::to_json;
using shared::protocol::utf16;
using shared::protocol::utf8;

class GestureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::reset_core_state();
    session_ = open(320, 200);
  }

  // The reply of the export to an event of this test's session; `fields` follow "session".
  std::string send(std::string_view fields) {
    // Empty fields give {"session":N} with no trailing comma.
    std::string request = "{\"session\":" + std::to_string(session_) + (fields.empty() ? "" : ",") + std::string(fields) + "}";
    CoreString in = runtime::make_text(utf16(request));
    CoreString out = ::capture_ui_event(in);
    std::string reply = utf8(runtime::view(out));
    core_release(in);
    core_release(out);
    return reply;
  }
  // The style supplies every remaining begin field after the type and the id g1.
  std::string begin(std::string_view style) { return send(R"("type":"begin","id":"g1",)" + std::string(style)); }

  int32_t session_ = 0;
};

// Builds the expected error text without escaping, so messages must contain no quotes or
// backslashes.
std::string failure(std::string_view code, std::string_view message) {
  return R"({"ok":false,"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) + "\"}}";
}

// The reply to a cancel, and to a move or end while no gesture is in progress.
const char kIdle[] = R"({"ok":true,"preview":null,"command":null,"active":false})";
const char kBegun[] = R"({"ok":true,"preview":null,"command":null,"active":true})";
// Kind 4 with shape 2 is a mosaic. Its opacity of 0.5 shows that mosaic previews replace it with
// 1.
const char kMosaic[] = R"("kind":4,"x":10,"y":10,"stroke":4,"opacity":0.5,"color":"#F26769","shape":2)";

TEST_F(GestureTest, MosaicDragThroughTheExport) {
  EXPECT_EQ(begin(kMosaic), kBegun);
  // From (10,10) to (12,12) the squared distance is 8, below 9, so there is no preview yet.
  EXPECT_EQ(send(R"("type":"move","x":12,"y":12)"),
            R"({"ok":true,"preview":null,"command":null,"active":true})");
  // The box is 20 x 30 from the start, opacity becomes 1, and blockSize is the 12 the export
  // filled in.
  EXPECT_EQ(send(R"("type":"move","x":30,"y":40)"),
            R"({"ok":true,"preview":{"id":"g1","type":"mosaic","x":10,"y":10,"width":20,"height":30,)"
            R"("color":"#F26769","opacity":1,"stroke":4,"blockSize":12},"command":null,"active":true})");
  // The end adds the same annotation the last move previewed and clears the gesture.
  EXPECT_EQ(send(R"("type":"end","x":30,"y":40)"),
            R"({"ok":true,"preview":null,"command":{"type":"add","annotations":[{"id":"g1","type":"mosaic",)"
            R"("x":10,"y":10,"width":20,"height":30,"color":"#F26769","opacity":1,"stroke":4,"blockSize":12}]},)"
            R"("active":false})");
  EXPECT_FALSE(active(session_));
  // A second end finds no gesture and is answered as idle, not refused.
  EXPECT_EQ(send(R"("type":"end","x":30,"y":40)"), kIdle);
}

TEST_F(GestureTest, PreviewShapePerKind) {
  // In the cases below, the ellipse from (100,100) to (90,80) takes the corner (90,80) and a size
  // of 10 x 20. The shape moved only along x has a dy of 0, so it is null. The arrow to (102,102)
  // has a squared distance of 8, so it is null. The cover's x of 1000 clamps to 320, which gives a
  // width of 310.
  struct Case {
    std::string style;
    std::string move;
    std::string preview;
  } cases[] = {
      // Start clamped into the image; the preview box is the smaller corner and the distance.
      {R"("kind":1,"x":-50,"y":500,"stroke":3,"opacity":0.5,"color":"#00ff00")", R"("x":20,"y":150)",
       R"({"id":"g1","type":"rect","x":0,"y":150,"width":20,"height":50,"color":"#00ff00","opacity":0.5,"stroke":3})"},
      {R"("kind":1,"shape":1,"x":100,"y":100,"stroke":3,"opacity":1,"color":"#00ff00")", R"("x":90,"y":80)",
       R"({"id":"g1","type":"ellipse","x":90,"y":80,"width":10,"height":20,"color":"#00ff00","opacity":1,"stroke":3})"},
      {R"("kind":2,"x":100,"y":100,"stroke":3,"opacity":1,"color":"#00ff00")", R"("x":103,"y":100)",
       R"({"id":"g1","type":"arrow","x":100,"y":100,"width":3,"height":1,"color":"#00ff00","opacity":1,"stroke":3,"x2":103,"y2":100})"},
      {R"("kind":1,"x":100,"y":100,"stroke":3,"opacity":1,"color":"#00ff00")", R"("x":103,"y":100)", "null"},
      {R"("kind":2,"x":100,"y":100,"stroke":3,"opacity":1,"color":"#00ff00")", R"("x":102,"y":102)", "null"},
      {R"("kind":4,"shape":1,"x":10,"y":10,"stroke":3,"opacity":0.7,"color":"#00ff00")", R"("x":1000,"y":20)",
       R"({"id":"g1","type":"redact","x":10,"y":10,"width":310,"height":10,"color":"#00ff00","opacity":0.7,"stroke":3,"shape":"ellipse"})"},
      {R"("kind":4,"x":10,"y":10,"stroke":3,"opacity":0.7,"color":"#00ff00")", R"("x":20,"y":20)",
       R"({"id":"g1","type":"redact","x":10,"y":10,"width":10,"height":10,"color":"#00ff00","opacity":0.7,"stroke":3})"},
  };
  // Each case ends with a cancel, so the next begin is not refused as busy.
  for (const Case &c : cases) {
    ASSERT_EQ(begin(c.style), kBegun) << c.style;
    EXPECT_EQ(send(R"("type":"move",)" + c.move),
              R"({"ok":true,"preview":)" + c.preview + R"(,"command":null,"active":true})")
        << c.style;
    EXPECT_EQ(send(R"("type":"cancel")"), kIdle);
  }
}

TEST_F(GestureTest, RefusalsInTheirOrderLeaveTheStateAlone) {
  const std::string ok = R"("id":"g1","x":10,"y":10,"stroke":4,"opacity":1,"color":"#F26769")";
  // The order is kind (checked by the export), then id, then the numbers, then shape and
  // blockSize, then stroke, opacity and color length, then the color characters. "#F267" fails the
  // length check and reports tool style, while "F267690" has length 7 but no '#'. Kind 3 is in
  // range but refused as text. The substr(10) drops the id field from ok.
  struct Case {
    std::string fields;
    std::string reply;
  } cases[] = {
      {R"("type":"begin","kind":3,)" + ok, failure("invalid_tool", "Text uses the input-method adapter")},
      {R"("type":"begin","kind":"1",)" + ok, failure("invalid_input", "kind must be a number")},
      {R"("type":"begin","kind":5,)" + ok, failure("invalid_input", "kind must be an integer between 1 and 4")},
      {R"("type":"begin","kind":2,"shape":1,)" + ok, failure("invalid_style", "Invalid screenshot shape or mosaic size")},
      {R"("type":"begin","kind":1,"shape":3,)" + ok, failure("invalid_input", "shape must be an integer between 0 and 2")},
      {R"("type":"begin","kind":4,"blockSize":3,)" + ok, failure("invalid_style", "Invalid screenshot shape or mosaic size")},
      {R"("type":"begin","kind":1,"id":"",)" + ok.substr(10), failure("invalid_input", "Invalid id")},
      {R"("type":"begin","kind":1,"id":")" + std::string(161, 'a') + "\"," + ok.substr(10),
       failure("invalid_input", "Annotation id is too long")},
      {R"("type":"begin","kind":1,"id":"g","x":1000001,"y":10,"stroke":4,"opacity":1,"color":"#F26769")",
       failure("invalid_input", "Invalid x")},
      {R"("type":"begin","kind":1,"id":"g","x":1,"y":10,"stroke":0,"opacity":1,"color":"#F26769")",
       failure("invalid_style", "Invalid screenshot tool style")},
      {R"("type":"begin","kind":1,"id":"g","x":1,"y":10,"stroke":4,"opacity":1.5,"color":"#F26769")",
       failure("invalid_style", "Invalid screenshot tool style")},
      {R"("type":"begin","kind":1,"id":"g","x":1,"y":10,"stroke":4,"opacity":1,"color":"#F267")",
       failure("invalid_style", "Invalid screenshot tool style")},
      {R"("type":"begin","kind":1,"id":"g","x":1,"y":10,"stroke":4,"opacity":1,"color":"#GGGGGG")",
       failure("invalid_style", "Invalid screenshot tool color")},
      {R"("type":"begin","kind":1,"id":"g","x":1,"y":10,"stroke":4,"opacity":1,"color":"F267690")",
       failure("invalid_style", "Invalid screenshot tool color")},
      {R"("type":"begin","kind":1,"id":"g","x":1,"y":10,"stroke":4,"opacity":1)", failure("invalid_input", "Invalid color")},
      {R"("type":"Begin")", failure("invalid_event", "Unknown screenshot interaction")},
      {R"("type":"")", failure("invalid_input", "Invalid type")},
      {R"("type":"move","x":1)", failure("invalid_input", "Invalid y")},
      {R"("type":"end","x":"1","y":1)", failure("invalid_input", "Invalid x")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(send(c.fields), c.reply) << c.fields;
    // Every refusal leaves the session with no gesture.
    EXPECT_FALSE(active(session_)) << c.fields;
  }
  EXPECT_EQ(send(R"("type":"cancel")"), kIdle);  // no position needed
}

TEST_F(GestureTest, OneGestureAtATimeAndClosedSessions) {
  ASSERT_EQ(begin(kMosaic), kBegun);
  // The second begin is refused before any of its fields are read.
  EXPECT_EQ(begin(R"("kind":1,"x":1,"y":1,"stroke":4,"opacity":1,"color":"#000000")"),
            failure("busy", "Finish or cancel the current gesture"));
  EXPECT_EQ(find(session_)->gesture->kind, 4);  // the first gesture runs on
  EXPECT_EQ(send(R"("type":"cancel")"), kIdle);
  EXPECT_FALSE(active(session_));

  ASSERT_EQ(begin(kMosaic), kBegun);
  // Closing drops the session together with its gesture in progress.
  close(session_);
  EXPECT_EQ(send(R"("type":"move","x":1,"y":1)"), failure("closed_session", "Screenshot interaction is closed"));
  session_ = 0;
  // Handle 0 fails the session range check before the type is looked at.
  EXPECT_EQ(send(R"("type":"cancel")"), failure("invalid_input", "session must be an integer between 1 and 2147483646"));
}

TEST_F(GestureTest, ExportCompletesBeginEvents) {
  // The export decides "shapeCount" from the kind, whatever the caller sent.
  EXPECT_EQ(begin(R"("kind":4,"shape":2,"shapeCount":0,"x":1,"y":1,"stroke":4,"opacity":1,"color":"#000000")"), kBegun);
  EXPECT_EQ(send(R"("type":"cancel")"), kIdle);
  // The arrow gets a shapeCount of 0 whatever was sent, so shape 1 is refused.
  EXPECT_EQ(begin(R"("kind":2,"shape":1,"shapeCount":3,"x":1,"y":1,"stroke":4,"opacity":1,"color":"#000000")"),
            failure("invalid_style", "Invalid screenshot shape or mosaic size"));
  // "kind" is read before anything else, also before the session.
  EXPECT_EQ(send(R"("type":"begin","kind":0)"), failure("invalid_input", "kind must be an integer between 1 and 4"));
  // A blockSize sent by the caller is kept. The begin then fails at the missing id.
  EXPECT_EQ(send(R"("type":"begin","kind":1,"x":1,"y":1,"stroke":4,"opacity":1,"color":"#000000","blockSize":50)"),
            failure("invalid_input", "Invalid id"));
  // The completed request is read again with the request limits: white space is dropped, but
  // a number that is written longer ("1e300" becomes "1e+300") can push it past the limit.
  std::string padding(65536 - 120, ' ');
  // With the padding, the text still passes the first read. Reading it again after writing only
  // shrinks it, so the gesture starts.
  EXPECT_EQ(begin(R"("kind":1,"x":1,"y":1,"stroke":4,"opacity":1,"color":"#000000")" + padding), kBegun);
  EXPECT_EQ(send(R"("type":"cancel")"), kIdle);
  const std::string head = R"("type":"x","pad":")";  // with the session: 65,536 units in all
  // The text as sent is exactly at 65,536 units, so the one unit the rewrite adds is refused on
  // the second read.
  EXPECT_EQ(send(head + std::string(65491, 'a') + R"(","big":1e300)"), failure("invalid_input", "Request is too large"));
  // A number written the same length passes both reads, and type "x" reaches event as an unknown
  // interaction.
  EXPECT_EQ(send(head + std::string(65491, 'a') + R"(","big":10000)"), failure("invalid_event", "Unknown screenshot interaction"));

  // The handler itself takes complete events only: no "shapeCount", no begin.
  Value partial = *shared::protocol::parse_json(
      utf16(R"({"session":)" + std::to_string(session_) +
            R"(,"type":"begin","kind":1,"id":"g","x":1,"y":1,"stroke":4,"opacity":1,"color":"#000000","blockSize":12})"),
      {});
  // event reads shapeCount as a required integer field and finds none, so the begin is refused
  // there.
  EXPECT_EQ(event(partial).error().message, u"shapeCount must be a number");
}

}  // namespace
}  // namespace qs::features::capture::ui
