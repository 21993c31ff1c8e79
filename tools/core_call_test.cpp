// The command-line driver as a user runs it: requests on the command line or standard input,
// the reply on standard output, refusals on standard error with a non-zero exit status.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace {

using qs::testing::ChildOptions;
using qs::testing::ChildRun;

// 33554432 is 32 × 1024 × 1024, the same count the refusal text below names in UTF-16 units; every
// request built here is plain ASCII, so each byte counts as one unit.
constexpr size_t kMaxRequestUnits = 33554432;

// Any args already in options are replaced, so the program always gets exactly the operation and
// the request. A child ended by a signal fails the test, but the run is still returned so the
// caller's own checks report too.
ChildRun call(const std::string &operation, const std::string &request, ChildOptions options = {}) {
  options.args = {operation, request};
  ChildRun run = qs::testing::run_child(QS_CORE_CALL_PATH, options);
  EXPECT_EQ(run.signal, 0);
  return run;
}

// The request "-" makes the driver take its request from standard input, so each case can be run
// both ways with the same bytes.
ChildRun call_with_input(const std::string &operation, const std::string &input) {
  ChildOptions options;
  options.input = input;
  return call(operation, "-", options);
}

const std::string kCrop = R"({"sourceWidth":100,"sourceHeight":100,"x":0,"y":0,"width":5,"height":5})";

TEST(CoreCall, AnswersFromTheCommandLineAndStandardInput) {
  const std::string reply = "{\"ok\":true,\"rect\":{\"x\":0,\"y\":0,\"width\":5,\"height\":5}}\n";
  // Both ways of passing the request must give the same reply, byte for byte, and nothing on
  // standard error.
  for (const ChildRun &run : {call("crop_rect", kCrop), call_with_input("crop_rect", kCrop)}) {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, reply);
    EXPECT_EQ(run.err, "");
  }
  // Exit status 2 marks an unknown operation, apart from the 1 that refusals of the request itself
  // give.
  EXPECT_EQ(call("no_such_operation", kCrop).exit_status, 2);
}

TEST(CoreCall, RefusesMalformedUtf8WithTheBytesPlace) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::string prefix = "{\"text\":\"";
  // The prefix is 9 bytes, so the reported place is the 0-based offset of the first bad byte:
  // "byte 9" for every case here.
  const std::string at = std::to_string(prefix.size());
  const Case cases[] = {
      {"\xC0\xAF\"}", "the request is not valid UTF-8 (byte " + at + ")"},      // overlong "/"
      {"\xED\xA0\x80\"}", "the request is not valid UTF-8 (byte " + at + ")"},  // a surrogate
      {"\xF4\x90\x80\x80\"}", "the request is not valid UTF-8 (byte " + at + ")"},
      {"\x80\"}xyz", "the request is not valid UTF-8 (byte " + at + ")"},       // stray continuation
      {"\xE6\x88", "the request ends inside a UTF-8 character (byte " + at + ")"},
  };
  for (const Case &c : cases) {
    // The last case cuts the input in the middle of a three-byte character, which gets its own
    // message rather than the generic one.
    for (const ChildRun &run : {call("crop_rect", prefix + c.bytes), call_with_input("crop_rect", prefix + c.bytes)}) {
      EXPECT_EQ(run.exit_status, 1) << c.message;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "quobi-core-call: " + c.message + "\n");
    }
  }
}

TEST(CoreCall, StopsReadingALongRequestAtTheLimit) {
  // Each byte is one unit: the longest request is still read and answered, one unit more is
  // refused, and a far longer input is not read to its end.
  std::string longest = "{\"a\":\"" + std::string(kMaxRequestUnits - 8, 'x') + "\"}";
  // The frame {"a":"…"} adds 6 + 2 = 8 bytes to the run of x's, so the request is exactly
  // kMaxRequestUnits long.
  ASSERT_EQ(longest.size(), kMaxRequestUnits);
  ChildRun run = call_with_input("image_create", longest);
  EXPECT_EQ(run.exit_status, 0);
  // An answer starting {"ok":false with exit 0 shows the whole request was read and the operation
  // itself declined it, so the limit was not hit.
  EXPECT_EQ(run.out.rfind("{\"ok\":false", 0), 0u) << run.out.substr(0, 100);

  // A space after the opening brace keeps the JSON valid but makes it one unit too long, so only
  // the length can cause the refusal.
  longest.insert(1, " ");
  run = call_with_input("image_create", longest);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "quobi-core-call: the request is longer than 33554432 UTF-16 units\n");

  // 16 MiB beyond the limit, far more than the pipe buffer can hold, so input_taken shows whether
  // the driver stopped reading early.
  const std::string huge(kMaxRequestUnits + 16 * 1024 * 1024, ' ');
  run = call_with_input("image_create", huge);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "quobi-core-call: the request is longer than 33554432 UTF-16 units\n");
  // What the pipe holds beyond what was read is at most its buffer.
  EXPECT_LT(run.input_taken, kMaxRequestUnits + 4 * 1024 * 1024);
}

TEST(CoreCall, FailsWhenTheReplyCannotBeWritten) {
  ChildOptions options;
  // Every write to /dev/full fails with ENOSPC, so the driver has to notice the failed write and
  // report it with its system text.
  options.output_path = "/dev/full";
  const ChildRun run = call("crop_rect", kCrop, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "quobi-core-call: cannot write the reply: No space left on device\n");
}

TEST(CoreCall, WritesALoneSurrogateOfTheReplyAsItsEscape) {
  const ChildRun created = call("image_create", R"({"width":3,"height":2})");
  const std::string prefix = "{\"ok\":true,\"document\":";
  ASSERT_EQ(created.out.rfind(prefix, 0), 0u);
  // The reply is {"ok":true,"document":…}\n; dropping the prefix and the last two characters, "}"
  // and the newline, leaves the document value alone.
  const std::string document = created.out.substr(prefix.size(), created.out.size() - prefix.size() - 2);
  const ChildRun run =
      call("image_apply", "{\"document\":" + document +
                              R"(,"command":{"type":"add","annotations":[{"id":"\ud800x","type":"text",)"
                              R"("x":0,"y":0,"width":1,"height":1,"text":"hi"}]}})");
  EXPECT_EQ(run.exit_status, 0);
  // The lone high surrogate in the id has no valid UTF-8 form, so the reply must write it back as
  // the same six-character escape.
  EXPECT_NE(run.out.find(R"("id":"\ud800x")"), std::string::npos) << run.out;
}

}  // namespace
