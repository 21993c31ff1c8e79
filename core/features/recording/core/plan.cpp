/*
 * Turns recording requests into plans. kBackends holds one capture backend per Platform.
 * compute_plan scales a requested size down to that backend's limits and picks its frame rate,
 * countdown and audio. plan_fields renders the six-value plan as a reply object. plan_request
 * reads a lenient request, ignoring unknown keys and defaulting to macOS, while full_plan_request
 * rejects unknown keys and checks source, audio, microphone and pause against the backend before
 * planning. capabilities describes a backend and its limits; both request paths share the
 * dimension and boolean helpers, so their validation messages match.
 */
#include "features/recording/core/plan.h"

#include <algorithm>

#include "shared/protocol/request.h"

namespace qs::features::recording::core {
namespace {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

// Bounds for every input width and height: dimension_field, compute_plan and the capabilities
// limits all use these two, so changing one changes all three.
inline constexpr int32_t kMinDimension = 2;
inline constexpr int32_t kMaxDimension = 32768;

// Source names per backend: full_plan_request matches them exactly and capabilities lists them in
// this order; kBackends refers to them through spans.
constexpr std::u16string_view kMacSources[] = {u"display", u"region", u"window"};
constexpr std::u16string_view kWindowsSources[] = {u"primary-display", u"display", u"region"};
constexpr std::u16string_view kX11Sources[] = {u"display", u"region"};
constexpr std::u16string_view kWaylandSources[] = {u"system-picker"};

// Indexed by Platform.
const Backend kBackends[] = {
    {u"macOS", u"screencapturekit", kMacSources, true, 3840, 3840, 3840, 30, 3},
    {u"windows", u"gdi-media-foundation", kWindowsSources, false, 1920, 1080, std::nullopt, 15, 3},
    {u"linux-x11", u"gstreamer-ximagesrc", kX11Sources, false, 1920, 1080, std::nullopt, 15, 3},
    {u"linux-wayland", u"portal-pipewire-gstreamer", kWaylandSources, false, 1920, 1080, std::nullopt, 15, 3},
};

// Reads the plan by position (width, height, rate, audio, microphone, countdown); systemAudio is
// true only for a stored 1, and microphone is written as false without reading plan[4].
Object plan_fields(const RecordingPlan &plan) {
  Object o = shared::protocol::ok_object();
  o.append(u"width", Value(plan[0]));
  o.append(u"height", Value(plan[1]));
  o.append(u"framesPerSecond", Value(plan[2]));
  o.append(u"systemAudio", Value(plan[3] == 1));
  o.append(u"microphone", Value(false));
  o.append(u"countdownSeconds", Value(plan[5]));
  return o;
}

// integer_field is given the 2..32768 range, so the value passed back fits int32_t; the tests show
// 2.0 and 1e1 accepted as 2 and 10, while 2.5 or "3" fail.
Result<int32_t> dimension_field(const Value &request, std::u16string_view key) {
  QS_TRY(number, shared::protocol::integer_field(request, key, kMinDimension, kMaxDimension));
  return static_cast<int32_t>(number);
}

// A boolean member; absent answers the fallback when there is one.
Result<bool> boolean_field(const Value &request, std::u16string_view key, std::optional<bool> fallback) {
  // A present null is not a boolean, so it fails even when a fallback exists; only a missing key
  // takes the fallback.
  const Value *field = request.find(key);
  if (field == nullptr && fallback) return *fallback;
  if (field == nullptr || !field->is_bool()) return invalid_input(std::u16string(key) + u" must be a boolean");
  return field->as_bool();
}

// The seven keys full_plan_request accepts; any other key makes it fail before any other check
// runs.
bool is_request_key(std::u16string_view key) {
  for (std::u16string_view known :
       {u"platform", u"source", u"width", u"height", u"systemAudio", u"microphone", u"pause"}) {
    if (key == known) return true;
  }
  return false;
}

}  // namespace

// Linear scan over kBackends, whose order matches the Platform values, so the index found converts
// directly to the enum.
std::optional<Platform> platform_named(std::u16string_view name) {
  for (size_t i = 0; i < std::size(kBackends); ++i) {
    if (kBackends[i].platform == name) return static_cast<Platform>(i);
  }
  return std::nullopt;
}

// No range check here: the caller must pass a valid Platform, and compute_plan checks 0..3 before
// calling.
const Backend &backend_of(Platform platform) { return kBackends[static_cast<size_t>(platform)]; }

// Returns six zeros when any argument is out of range; system_audio must be exactly 0 or 1.
RecordingPlan compute_plan(int32_t platform, int32_t width, int32_t height, int32_t system_audio) {
  if (platform < 0 || platform > 3 || width < kMinDimension || width > kMaxDimension || height < kMinDimension ||
      height > kMaxDimension || (system_audio != 0 && system_audio != 1)) {
    return {};
  }
  const Backend &backend = backend_of(static_cast<Platform>(platform));
  // The factor is the fraction num / den, kept exact: in doubles 3840 / 3841 × 3841 falls just
  // below 3840 and the even floor would lose two pixels.
  int64_t num = 0;
  int64_t den = 1;
  // With a long-edge limit the longer side sets the factor, e.g. 5120×2880 on macOS gives
  // 3840/5120. Otherwise the tighter of max_width/width and max_height/height binds, compared by
  // cross-multiplying in int64: Windows 1000×3000 has 1920·3000 > 1080·1000, so height binds with
  // 1080/3000.
  if (backend.max_long_edge) {
    num = *backend.max_long_edge;
    den = std::max(width, height);
  } else if (int64_t{backend.max_width} * height <= int64_t{backend.max_height} * width) {
    num = backend.max_width;
    den = width;
  } else {
    num = backend.max_height;
    den = height;
  }
  // For example 2000×1200 on macOS gives 3840/2000, which becomes 1/1 and keeps the requested
  // size.
  if (num > den) num = den = 1;  // never scale up
  // Each side becomes the even floor of side·num/den, at least 2. On macOS, 3841×2161 gives
  // 2·⌊3840·3841/7682⌋ = 3840 and 2·⌊3840·2161/7682⌋ = 2160. For 32768×2 the short side computes
  // to 0 and is raised to 2.
  auto even = [&](int32_t side) { return static_cast<int32_t>(std::max<int64_t>(2, 2 * (num * side / (2 * den)))); };
  return {even(width), even(height), backend.frames_per_second, backend.system_audio ? system_audio : 0, 0,
          backend.countdown_seconds};
}

// Checks run in the order request object, width, height, systemAudio, platform, and the first
// failing one is reported; keys other than these are ignored.
Result<Value> plan_request(std::u16string_view text) {
  QS_TRY(request, shared::protocol::request_object(text));
  QS_TRY(width, dimension_field(request, u"width"));
  QS_TRY(height, dimension_field(request, u"height"));
  QS_TRY(system_audio, boolean_field(request, u"systemAudio", std::nullopt));
  // An absent platform means macOS; a present one must be a string naming a backend exactly,
  // otherwise the request fails.
  Platform platform = Platform::MacOS;
  if (const Value *name = request.find(u"platform")) {
    std::optional<Platform> named = name->is_string() ? platform_named(name->as_string()) : std::nullopt;
    if (!named) return invalid_input(u"Unsupported recording platform");
    platform = *named;
  }
  return Value(plan_fields(compute_plan(static_cast<int32_t>(platform), width, height, system_audio ? 1 : 0)));
}

// Check order: unknown keys, platform, source, width, height, systemAudio, microphone, pause, then
// backend support for audio, microphone and pause; the first failure is the reply.
Result<Value> full_plan_request(std::u16string_view text) {
  QS_TRY(request, shared::protocol::request_object(text));
  // All keys are scanned first, so an unknown key is reported even when the platform is also
  // wrong.
  for (const auto &[key, member] : request.as_object()) {
    if (!is_request_key(key)) return invalid_input(u"Unknown recording request field: " + key);
  }
  const Value *platform_name = request.find(u"platform");
  if (platform_name == nullptr || !platform_name->is_string()) return invalid_input(u"platform must be text");
  std::optional<Platform> platform = platform_named(platform_name->as_string());
  if (!platform) return invalid_input(u"Unknown recording platform");
  const Backend &backend = backend_of(*platform);

  const Value *source = request.find(u"source");
  if (source == nullptr || !source->is_string()) return invalid_input(u"source must be text");
  // The source must be one listed for this backend, compared exactly; e.g. "window" is refused on
  // windows.
  if (std::find(backend.sources.begin(), backend.sources.end(), std::u16string_view(source->as_string())) ==
      backend.sources.end()) {
    return CoreError{u"unsupported_source", u"当前录屏后端不支持此来源"};
  }

  QS_TRY(width, dimension_field(request, u"width"));
  QS_TRY(height, dimension_field(request, u"height"));
  QS_TRY(system_audio, boolean_field(request, u"systemAudio", std::nullopt));
  // microphone and pause default to false, but systemAudio has no default and must be given.
  QS_TRY(microphone, boolean_field(request, u"microphone", false));
  QS_TRY(pause, boolean_field(request, u"pause", false));
  if (system_audio && !backend.system_audio) return CoreError{u"unsupported_audio", u"当前录屏后端不支持系统声音"};
  // A true microphone is refused on every backend, and this check follows the system-audio one, so
  // asking for both on Windows reports the system-audio error.
  if (microphone) return CoreError{u"unsupported_audio", u"当前录屏后端不支持麦克风"};
  if (pause) return CoreError{u"unsupported_pause", u"当前录屏后端不支持暂停"};

  // The plan fields come first and the backend fields follow in this fixed order; source is echoed
  // as given.
  Object reply = plan_fields(compute_plan(static_cast<int32_t>(*platform), width, height, system_audio ? 1 : 0));
  reply.append(u"platform", Value(backend.platform));
  reply.append(u"backend", Value(backend.name));
  reply.append(u"source", *source);
  reply.append(u"inputCoordinateSpace", Value(u"source-pixels"));
  reply.append(u"permission", Value(u"unknown"));
  reply.append(u"availability", Value(u"unverified"));
  reply.append(u"requiresHostValidation", Value(true));
  reply.append(u"pause", Value(false));
  return Value(std::move(reply));
}

// The name is matched exactly as in platform_named, so any other text is an invalid_input error.
Result<Value> capabilities(std::u16string_view name) {
  std::optional<Platform> platform = platform_named(name);
  if (!platform) return invalid_input(u"Unknown recording platform");
  const Backend &backend = backend_of(*platform);
  Array sources;
  for (std::u16string_view source : backend.sources) sources.emplace_back(source);

  Object limits;
  limits.append(u"inputCoordinateSpace", Value(u"source-pixels"));
  limits.append(u"minInputDimension", Value(kMinDimension));
  limits.append(u"maxInputDimension", Value(kMaxDimension));
  limits.append(u"outputDimensionMultiple", Value(2));
  limits.append(u"maxWidth", Value(backend.max_width));
  limits.append(u"maxHeight", Value(backend.max_height));
  // maxLongEdge is null for backends without a long-edge limit.
  limits.append(u"maxLongEdge", backend.max_long_edge ? Value(*backend.max_long_edge) : Value());
  limits.append(u"framesPerSecond", Value(backend.frames_per_second));
  limits.append(u"countdownSeconds", Value(backend.countdown_seconds));

  Object reply = shared::protocol::ok_object();
  reply.append(u"platform", Value(backend.platform));
  reply.append(u"supported", Value(true));
  reply.append(u"backend", Value(backend.name));
  reply.append(u"availability", Value(u"unverified"));
  reply.append(u"permission", Value(u"unknown"));
  reply.append(u"requiresHostValidation", Value(true));
  reply.append(u"sources", Value(std::move(sources)));
  reply.append(u"systemAudio", Value(backend.system_audio));
  reply.append(u"microphone", Value(false));
  reply.append(u"pause", Value(false));
  reply.append(u"limits", Value(std::move(limits)));
  return Value(std::move(reply));
}

}  // namespace qs::features::recording::core
