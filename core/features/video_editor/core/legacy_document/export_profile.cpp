/*
 * Works out the export settings of a legacy edit from its duration, frame size, preset and audio
 * flag. The frame is scaled down to the preset's maximum width, its pixel count sets a clamped
 * video bit rate, and under the share preset that rate is lowered to fit a byte target (25 MiB
 * unless one is given), though not below 250 kbps. The size estimate adds the audio rate and a 5%
 * container overhead; export_profile_text runs the same computation on request text.
 */
#include "features/video_editor/core/legacy_document/export_profile.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "features/video_editor/core/legacy_document/readers.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::ok_object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

constexpr double kMaxTargetBytes = 1099511627776.0;  // 2^40
constexpr double kShareTargetBytes = 26214400.0;     // 25 MiB: the sharing preset aims below this by default
// Both the share budget and the size estimate assume the container adds 5% to the streams.
constexpr double kContainerOverhead = 1.05;

// Nearest integer, halves up; exact for every non-negative double.
double round_half_up(double value) {
  double whole = std::floor(value);
  return value - whole >= 0.5 ? whole + 1 : whole;
}

}  // namespace

Result<Value> export_profile(const Value &request) {
  QS_TRY(duration, integer_field(request, u"durationMs", 1, kMaxDurationMs));
  QS_TRY(width, integer_field(request, u"width", 1, 32768));
  QS_TRY(height, integer_field(request, u"height", 1, 32768));
  const Value *preset_value = request.find(u"preset");
  // Preset matching is exact, so "Share" or a non-text preset is refused; preset is checked before
  // hasAudio.
  bool quality = preset_value != nullptr && preset_value->is_string() && preset_value->as_string() == u"quality";
  bool share = preset_value != nullptr && preset_value->is_string() && preset_value->as_string() == u"share";
  if (!quality && !share) return invalid_input(u"preset must be share or quality");
  const Value *has_audio = request.find(u"hasAudio");
  if (has_audio == nullptr || !has_audio->is_bool()) return invalid_input(u"hasAudio must be a boolean");
  std::optional<double> target;
  // A targetBytes member that is present must be a valid integer, null included; only its absence
  // leaves the target unset.
  if (request.find(u"targetBytes") != nullptr) {
    QS_TRY(bytes, integer_field(request, u"targetBytes", 1, kMaxTargetBytes));
    target = bytes;
  }

  // Share caps width at 1280, quality at 1920; audio is 96 or 160 kbps, or 0 without an audio
  // track.
  double max_width = quality ? 1920 : 1280;
  double audio = !has_audio->as_bool() ? 0 : quality ? 160 : 96;
  double out_width = std::min(width, max_width);
  // Height keeps the aspect ratio, e.g. 1920x1080 under share becomes 1280 × 1080 / 1920 = 720; a
  // 32768x1 strip rounds to 0 and is held at 1 row.
  double out_height = std::max(1.0, round_half_up(out_width * height / width));
  double pixels = out_width * out_height;
  // Pixels times 0.003 (quality) or 0.00225 (share), kept within 1000–20000 or 500–6000 kbps;
  // 1280x720 under share gives 921600 × 0.00225 = 2073.6, so 2074.
  double video = quality ? std::clamp(round_half_up(pixels * 0.003), 1000.0, 20000.0)
                         : std::clamp(round_half_up(pixels * 0.00225), 500.0, 6000.0);
  // Share always has a target; quality has one only if the request gives it.
  if (!target && share) target = kShareTargetBytes;
  // Only the sharing preset trades quality for size; a quality target just reports the fit.
  if (share && target) {
    // Bytes × 8 over milliseconds is kbps: the 25 MiB default over 60000 ms is 209715200 / 63000 =
    // 3328.8, less 96 kbps of audio, floored to 3232. The video rate only drops to this budget and
    // never below 250, so a long export can still miss the target.
    double budget = std::floor(*target * 8 / (duration * kContainerOverhead) - audio);
    video = std::max(std::min(video, budget), 250.0);
  }
  // kbps × ms is bits, and × 0.125 turns them into bytes; the estimate is rounded up.
  double estimated = std::ceil((video + audio) * duration * 0.125 * kContainerOverhead);

  Object reply = ok_object();
  reply.append(u"videoBitrateKbps", video);
  reply.append(u"audioBitrateKbps", audio);
  reply.append(u"maxWidth", max_width);
  reply.append(u"estimatedBytes", estimated);
  // With no target, as under quality when none is given, the export always fits.
  reply.append(u"fitsTarget", !target || estimated <= *target);
  return Value(std::move(reply));
}

std::u16string export_profile_text(std::u16string_view request) {
  return shared::protocol::response_text([&]() -> Result<Value> {
    QS_TRY(object, shared::protocol::request_object(request));
    return export_profile(object);
  });
}

}  // namespace qs::features::video_editor::core::legacy_document
