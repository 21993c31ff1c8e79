/*
 * Drives shortcut resolution through the C export, converting UTF-8 request text to a core string
 * and the reply back. Replies are compared as exact text, so canonical member order and dropped
 * members are checked along with the values. The fixture set has three actions: capture and record
 * are global and use modifiers 12 (Command plus Shift), while stop is not global and has no
 * modifiers. The last two tests cover the integer checks case by case through tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/shortcuts/shortcuts.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json.h"

namespace qs::app::shortcuts {
namespace {

using shared::protocol::utf16;
using shared::protocol::utf8;

// Releases both the request and the reply core strings once the reply text is copied.
std::string resolve_text(const std::string &request) {
  CoreString in = runtime::make_text(utf16(request));
  CoreString out = shortcut_bindings_resolve(in);
  std::string reply = utf8(runtime::view(out));
  core_release(out);
  core_release(in);
  return reply;
}

// capture and record are global hot keys, stop is not.
const std::string kDefaults =
    R"("defaults":{"capture":{"keyLabel":"A","modifiers":12,"keyCode":0,"extra":1},)"
    R"("record":{"keyCode":1,"modifiers":12,"keyLabel":"S"},"stop":{"keyCode":2,"modifiers":0,"keyLabel":"D"}})";
// Without its closing brace; request closes the object after the saved member.
const std::string kSet = R"({"order":["capture","record","stop"],"global":["capture","record"],)" + kDefaults;

// rest is placed after saved and before the closing brace, so commands and external bindings join
// the same object.
std::string request(const std::string &saved, const std::string &rest = "") {
  return kSet + R"(,"saved":)" + saved + rest + "}";
}

std::string bindings(const std::string &capture, const std::string &record, const std::string &stop) {
  return R"({"ok":true,"bindings":{"capture":)" + capture + R"(,"record":)" + record + R"(,"stop":)" + stop + "}}";
}

std::string error(const std::string &code, const std::string &message) {
  return R"({"ok":false,"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

// Canonical forms of the three defaults. capture's default lists its members in another order and
// has an extra member, and the reply must still match this form.
const std::string kA = R"({"keyCode":0,"modifiers":12,"keyLabel":"A"})";
const std::string kS = R"({"keyCode":1,"modifiers":12,"keyLabel":"S"})";
const std::string kD = R"({"keyCode":2,"modifiers":0,"keyLabel":"D"})";

struct Case {
  const char *name;
  std::string request;
  std::string reply;
};

// The case name is printed with any mismatch, so a failing row can be found.
void run(const std::vector<Case> &cases) {
  for (const Case &c : cases) EXPECT_EQ(resolve_text(c.request), c.reply) << c.name;
}

TEST(ShortcutResolve, MergesSavedBindingsAndEarlierActionsWinTies) {
  // Saving capture as keyCode 1 with modifiers 12 takes record's combination; capture is earlier,
  // so record becomes null. The invalid saved bindings each break one limit: keyCode 65536,
  // modifiers 16, a 17-unit label, keyCode 3.5, an empty label, and a string instead of an object.
  // The last case shows the upper limits 65535, 15 and 16 units are accepted.
  run({
      {"defaults in canonical form", request("{}"), bindings(kA, kS, kD)},
      {"saved null unsets", request(R"({"record":null})"), bindings(kA, "null", kD)},
      {"saved takes another default", request(R"({"capture":{"keyCode":1,"modifiers":12,"keyLabel":"X"}})"),
       bindings(R"({"keyCode":1,"modifiers":12,"keyLabel":"X"})", "null", kD)},
      {"later action loses the tie", request(R"({"stop":{"keyCode":0,"modifiers":12,"keyLabel":"Q"}})"),
       bindings(kA, kS, "null")},
      {"shift-only global binding ignored", request(R"({"capture":{"keyCode":9,"modifiers":4,"keyLabel":"V"}})"),
       bindings(kA, kS, kD)},
      {"shift-only is fine off the global set", request(R"({"stop":{"keyCode":9,"modifiers":4,"keyLabel":"V"}})"),
       bindings(kA, kS, R"({"keyCode":9,"modifiers":4,"keyLabel":"V"})")},
      {"invalid saved bindings ignored",
       request(R"({"capture":{"keyCode":65536,"modifiers":8,"keyLabel":"A"},"record":{"keyCode":3,"modifiers":16,)"
               R"("keyLabel":"F"},"stop":{"keyCode":3,"modifiers":0,"keyLabel":"12345678901234567"}})"),
       bindings(kA, kS, kD)},
      {"fractional key and empty label ignored",
       request(R"({"capture":{"keyCode":3.5,"modifiers":8,"keyLabel":"F"},"stop":{"keyCode":3,"modifiers":0,)"
               R"("keyLabel":""},"record":"S"})"),
       bindings(kA, kS, kD)},
      {"keys outside the set ignored", request(R"({"other":null,"capture":null})"), bindings("null", kS, kD)},
      {"sixteen-unit label kept", request(R"({"stop":{"keyCode":65535,"modifiers":15,"keyLabel":"1234567890123456"}})"),
       bindings(kA, kS, R"({"keyCode":65535,"modifiers":15,"keyLabel":"1234567890123456"})")},
  });
}

TEST(ShortcutResolve, AppliesOneCommandOrRefusesIt) {
  // Builds a request with empty saved bindings, a command, and optionally an external member after
  // it.
  auto command = [](const std::string &action, const std::string &binding, const std::string &external = "") {
    return request("{}", R"(,"command":{"action":")" + action + R"(","binding":)" + binding + "}" + external);
  };
  // Modifiers 9 are Control plus Command, so kF is allowed for a global action.
  const std::string kF = R"({"keyCode":3,"modifiers":9,"keyLabel":"F"})";
  // pinHide is null and never matches; pinShow and x both equal kF, and pinShow is reported
  // because it comes first.
  const std::string external = R"(,"external":{"pinHide":null,"pinShow":{"keyCode":3,"modifiers":9},"x":{"keyCode":3,"modifiers":9}})";
  // The clear and stop cases pass an external of 5 that would be refused if read, which shows it
  // is skipped; for record it is read and refused. The label "other" does not stop the duplicate,
  // because only keyCode and modifiers are compared.
  run({
      {"rebind", command("capture", kF), bindings(kF, kS, kD)},
      {"clear", command("record", "null"), bindings(kA, "null", kD)},
      {"rebinding to its own combination", command("capture", R"({"keyCode":0,"modifiers":12,"keyLabel":"Z"})"),
       bindings(R"({"keyCode":0,"modifiers":12,"keyLabel":"Z"})", kS, kD)},
      {"duplicate of another action despite the label",
       command("stop", R"({"keyCode":1,"modifiers":12,"keyLabel":"other"})"), error("duplicate", "record")},
      {"global without a primary modifier", command("capture", R"({"keyCode":3,"modifiers":4,"keyLabel":"F"})"),
       error("invalid_shortcut", "Invalid shortcut")},
      {"binding missing", request("{}", R"(,"command":{"action":"stop"})"),
       error("invalid_shortcut", "Missing shortcut")},
      {"binding not an object", command("stop", "7"), error("invalid_shortcut", "Invalid shortcut")},
      {"unknown action", command("pin", "null"), error("unknown_action", "Unknown shortcut action")},
      {"action not a string", request("{}", R"(,"command":{"action":1,"binding":null})"),
       error("unknown_action", "Unknown shortcut action")},
      {"command not an object", request("{}", R"(,"command":[])"),
       error("invalid_input", "Invalid shortcut command")},
      {"first matching external entry", command("capture", kF, external), error("external_duplicate", "pinShow")},
      {"external never consulted off the global set", command("stop", kF, R"(,"external":5)"), bindings(kA, kS, kF)},
      {"external never consulted for a clear", command("capture", "null", R"(,"external":5)"),
       bindings("null", kS, kD)},
      {"external must be an object", command("record", kF, R"(,"external":5)"),
       error("invalid_input", "Invalid external bindings")},
  });
}

TEST(ShortcutResolve, RefusesMalformedRequestsInStepOrder) {
  std::string many = "[";
  // Builds 33 distinct identifiers, one more than the limit of 32.
  for (int i = 0; i < 33; ++i) many += (i ? ",\"a" : "\"a") + std::to_string(i) + "\"";
  many += "]";
  // 81 units is one more than the identifier limit of 80.
  const std::string long_id(81, 'x');
  // Each row fails at a later step than the row before it. The 65537-byte request is refused by
  // size before parsing, a repeated key fails parsing itself, and a bad command is never seen
  // because a missing default ends resolution first.
  run({
      {"too large", std::string(65537, ' '), error("invalid_input", "Request is too large")},
      {"repeated key", R"({"order":[],"order":[]})", error("invalid_json", "Expected a valid JSON object")},
      {"not an object", "[]", error("invalid_input", "Expected a JSON object")},
      {"order missing", R"({"global":[]})", error("invalid_input", "Expected a bounded action list")},
      {"33 actions", R"({"order":)" + many + R"(,"global":[]})", error("invalid_input", "Expected a bounded action list")},
      {"order checked before global", R"({"order":[""],"global":5})",
       error("invalid_input", "Expected unique action identifiers")},
      {"global not an array", R"({"order":["a"],"global":{}})", error("invalid_input", "Expected a bounded action list")},
      {"repeated action", R"({"order":["a","a"],"global":[]})", error("invalid_input", "Expected unique action identifiers")},
      {"81-unit action", R"({"order":[")" + long_id + R"("],"global":[]})",
       error("invalid_input", "Expected unique action identifiers")},
      {"unknown global", R"({"order":["a"],"global":["b"]})", error("invalid_input", "Unknown global action")},
      {"defaults missing", R"({"order":["a"],"global":[],"saved":{}})", error("invalid_input", "defaults must be an object")},
      {"saved null", R"({"order":["a"],"global":[],"defaults":{},"saved":null})",
       error("invalid_input", "saved must be an object")},
      {"default missing", R"({"order":["a"],"global":[],"defaults":{},"saved":{}})",
       error("invalid_input", "Missing platform default")},
      {"default null", R"({"order":["a"],"global":[],"defaults":{"a":null},"saved":{}})",
       error("invalid_input", "Invalid platform default")},
      {"global default without a primary modifier",
       R"({"order":["a"],"global":["a"],"defaults":{"a":{"keyCode":1,"modifiers":4,"keyLabel":"S"}},"saved":{}})",
       error("invalid_input", "Invalid platform default")},
      {"resolution ends before the command is read",
       R"({"order":["a"],"global":[],"defaults":{},"saved":{},"command":5})",
       error("invalid_input", "Missing platform default")},
  });
}

TEST(ShortcutModifiers, AllowedMasks) {
  struct {
    int32_t mask, global, allowed;
  } cases[] = {{16, 0, 0}, {4, 1, 0}, {4, 0, 1}, {9, 1, 1}, {0, 0, 1}, {0, 1, 0},
               {15, 1, 1}, {2, 1, 1}, {1, 7, 1}, {-1, 0, 0}, {-8, 1, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(modifiers_allowed(c.mask, c.global), c.allowed) << c.mask << " " << c.global;
}

TEST(ShortcutValidate, KeyClassesAndComparisons) {
  struct {
    int32_t key, modifiers, key1, modifiers1, key2, modifiers2, result;
  } cases[] = {
      {65, 0, 0, 0, 0, 0, 1},     {65, 4, 0, 0, 0, 0, 1},     {48, 8, 0, 0, 0, 0, 0},   {57, 2, 57, 2, 0, 0, 2},
      {65, 8, 65, 8, 0, 0, 2},    {65, 8, 0, 0, 65, 8, 2},    {65, 8, 65, 9, 66, 8, 0}, {90, 2, 90, 2, 90, 2, 2},
      {256, 0, 0, 0, 0, 0, 0},    {279, 4, 0, 0, 279, 4, 2},  {280, 8, 0, 0, 0, 0, 3},  {255, 8, 0, 0, 0, 0, 3},
      {300, 8, 0, 0, 0, 0, 3},    {47, 8, 0, 0, 0, 0, 3},     {91, 8, 0, 0, 0, 0, 3},   {64, 8, 0, 0, 0, 0, 3},
      {0, 0, 0, 0, 0, 0, 0},      {0, 1, 0, 0, 0, 0, 3},      {65, 16, 0, 0, 0, 0, 3},  {256, -1, 256, -1, 0, 0, 3},
  };
  for (const auto &c : cases)
    EXPECT_EQ(validate(c.key, c.modifiers, c.key1, c.modifiers1, c.key2, c.modifiers2), c.result)
        << c.key << "/" << c.modifiers;
}

}  // namespace
}  // namespace qs::app::shortcuts
