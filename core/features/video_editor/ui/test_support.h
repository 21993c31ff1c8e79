// Shorthands for the package's tests: project snapshots from a clip list, sessions opened on
// them, frames decoded back and looked into.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/video_ui.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/ui/frame/frame.h"

namespace qs::features::video_editor::ui::testing {

using shared::protocol::to_json;
using shared::protocol::utf16;
using shared::protocol::utf8;

struct Clip {
  std::string id;
  std::string kind;
  double sourceStart;
  double sourceEnd;
  double start;
  double duration;
  std::string link;  // empty: null
};

struct Project {
  std::vector<Clip> clips;
  double outputTicks = 900000;
  double sourceMs = 10000;
  double width = 1920;
  double height = 1080;
  bool hasAudio = false;
  std::string crop = "null";
  bool muted = false;
  bool canUndo = false;
  bool canRedo = false;

  std::u16string text() const {
    auto n = [](double v) { return utf8(shared::protocol::number_text(v)); };
    std::string clip_list;
    for (const Clip &c : clips) {
      if (!clip_list.empty()) clip_list += ",";
      clip_list += "{\"id\":\"" + c.id + "\",\"kind\":\"" + c.kind + "\",\"sourceStartTicks\":" + n(c.sourceStart) +
                   ",\"sourceEndTicks\":" + n(c.sourceEnd) + ",\"startTicks\":" + n(c.start) +
                   ",\"durationTicks\":" + n(c.duration) +
                   ",\"linkGroup\":" + (c.link.empty() ? std::string("null") : "\"" + c.link + "\"") + "}";
    }
    return utf16("{\"ok\":true,\"revision\":3,\"document\":{\"schemaVersion\":2,\"timebase\":90000,\"source\":{"
                 "\"durationMs\":" + n(sourceMs) + ",\"width\":" + n(width) + ",\"height\":" + n(height) +
                 ",\"hasAudio\":" + (hasAudio ? "true" : "false") + "},\"clips\":[" + clip_list + "],\"crop\":" +
                 crop + ",\"muted\":" + (muted ? "true" : "false") +
                 "},\"plan\":{\"timebase\":90000,\"outputDurationTicks\":" + n(outputTicks) +
                 "},\"canUndo\":" + (canUndo ? "true" : "false") + ",\"canRedo\":" + (canRedo ? "true" : "false") +
                 "}");
  }
};

// A legacy snapshot: a source of durationMs with the trim and the removed ranges given as
// JSON, planned by the legacy document's own edit plan.
inline std::u16string legacy_source(double durationMs, double trimStart, double trimEnd, const std::string &cuts,
                                      double outputMs) {
  auto n = [](double v) { return utf8(shared::protocol::number_text(v)); };
  return utf16("{\"ok\":true,\"document\":{\"schemaVersion\":1,\"source\":{\"durationMs\":" + n(durationMs) +
               ",\"width\":640,\"height\":360,\"hasAudio\":false},\"trim\":{\"startMs\":" + n(trimStart) +
               ",\"endMs\":" + n(trimEnd) + "},\"cuts\":" + cuts +
               ",\"crop\":null,\"muted\":false},\"plan\":{\"outputDurationMs\":" + n(outputMs) +
               "},\"canUndo\":true,\"canRedo\":false}");
}

// One video clip v1 at 30,000..120,000 ticks of a 2,000 ms output (two gaps around it).
inline Project one_clip() { return {{{"v1", "video", 0, 90000, 30000, 90000, ""}}, 180000, 2000}; }
// One video clip filling a 10,000 ms output.
inline Project full_clip() { return {{{"v1", "video", 0, 900000, 0, 900000, ""}}, 900000, 10000}; }

// A 10,000 ms output on a 600-unit track at 720 x 480 (one unit is 1,500 ticks): v1 at speed 1
// over 0..2,000 ms (x 80..200), v2 at speed 2 over 4,000..6,000 ms (x 320..440) linked to a2,
// and the independent audio clip a1 over 6,666.7..7,666.7 ms (x 480..540).
inline Project linked_timeline() {
  Project p{{{"v1", "video", 0, 180000, 0, 180000, ""},
             {"v2", "video", 0, 360000, 360000, 180000, "g"},
             {"a2", "audio", 0, 360000, 360000, 180000, "g"},
             {"a1", "audio", 0, 90000, 600000, 90000, ""}},
            900000, 10000};
  p.hasAudio = true;
  return p;
}

class VideoUITest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::reset_core_state(); }

  static int32_t open_project(const Project &project) { return open(project.text()); }
  // A session with its first frame at 720 x 480, ready for pointer input.
  static int32_t open_laid_out(const Project &project) {
    int32_t h = open_project(project);
    frame_of(h);
    return h;
  }
  static UI &state(int32_t handle) { return *session(handle).value(); }

  static Value reply(int32_t handle, const std::string &json) {
    auto r = event(handle, utf16(json));
    EXPECT_TRUE(r.ok()) << json << " -> " << (r.ok() ? "" : utf8(r.error().message));
    return r.ok() ? r.value() : Value();
  }
  static std::string error_of(int32_t handle, const std::string &json) {
    auto r = event(handle, utf16(json));
    return r.ok() ? "ok" : utf8(r.error().code) + ": " + utf8(r.error().message);
  }

  // The effects of an accepted event, as JSON text ("?" when it was refused).
  static std::string effects(int32_t handle, const std::string &json) {
    Value r = reply(handle, json);
    const Value *list = r.is_object() ? r.find(u"effects") : nullptr;
    return list == nullptr ? "?" : utf8(to_json(*list));
  }
  static std::string pointer(int32_t handle, const std::string &type, double x, double y) {
    auto n = [](double v) { return utf8(shared::protocol::number_text(v)); };
    return effects(handle, "{\"type\":\"" + type + "\",\"x\":" + n(x) + ",\"y\":" + n(y) + "}");
  }
  static std::string key(int32_t handle, const std::string &name, bool shift = false, bool mod = false) {
    return effects(handle, "{\"type\":\"key\",\"key\":\"" + name + "\",\"mod\":" + (mod ? "true" : "false") +
                               ",\"shift\":" + (shift ? "true" : "false") + "}");
  }
  static std::string activate(int32_t handle, const std::string &id) {
    return effects(handle, "{\"type\":\"activate\",\"id\":\"" + id + "\"}");
  }
  static void playback(int32_t handle, double ms, bool playing) {
    effects(handle, "{\"type\":\"playback\",\"outputMs\":" + utf8(shared::protocol::number_text(ms)) +
                        ",\"playing\":" + (playing ? "true" : "false") + "}");
  }

  // A frame that the frame decoder must accept.
  static Value frame_of(int32_t handle, double width = 720, double height = 480) {
    auto r = frame(handle, width, height);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return Value();
    auto decoded = shared::ui::frame::decode(to_json(r.value()));
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : utf8(decoded.error().message));
    return r.value();
  }

  static const Value *entry(const Value &frame, std::u16string_view id) {
    for (const Value &e : frame.find(u"semantics")->as_array()) {
      if (e.find(u"id")->as_string() == id) return &e;
    }
    return nullptr;
  }
  static std::vector<std::u16string> ids(const Value &frame) {
    std::vector<std::u16string> out;
    for (const Value &e : frame.find(u"semantics")->as_array()) out.push_back(e.find(u"id")->as_string());
    return out;
  }
  // Commands of a layer that match a predicate.
  template <class Predicate>
  static std::vector<Value> commands(const Value &frame, Predicate match, std::u16string_view layer = u"commands") {
    std::vector<Value> out;
    for (const Value &c : frame.find(layer)->as_array()) {
      if (match(c)) out.push_back(c);
    }
    return out;
  }
  static double num(const Value &object, std::u16string_view key) { return object.find(key)->as_number(); }
  static std::u16string str(const Value &object, std::u16string_view key) {
    const Value *v = object.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : u"";
  }
};

}  // namespace qs::features::video_editor::ui::testing
