/*
 * Builds and checks legacy (schema 1) video documents. video_default reads the source metadata and
 * lays out a document that keeps the whole source, with nothing cut, no crop, sound on and the
 * share preset. video_plan_document validates a document in a fixed order (source, muted, preset,
 * then trim and cuts through the timeline plan, then crop) and extends that plan with the crop,
 * the mute flag and an export profile sized for the edited output. Both go through read_source, so
 * the same source limits hold for either.
 */
#include "features/video_editor/core/legacy_document/document.h"

#include "features/video_editor/core/legacy_document/crop.h"
#include "features/video_editor/core/legacy_document/export_profile.h"
#include "features/video_editor/core/legacy_document/readers.h"
#include "features/video_editor/core/legacy_document/timeline_plan.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::Array;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::object_field;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

// Source metadata kept as doubles, ready for the protocol objects and for the crop and profile
// arithmetic.
struct Source {
  double duration;
  double width;
  double height;
  bool has_audio;
};

Result<Source> read_source(const Value &source) {
  QS_TRY(duration, integer_field(source, u"durationMs", 1, kMaxDurationMs));
  // Frames must be at least 2 pixels each way, matching the smallest crop, although the export
  // profile alone would accept 1.
  QS_TRY(width, integer_field(source, u"width", 2, 32768));
  QS_TRY(height, integer_field(source, u"height", 2, 32768));
  QS_TRY(has_audio, video_bool(source, u"hasAudio"));
  return Source{duration, width, height, has_audio};
}

}  // namespace

Result<Value> video_default(const Value &source) {
  QS_TRY(s, read_source(source));
  Object metadata;
  metadata.append(u"durationMs", s.duration);
  metadata.append(u"width", s.width);
  metadata.append(u"height", s.height);
  metadata.append(u"hasAudio", s.has_audio);
  Object trim;
  trim.append(u"startMs", 0);
  trim.append(u"endMs", s.duration);
  Object document;
  document.append(u"schemaVersion", 1);
  document.append(u"source", Value(std::move(metadata)));
  document.append(u"trim", Value(std::move(trim)));
  document.append(u"cuts", Value(Array{}));
  document.append(u"crop", Value());
  document.append(u"muted", false);
  document.append(u"preset", u"share");
  return Value(std::move(document));
}

// The first failing check decides the error, so moving a check changes which message a broken
// document gets.
Result<Object> video_plan_document(const Value &document) {
  QS_TRY(source_value, object_field(document, u"source"));
  QS_TRY(source, read_source(source_value));
  QS_TRY(muted, video_bool(document, u"muted"));
  QS_TRY(preset, video_string(document, u"preset"));
  if (preset != u"share" && preset != u"quality") return invalid_input(u"Unknown export preset");

  // The timeline plan is given a copy whose durationMs is the source's, so any durationMs the
  // document itself holds never counts.
  Value timed = document;
  timed.set(u"durationMs", source.duration);
  QS_TRY(plan, timeline_plan(timed));

  // A missing crop member is read as null, i.e. no crop.
  const Value *crop_value = document.find(u"crop");
  QS_TRY(crop, normalize_crop(crop_value != nullptr ? *crop_value : Value(), source.width, source.height));

  // The profile is sized for the output, not the source: the plan's output duration, the crop's
  // size when there is one, and audio only when the source has it and the document is not muted.
  Object request;
  request.append(u"durationMs", *plan.find(u"outputDurationMs"));
  request.append(u"width", crop.is_null() ? source.width : crop.find(u"width")->as_number());
  request.append(u"height", crop.is_null() ? source.height : crop.find(u"height")->as_number());
  request.append(u"preset", preset);
  request.append(u"hasAudio", source.has_audio && !muted);
  QS_TRY(profile, export_profile(Value(std::move(request))));

  // These members follow the timeline plan's own members in the reply.
  plan.append(u"crop", crop);
  plan.append(u"muted", muted);
  plan.append(u"profile", profile);
  return std::move(plan);
}

}  // namespace qs::features::video_editor::core::legacy_document
