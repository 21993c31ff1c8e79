/*
 * Checks the export profile through its text entry point, so each case covers request parsing and
 * the reply envelope as well as the arithmetic. One table pins exact replies for both presets,
 * their bit-rate limits, explicit and default targets and the 250 kbps floor; the other pins the
 * message for the first bad member, in the order the request is read.
 */
#include "features/video_editor/core/legacy_document/export_profile.h"

#include <gtest/gtest.h>

namespace qs::features::video_editor::core::legacy_document {
namespace {

using shared::protocol::utf16;

// Whole reply texts are compared, so members must appear in the order export_profile appends them.
// Under quality, 1920x1080 gives round(2073600 × 0.003) = 6221 kbps, and the largest frame, scaled
// to 1920x1920, gives 11059, below the 20000 cap.
TEST(ExportProfile, AnswersBitRatesWidthSizeAndFit) {
  struct Case {
    const char *request;
    const char *reply;
  };
  // In the first case 2074 + 96 kbps over 60 s gives 2170 × 60000 × 0.125 × 1.05 = 17088750 bytes,
  // under 25 MiB; in the second, ten minutes at the 250 kbps floor gives 346 × 600000 × 0.13125 =
  // 27247500 bytes, over 26214400.
  const Case cases[] = {
      {R"({"durationMs":60000,"width":1920,"height":1080,"preset":"share","hasAudio":true})",
       R"({"ok":true,"videoBitrateKbps":2074,"audioBitrateKbps":96,"maxWidth":1280,"estimatedBytes":17088750,"fitsTarget":true})"},
      // The 25 MiB budget would leave 236 kbps; the floor of 250 wins and the target is missed.
      {R"({"durationMs":600000,"width":1920,"height":1080,"preset":"share","hasAudio":true})",
       R"({"ok":true,"videoBitrateKbps":250,"audioBitrateKbps":96,"maxWidth":1280,"estimatedBytes":27247500,"fitsTarget":false})"},
      {R"({"durationMs":60000,"width":1920,"height":1080,"preset":"quality","hasAudio":true})",
       R"({"ok":true,"videoBitrateKbps":6221,"audioBitrateKbps":160,"maxWidth":1920,"estimatedBytes":50250375,"fitsTarget":true})"},
      // A quality target only reports the fit; it never lowers the bit rate.
      {R"({"durationMs":60000,"width":1920,"height":1080,"preset":"quality","hasAudio":true,"targetBytes":1000000})",
       R"({"ok":true,"videoBitrateKbps":6221,"audioBitrateKbps":160,"maxWidth":1920,"estimatedBytes":50250375,"fitsTarget":false})"},
      // An explicit share target replaces 25 MiB: floor(8e6*8/(60000*1.05)) = 1015.
      {R"({"durationMs":60000,"width":1920,"height":1080,"preset":"share","hasAudio":false,"targetBytes":8000000})",
       R"({"ok":true,"videoBitrateKbps":1015,"audioBitrateKbps":0,"maxWidth":1280,"estimatedBytes":7993125,"fitsTarget":true})"},
      // Small frames keep their width and reach the lower bit-rate limits; a thin strip keeps one row.
      {R"({"durationMs":1000,"width":320,"height":240,"preset":"quality","hasAudio":false})",
       R"({"ok":true,"videoBitrateKbps":1000,"audioBitrateKbps":0,"maxWidth":1920,"estimatedBytes":131250,"fitsTarget":true})"},
      {R"({"durationMs":1000,"width":32768,"height":1,"preset":"share","hasAudio":false})",
       R"({"ok":true,"videoBitrateKbps":500,"audioBitrateKbps":0,"maxWidth":1280,"estimatedBytes":65625,"fitsTarget":true})"},
      // The upper limit of the quality preset.
      {R"({"durationMs":1000,"width":32768,"height":32768,"preset":"quality","hasAudio":false})",
       R"({"ok":true,"videoBitrateKbps":11059,"audioBitrateKbps":0,"maxWidth":1920,"estimatedBytes":1451494,"fitsTarget":true})"},
  };
  // The request text is printed with a failure to name the case.
  for (const Case &c : cases) EXPECT_EQ(export_profile_text(utf16(c.request)), utf16(c.reply)) << c.request;
}

// Each request is valid up to the member under test and may be wrong after it, so the message
// shows that this member is read first.
TEST(ExportProfile, RefusesBadRequestsInReadingOrder) {
  struct Case {
    const char *request;
    const char *message;
  };
  const Case cases[] = {
      {R"({"width":0,"preset":1})", "durationMs must be a number"},
      {R"({"durationMs":1,"width":0})", "width must be an integer between 1 and 32768"},
      {R"({"durationMs":1,"width":1,"height":32769})", "height must be an integer between 1 and 32768"},
      {R"({"durationMs":1,"width":1,"height":1,"preset":"Share","hasAudio":1})", "preset must be share or quality"},
      {R"({"durationMs":1,"width":1,"height":1,"preset":"share","hasAudio":1})", "hasAudio must be a boolean"},
      {R"({"durationMs":1,"width":1,"height":1,"preset":"share","hasAudio":true,"targetBytes":0})",
       "targetBytes must be an integer between 1 and 1099511627776"},
      {R"({"durationMs":1,"width":1,"height":1,"preset":"share","hasAudio":true,"targetBytes":null})",
       "targetBytes must be a number"},
  };
  // A refusal is still answered as text: ok false, code invalid_input and the message.
  for (const Case &c : cases) {
    EXPECT_EQ(export_profile_text(utf16(c.request)),
              utf16(std::string(R"({"ok":false,"error":{"code":"invalid_input","message":")") + c.message + "\"}}"))
        << c.request;
  }
}

}  // namespace
}  // namespace qs::features::video_editor::core::legacy_document
