/*
 * Tests the legacy document: the default document and its source limits, crop normalisation
 * against a 1920 by 1080 frame, the members the plan adds, and which message each broken member
 * produces. Inputs are parsed from JSON text and results compared as JSON text, so member order
 * counts wherever JSON is compared.
 */
#include "features/video_editor/core/legacy_document/document.h"

#include <gtest/gtest.h>

#include "features/video_editor/core/legacy_document/crop.h"

namespace qs::features::video_editor::core::legacy_document {
namespace {

using shared::protocol::to_json;
using shared::protocol::utf16;
using shared::protocol::Value;

// Dereferences the parse result unchecked, so each literal handed to it must be valid JSON.
Value json(const std::string &text) { return *shared::protocol::parse_json(utf16(text), {}); }

std::u16string message_of(const shared::protocol::CoreError &error) { return error.message; }

const char kSource[] = R"({"durationMs":10000,"width":1920,"height":1080,"hasAudio":true})";

TEST(LegacyDocument, DefaultDocumentCoversTheWholeSource) {
  // Uses the extremes read_source allows (the largest duration and width, the smallest height),
  // with members out of order and an extra x, which the default leaves out.
  auto document = video_default(json(R"({"hasAudio":false,"height":2,"width":32768,"durationMs":604800000,"x":1})"));
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(to_json(*document),
            utf16(R"({"schemaVersion":1,"source":{"durationMs":604800000,"width":32768,"height":2,"hasAudio":false},)"
                  R"("trim":{"startMs":0,"endMs":604800000},"cuts":[],"crop":null,"muted":false,"preset":"share"})"));
  struct Case {
    const char *source;
    const char *message;
  };
  // Each case fails on the first member read_source checks, so the members after it can be
  // missing.
  const Case cases[] = {
      {R"({"durationMs":0})", "durationMs must be an integer between 1 and 604800000"},
      {R"({"durationMs":1,"width":1})", "width must be an integer between 2 and 32768"},
      {R"({"durationMs":1,"width":2,"height":2,"hasAudio":"yes"})", "hasAudio must be a boolean"},
  };
  for (const Case &c : cases) EXPECT_EQ(message_of(video_default(json(c.source)).error()), utf16(c.message));
}

TEST(LegacyDocument, CropStaysInsideTheFrameWithAtLeastTwoPixels) {
  struct Case {
    const char *crop;
    const char *result;  // normalised crop, or the error message
  };
  // The second case is the smallest crop in the far corner, 1918 + 2 = 1920 and 1078 + 2 = 1080;
  // the range cases overrun by one pixel or put x past 1918.
  const Case cases[] = {
      {"null", "null"},
      {R"({"x":1918,"y":1078,"width":2,"height":2,"extra":true})", R"({"x":1918,"y":1078,"width":2,"height":2})"},
      {R"({"height":1080,"width":1920,"y":0,"x":0})", R"({"x":0,"y":0,"width":1920,"height":1080})"},
      {R"({"x":1919,"y":0,"width":1,"height":2})", "x must be an integer between 0 and 1918"},
      {R"({"x":100,"y":0,"width":1821,"height":2})", "width must be an integer between 2 and 1820"},
      {R"({"x":0,"y":1000,"width":2,"height":81})", "height must be an integer between 2 and 80"},
      {"5", "Invalid crop"},
      {"[]", "Invalid crop"},
  };
  for (const Case &c : cases) {
    auto result = normalize_crop(json(c.crop), 1920, 1080);
    EXPECT_EQ(result.ok() ? to_json(*result) : message_of(result.error()), utf16(c.result)) << c.crop;
  }
}

TEST(LegacyDocument, PlanAddsCropMuteAndTheProfileOfTheEditedOutput) {
  Value document = *video_default(json(kSource));
  document.set(u"muted", true);
  document.set(u"preset", u"quality");
  document.set(u"crop", json(R"({"x":0,"y":0,"width":1280,"height":720,"z":1})"));
  document.set(u"cuts", json(R"([{"startMs":0,"endMs":4000}])"));
  // Quality caps width at 1920, so the crop keeps 1280x720: 921600 pixels × 0.003 = 2764.8,
  // rounded to 2765 kbps; without audio, 2765 × 6000 ms × 0.125 × 1.05 = 2177437.5, rounded up to
  // 2177438 bytes.
  auto plan = video_plan_document(document);
  ASSERT_TRUE(plan.ok()) << shared::protocol::utf8(message_of(plan.error()));
  // Muted with audio: the profile has no audio, the plan still says muted; the crop sizes it.
  EXPECT_EQ(to_json(Value(*plan)),
            utf16(R"({"ok":true,"segments":[{"sourceStartMs":4000,"sourceEndMs":10000,"outputStartMs":0,"outputEndMs":6000}],)"
                  R"("outputDurationMs":6000,"crop":{"x":0,"y":0,"width":1280,"height":720},"muted":true,)"
                  R"("profile":{"ok":true,"videoBitrateKbps":2765,"audioBitrateKbps":0,"maxWidth":1920,)"
                  R"("estimatedBytes":2177438,"fitsTarget":true}})"));
}

TEST(LegacyDocument, PlanValidatesTheWholeDocumentInOrder) {
  struct Case {
    const char *key;
    const char *value;  // JSON, or nullptr to remove the member
    const char *message;
  };
  // Each case starts again from a valid default and breaks a single member, so each message shows
  // which check reports that member's fault.
  const Case cases[] = {
      {"source", "[]", "source must be an object"},
      {"source", R"({"durationMs":10000,"width":1920,"height":1080})", "hasAudio must be a boolean"},
      {"muted", nullptr, "muted must be a boolean"},
      {"preset", "1", "preset must be text"},
      {"preset", R"("fast")", "Unknown export preset"},
      {"trim", R"({"startMs":0,"endMs":10001})", "endMs must be an integer between 0 and 10000"},
      {"cuts", R"([{"startMs":0,"endMs":10000}])", "至少保留一段内容"},
      {"crop", "true", "Invalid crop"},
  };
  for (const Case &c : cases) {
    Value document = *video_default(json(kSource));
    if (c.value == nullptr) {
      document.mutable_object().remove(utf16(c.key));
    } else {
      document.set(utf16(c.key), json(c.value));
    }
    auto plan = video_plan_document(document);
    ASSERT_FALSE(plan.ok()) << c.key;
    EXPECT_EQ(message_of(plan.error()), utf16(c.message)) << c.key;
  }
  // The document's own durationMs does not count: the source's does.
  Value document = *video_default(json(kSource));
  document.set(u"durationMs", 1);
  document.mutable_object().remove(u"crop");
  EXPECT_TRUE(video_plan_document(document).ok());
}

}  // namespace
}  // namespace qs::features::video_editor::core::legacy_document
