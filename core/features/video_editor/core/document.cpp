/*
 * Reads a stored project text into a validated project and writes a project back in one fixed JSON
 * shape. document_object parses the text under size, depth and duplicate-key limits. read_project
 * then refuses unknown members, checks the fixed schema values and requires the stored source to
 * equal the opened one. It then reads nextId, revision and each clip, then the preset, the crop
 * and muted, and ends with validate. document_json writes members in a fixed order with ordered
 * clips, so equal projects give equal text.
 */
#include "features/video_editor/core/document.h"

#include "features/video_editor/core/legacy_document/crop.h"
#include "features/video_editor/core/readers.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::object_field;
using shared::protocol::Object;
using shared::protocol::ParseOptions;
using shared::protocol::ReaderMessages;
using shared::protocol::Result;
using shared::protocol::Value;

Result<Value> document_object(std::u16string_view text) {
  // Static, so the three refusals (too large, not valid JSON, not an object) are built only once;
  // a repeated key is reported as invalid JSON.
  static const ReaderMessages kMessages{
      invalid_input(u"Project is too large"),
      {u"invalid_json", u"Expected a valid project"},
      invalid_input(u"Expected an object"),
  };
  return shared::protocol::read_json(text, ParseOptions{kMaxDocumentUnits, 16, true}, kMessages);
}

Result<SourceMetadata> source_metadata(const Value &object) {
  // Each value is range-checked by integer_field. Members not named here, such as a codec, are
  // ignored rather than refused.
  QS_TRY(duration, integer_field(object, u"durationMs", kMinSourceMs, kMaxSourceMs));
  QS_TRY(width, integer_field(object, u"width", 2, 32768));
  QS_TRY(height, integer_field(object, u"height", 2, 32768));
  QS_TRY(has_audio, boolean(object, u"hasAudio"));
  return SourceMetadata{static_cast<int64_t>(duration), static_cast<int32_t>(width), static_cast<int32_t>(height),
                        has_audio};
}

Value source_value(const SourceMetadata &source) {
  Object o;
  o.reserve(4);
  o.append(u"durationMs", Value(source.duration_ms));
  o.append(u"width", Value(source.width));
  o.append(u"height", Value(source.height));
  o.append(u"hasAudio", Value(source.has_audio));
  return Value(std::move(o));
}

Result<std::optional<Crop>> crop_value(const Value &object, const SourceMetadata &source) {
  const Value *member = object.find(u"crop");
  // A missing crop is passed on as a null value, so a missing crop and a null crop are handled
  // alike.
  QS_TRY(crop, legacy_document::normalize_crop(member != nullptr ? *member : Value(), source.width, source.height));
  if (crop.is_null()) return std::optional<Crop>();
  // Only x, y, width and height are carried into the Crop, so any other member of a stored crop is
  // dropped.
  auto at = [&](std::u16string_view key) { return static_cast<int64_t>(crop.find(key)->as_number()); };
  return std::optional<Crop>(Crop{at(u"x"), at(u"y"), at(u"width"), at(u"height")});
}

Value crop_json(const std::optional<Crop> &crop) {
  // No crop is written as null, so every written document has a crop member.
  if (!crop) return Value();
  Object o;
  o.reserve(4);
  o.append(u"x", Value(crop->x));
  o.append(u"y", Value(crop->y));
  o.append(u"width", Value(crop->width));
  o.append(u"height", Value(crop->height));
  return Value(std::move(o));
}

Result<int32_t> ordinal(std::u16string_view text, char16_t prefix) {
  if (text.size() < 2 || text[0] != prefix) {
    return CoreError{u"invalid_id", u"Invalid " + std::u16string(1, prefix) + u" identifier"};
  }
  // The canonical decimal of 1 to 999,999,999: digits only, no leading zero, at most nine.
  std::u16string_view digits = text.substr(1);
  const CoreError numeric{u"invalid_id", u"Invalid numeric identifier"};
  // Example: v42 with prefix v reads 42, while v01 and v0 fail the leading-zero check. Ten or more
  // digits are refused before the loop, so at most 999,999,999 is parsed and int32 cannot
  // overflow. digits[0] exists because the text has at least two units.
  if (digits.size() > 9 || digits[0] == u'0') return numeric;
  int32_t n = 0;
  for (char16_t c : digits) {
    // Any non-digit, such as a sign or a trailing space, refuses the whole identifier.
    if (c < u'0' || c > u'9') return numeric;
    n = n * 10 + (c - u'0');
  }
  return n;
}

Value frame_rate_json() {
  Object o;
  o.append(u"num", Value(30));
  o.append(u"den", Value(1));
  return Value(std::move(o));
}

// Every preset other than Quality is written as share.
std::u16string_view preset_name(Preset preset) { return preset == Preset::Quality ? u"quality" : u"share"; }

namespace {

Result<Preset> read_preset(const Value &object) {
  QS_TRY(name, text(object, u"preset"));
  if (name == u"share") return Preset::Share;
  if (name == u"quality") return Preset::Quality;
  return invalid_input(u"Unknown preset");
}

Result<Clip> read_clip(const Value &element, int64_t next_id) {
  QS_TRY(clip_object, object(element));
  // Unknown clip members are refused rather than dropped, so writing the project back never loses
  // them.
  if (auto refused = known_fields(clip_object, {u"id", u"kind", u"sourceStartTicks", u"sourceEndTicks", u"startTicks",
                                                u"durationTicks", u"linkGroup"})) {
    return *refused;
  }
  Clip clip;
  QS_TRY(kind, text(clip_object, u"kind"));
  if (kind == u"video") {
    clip.kind = ClipKind::Video;
  } else if (kind == u"audio") {
    clip.kind = ClipKind::Audio;
  } else {
    return CoreError{u"invalid_clip", u"Unknown clip kind"};
  }
  QS_TRY(id_text, text(clip_object, u"id"));
  // The prefix follows the kind, so an a-prefixed id on a video clip is refused as an invalid v
  // identifier.
  QS_TRY(id, ordinal(id_text, id_prefix(clip.kind)));
  clip.id = id;
  const Value *link = clip_object.find(u"linkGroup");
  // linkGroup must be present. A null value leaves clip.link at its default.
  if (link == nullptr || !(link->is_null() || link->is_string())) {
    return CoreError{u"invalid_link", u"linkGroup must be text or null"};
  }
  if (link->is_string()) {
    QS_TRY(group, ordinal(link->as_string(), u'g'));
    clip.link = group;
  }
  // nextId must exceed every clip number and group number; for example, a clip v2 in a document
  // whose nextId is 2 is refused here.
  if (clip.id >= next_id || clip.link >= next_id) {
    return CoreError{u"invalid_id", u"nextId must exceed all identifiers"};
  }
  const double max = static_cast<double>(kMaxTicks);
  QS_TRY(source_start, integer_field(clip_object, u"sourceStartTicks", 0, max));
  // End and duration must each be at least one frame. How the four numbers relate to each other
  // and to the source is not checked here.
  QS_TRY(source_end, integer_field(clip_object, u"sourceEndTicks", kFrameTicks, max));
  QS_TRY(start, integer_field(clip_object, u"startTicks", 0, max));
  QS_TRY(duration, integer_field(clip_object, u"durationTicks", kFrameTicks, max));
  clip.source_start = static_cast<int64_t>(source_start);
  clip.source_end = static_cast<int64_t>(source_end);
  clip.start = static_cast<int64_t>(start);
  clip.duration = static_cast<int64_t>(duration);
  return clip;
}

}  // namespace

Result<LoadedProject> read_project(const SourceMetadata &opened, const Value &document) {
  // Unknown top-level members are refused before anything else, so a renamed required member is
  // reported as unsupported rather than as missing.
  if (auto refused = known_fields(document, {u"schemaVersion", u"timebase", u"frameRate", u"source", u"clips", u"crop",
                                             u"muted", u"preset", u"nextId", u"revision"})) {
    return *refused;
  }
  // Fixed values use equal bounds, so the refusal reads, for example, between 2 and 2.
  if (auto v = integer_field(document, u"schemaVersion", 2, 2); !v) return v.error();
  if (auto v = integer_field(document, u"timebase", 90000, 90000); !v) return v.error();
  QS_TRY(frame_rate, object_field(document, u"frameRate"));
  if (auto v = integer_field(frame_rate, u"num", 30, 30); !v) return v.error();
  if (auto v = integer_field(frame_rate, u"den", 1, 1); !v) return v.error();
  QS_TRY(source_object, object_field(document, u"source"));
  QS_TRY(source, source_metadata(source_object));
  // Only the stored source is compared; the project keeps the opened metadata, which equals it at
  // this point.
  if (!(source == opened)) {
    return CoreError{u"source_mismatch", u"Draft source metadata does not match the opened source"};
  }
  QS_TRY(next_id, integer_field(document, u"nextId", 2, static_cast<double>(kMaxNextId)));
  QS_TRY(revision, integer_field(document, u"revision", 0, static_cast<double>(kMaxRevision)));

  const Value *clips = document.find(u"clips");
  // A missing clip list, a non-array and an oversized list share one refusal, which is checked
  // before any clip is read.
  if (clips == nullptr || !clips->is_array() || clips->as_array().size() > kMaxDocumentClips) {
    return invalid_input(u"Expected at most 512 clips");
  }
  LoadedProject loaded;
  loaded.next_id = static_cast<int64_t>(next_id);
  loaded.revision = static_cast<int64_t>(revision);
  Project &project = loaded.project;
  project.source = opened;
  project.clips.reserve(clips->as_array().size());
  // Clips are read in stored order, and the first bad clip ends the read. The preset, crop and
  // muted are checked only after every clip has passed.
  for (const Value &element : clips->as_array()) {
    QS_TRY(clip, read_clip(element, loaded.next_id));
    project.clips.push_back(clip);
  }
  QS_TRY(preset, read_preset(document));
  project.preset = preset;
  QS_TRY(crop, crop_value(document, opened));
  project.crop = crop;
  QS_TRY(muted, boolean(document, u"muted"));
  project.muted = muted;
  // Rules that span several clips are left to validate, and its refusal is returned unchanged.
  if (auto refused = validate(project)) return *refused;
  return loaded;
}

Value clip_json(const Clip &clip) {
  Object o;
  o.reserve(7);
  o.append(u"id", Value(clip_identifier(clip)));
  o.append(u"kind", Value(clip.is_video() ? u"video" : u"audio"));
  o.append(u"sourceStartTicks", Value(clip.source_start));
  o.append(u"sourceEndTicks", Value(clip.source_end));
  o.append(u"startTicks", Value(clip.start));
  o.append(u"durationTicks", Value(clip.duration));
  o.append(u"linkGroup", clip.link != 0 ? Value(identifier(u'g', clip.link)) : Value());
  return Value(std::move(o));
}

Value document_json(const Project &project, int64_t next_id, int64_t revision) {
  Array clips;
  clips.reserve(project.clips.size());
  // ordered decides the written clip order, so the stored order of clips never changes the output.
  for (const Clip &clip : ordered(project.clips)) clips.push_back(clip_json(clip));
  return document_json(project, next_id, revision, clips);
}

// The given clip values are written as they are, without reordering, so the caller has to pass
// them in the order ordered would give.
Value document_json(const Project &project, int64_t next_id, int64_t revision, const Array &ordered_clips) {
  Object o;
  o.reserve(10);
  o.append(u"schemaVersion", Value(2));
  o.append(u"timebase", Value(90000));
  o.append(u"frameRate", frame_rate_json());
  o.append(u"source", source_value(project.source));
  o.append(u"clips", Value(ordered_clips));
  o.append(u"crop", crop_json(project.crop));
  o.append(u"muted", Value(project.muted));
  o.append(u"preset", Value(preset_name(project.preset)));
  o.append(u"nextId", Value(next_id));
  o.append(u"revision", Value(revision));
  return Value(std::move(o));
}

}  // namespace qs::features::video_editor::core
