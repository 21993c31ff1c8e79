// The two messages exchanged with a plug-in run: the request the core writes as the plug-in's
// input (a health check while a package is imported, or a tool invocation) and the output the
// plug-in writes back (a health response, a text result or annotations for the capture).
// Plug-in authors write to these rules; every refusal names the first rule that failed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/contracts/package.h"
#include "plugins/contracts/readers.h"

namespace qs::plugins::contracts {

inline constexpr size_t kMaxHealthResponseBytes = 4096;
inline constexpr size_t kMaxCallOutputBytes = 262144;
inline constexpr size_t kMaxCallPayloadBytes = 16384;
inline constexpr size_t kMaxResultTextUnits = 32768;
inline constexpr size_t kMaxResultTextBytes = 32768;
inline constexpr size_t kMaxOutputAnnotations = 16;

// {"apiVersion":2,"operation":"health"}.
std::u16string health_request();

// The captured region a tool runs on and the document revision the call was made for.
struct CaptureMetadata {
  double width = 0;
  double height = 0;
  double revision = 0;
};

// A drag rectangle relative to the captured region.
struct Selection {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The invoke request, members in the order "apiVersion", "operation", "invocationId", "toolId",
// "capture" {"width","height","format","revision"}, "selection" (the rectangle or null).
std::u16string invoke_request(std::u16string_view invocation_id, std::u16string_view tool_id,
                              const CaptureMetadata &capture, const std::optional<Selection> &selection);

// Reads a health response against the package it checks: every declared tool id named once.
Check read_health_response(std::u16string_view text, const PluginPackage &package);

// A call output that passed its reading. Annotation items are judged only when they are
// applied to the capture, so they are kept as the plug-in wrote them.
struct CallOutput {
  bool annotations = false;
  std::u16string title;  // text results
  std::u16string text;
  Value items;  // annotation results: the array of 1 to 16 items
};

// Reads a call output for the call's invocation id and the tool's declared effect.
Result<CallOutput> read_call_output(std::u16string_view text, std::u16string_view invocation_id,
                                    bool annotation_effect);

}  // namespace qs::plugins::contracts
