// Shorthands for the project tests: clips written as "v1:g1:0-90000@0+90000" (identifier, link
// group or "-", source range, start + duration), documents built from them, and clips of a
// document read back in that form.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "features/video_editor/core/document.h"
#include "shared/protocol/json_io.h"

namespace qs::features::video_editor::core::testing {

using shared::protocol::utf16;
using shared::protocol::utf8;

inline const char kSource[] = R"({"durationMs":100000,"width":1920,"height":1080,"hasAudio":true})";

inline std::string clip_json_text(const std::string &shorthand) {
  std::string id, group, range;
  std::istringstream in(shorthand);
  std::getline(in, id, ':');
  std::getline(in, group, ':');
  std::getline(in, range);
  long long ss = 0, se = 0, start = 0, duration = 0;
  EXPECT_EQ(std::sscanf(range.c_str(), "%lld-%lld@%lld+%lld", &ss, &se, &start, &duration), 4) << shorthand;
  std::ostringstream out;
  out << R"({"id":")" << id << R"(","kind":")" << (id[0] == 'a' ? "audio" : "video") << R"(","sourceStartTicks":)" << ss
      << R"(,"sourceEndTicks":)" << se << R"(,"startTicks":)" << start << R"(,"durationTicks":)" << duration
      << R"(,"linkGroup":)" << (group == "-" ? "null" : "\"" + group + "\"") << "}";
  return out.str();
}

// A schema-2 document over kSource (or the given source) holding the clips, separated by spaces.
inline std::u16string document_text(const std::string &clips, int next_id, const std::string &source = kSource,
                                    const std::string &tail = R"("crop":null,"muted":false,"preset":"share")") {
  std::string list;
  std::istringstream in(clips);
  for (std::string shorthand; in >> shorthand;) list += (list.empty() ? "" : ",") + clip_json_text(shorthand);
  return utf16(R"({"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" + source +
               R"(,"clips":[)" + list + "]," + tail + R"(,"nextId":)" + std::to_string(next_id) +
               R"(,"revision":0})");
}

inline std::string clip_shorthand(const Clip &clip) {
  std::ostringstream out;
  out << utf8(clip_identifier(clip)) << ':' << (clip.link ? "g" + std::to_string(clip.link) : "-") << ':'
      << clip.source_start << '-' << clip.source_end << '@' << clip.start << '+' << clip.duration;
  return out.str();
}

// The clips in time order, in the shorthand.
inline std::string clips_of(const Project &project) {
  std::string out;
  for (const Clip &clip : ordered(project.clips)) out += (out.empty() ? "" : " ") + clip_shorthand(clip);
  return out;
}

// The clips of a document value, in the shorthand.
inline std::string clips_of(const shared::protocol::Value &document) {
  std::string out;
  for (const auto &clip : document.find(u"clips")->as_array()) {
    const auto &o = clip;
    auto n = [&](const char16_t *key) { return std::to_string(static_cast<long long>(o.find(key)->as_number())); };
    const auto *group = o.find(u"linkGroup");
    out += (out.empty() ? "" : " ") + utf8(o.find(u"id")->as_string()) + ':' +
           (group->is_string() ? utf8(group->as_string()) : "-") + ':' + n(u"sourceStartTicks") + '-' +
           n(u"sourceEndTicks") + '@' + n(u"startTicks") + '+' + n(u"durationTicks");
  }
  return out;
}

inline std::string error_of(const shared::protocol::CoreError &error) {
  return utf8(error.code) + " " + utf8(error.message);
}

}  // namespace qs::features::video_editor::core::testing
