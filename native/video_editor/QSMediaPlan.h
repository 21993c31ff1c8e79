// The media plan dictionary (both schemas) checked in the order its messages are chosen, and
// turned into the media layer's composition: video clips at their output times and speeds, black
// gaps and tail, the crop, and one audio segment per (clip, source audio track) pair mapped in
// proportion. Main thread; no state.
#pragma once

#include <QString>
#include <optional>

#include "native/app/controllers/QSHostTypes.h"
#include "platform/media/composition.h"

// Errors the media engine makes: "QuobiSnap.VideoMedia", code 1.
QSError QSMediaError(const QString &message);

// A number object (not a boolean) that is finite, whole and within [minimum, maximum].
bool QSMediaInteger(const QSJson *value, double minimum, double maximum);
// A number object whose value is exactly 0 or 1, or a boolean.
bool QSMediaBoolean(const QSJson *value);
// The truth of a value that passed QSMediaBoolean.
bool QSMediaFlag(const QSJson *value);

struct QSBuiltPlan {
  qs::platform::media::Composition composition;
  int schemaVersion = 0;        // 1 or 2
  double outputDurationMs = 0;  // "outputDurationTicks" / 90, or "outputDurationMs"
};

// The source a plan is built on: its file, what the media layer read of it and the metadata
// dictionary handed to the core.
struct QSPlanSource {
  QString path;
  qs::platform::media::SourceFacts facts;
  QSJson metadata;
};

// Builds the composition of a plan dictionary; nothing and the plan's error when a rule fails.
std::optional<QSBuiltPlan> QSBuildMediaPlan(const QSJson &plan, const QSPlanSource &source, QSError *error);
