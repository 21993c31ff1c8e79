/*
 * Checks the self-check in two ways: end to end on the real core, and through each reply checker
 * fed hand-written replies. Each hand-written reply differs from a good one in one respect, such
 * as a revision, a missing unit of the sample text, a number's value or form, or the ok flag.
 */
#include "app/selfcheck/core_check.h"

#include <gtest/gtest.h>

#include "features/capture/core/reducer.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

namespace qs::app::selfcheck {
namespace {

using shared::protocol::Value;

// Wraps the given text as the raw outputDurationMs member of an ok reply, so strings and null can
// be put there too.
std::u16string plan_reply(std::u16string_view output) {
  return u"{\"ok\":true,\"segments\":[],\"outputDurationMs\":" + std::u16string(output) + u"}";
}

TEST(CoreCheck, PassesOnThisCore) {
  // Clears the shared core state first, so that what earlier tests left behind cannot change the
  // outcome.
  runtime::reset_core_state();
  EXPECT_EQ(preview_core_check(), 1);
}

TEST(CoreCheck, CreateReplyMustAnswerOkWithADocument) {
  EXPECT_TRUE(created_document(u"{\"ok\":true,\"document\":{\"revision\":0}}"));
  // Each reply here fails at a different step: parsing, not being an object, a missing document,
  // ok not being the boolean true, and ok being false.
  for (std::u16string_view reply : {u"", u"{", u"[]", u"{\"ok\":true}", u"{\"ok\":1,\"document\":{}}",
                                    u"{\"ok\":false,\"error\":{\"code\":\"x\",\"message\":\"y\"}}"}) {
    EXPECT_FALSE(created_document(reply)) << shared::protocol::utf8(reply);
  }
}

TEST(CoreCheck, AddMustRaiseTheRevisionToOneAndKeepTheTextExactly) {
  Value document = *created_document(u"{\"ok\":true,\"document\":{\"width\":320,\"height\":200,\"revision\":0,"
                                     u"\"viewport\":{\"x\":0,\"y\":0,\"width\":320,\"height\":200},"
                                     u"\"annotations\":[],\"undo\":[],\"redo\":[]}}");
  EXPECT_TRUE(add_holds(features::capture::core::image_apply_text(add_request(document))));

  // A document that does not start at revision 0 is refused by the expected revision.
  Value moved = document;
  // The same document at revision 3 no longer matches the expected revision 0, so the apply
  // handler refuses it.
  moved.set(u"revision", 3);
  EXPECT_FALSE(add_holds(features::capture::core::image_apply_text(add_request(moved))));

  const std::u16string good = u"{\"ok\":true,\"document\":{\"revision\":1,\"annotations\":[{\"text\":\"" +
                              std::u16string(kSampleText) + u"\"}]}}";
  EXPECT_TRUE(add_holds(good));
  const std::u16string without_selector = u"{\"ok\":true,\"document\":{\"revision\":1,\"annotations\":[{\"text\":\"" +
                                          std::u16string(kSampleText.substr(0, kSampleText.size() - 1)) + u"\"}]}}";
  EXPECT_FALSE(add_holds(without_selector));
  EXPECT_FALSE(add_holds(u"{\"ok\":true,\"document\":{\"revision\":2,\"annotations\":[{\"text\":\"x\"}]}}"));
}

TEST(CoreCheck, PlanMustAnswerExactlySixSeconds) {
  EXPECT_TRUE(plan_holds(plan_reply(u"6000")));
  EXPECT_TRUE(plan_holds(plan_reply(u"6.0e3")));
  // A fraction, a wrong value, a string and null are each refused.
  for (std::u16string_view output : {u"6000.5", u"8000", u"\"6000\"", u"null"}) {
    EXPECT_FALSE(plan_holds(plan_reply(output))) << shared::protocol::utf8(output);
  }
  EXPECT_FALSE(plan_holds(u"{\"ok\":false,\"outputDurationMs\":6000}"));
}

}  // namespace
}  // namespace qs::app::selfcheck
