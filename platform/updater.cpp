/*
 * AnnouncingUpdater keeps one clock timer for background checks, set from a stored on/off setting
 * and the time of the last check, and runs each cycle by asking its delegate for permission;
 * onPropertiesChanged reports each change of state, and ScriptedUpdater only records settings for
 * tests.
 */
#include "platform/updater.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "platform/clock.h"
#include "platform/defaults_suite.h"

namespace qs::platform {

const QString AnnouncingUpdater::kAutomaticChecksKey = QStringLiteral("updates.automaticChecks");
const QString AnnouncingUpdater::kLastCheckKey = QStringLiteral("updates.lastCheckTime");

AnnouncingUpdater::AnnouncingUpdater(UpdaterDelegate &delegate, DefaultsSuite &defaults, Clock &clock)
    : delegate_(delegate), defaults_(defaults), clock_(clock) {}

AnnouncingUpdater::~AnnouncingUpdater() { clock_.cancel(timer_); }

bool AnnouncingUpdater::start(Error *) {
  started_ = true;
  schedule();
  changed();
  return true;
}

bool AnnouncingUpdater::automaticallyChecksForUpdates() const {
  // Off until the user turns it on: the updater never asks for permission itself.
  return defaults_.boolValue(kAutomaticChecksKey).value_or(false);
}

void AnnouncingUpdater::setAutomaticallyChecksForUpdates(bool on) {
  defaults_.set(kAutomaticChecksKey, Json(on));
  schedule();
  changed();
}

void AnnouncingUpdater::changed() {
  if (onPropertiesChanged) onPropertiesChanged();
}

void AnnouncingUpdater::schedule() {
  clock_.cancel(timer_);
  timer_ = 0;
  if (!started_ || !automaticallyChecksForUpdates()) return;
  double now = static_cast<double>(clock_.wallTime().toSecsSinceEpoch());
  std::optional<Json> stored = defaults_.value(kLastCheckKey);
  double lastCheck = stored && stored->is_number() ? stored->as_number() : 0;
  // The next check falls due kCheckInterval after the last one but never sooner than
  // kEarliestScheduledCheck; with no stored time the last check counts as 0, so the earliest delay
  // is taken.
  double delay = std::max(kEarliestScheduledCheck, lastCheck + kCheckInterval - now);
  timer_ = clock_.after(delay, this, [this] {
    timer_ = 0;
    // A timer that fires during a cycle, or after checks were turned off, reschedules instead of
    // starting a second cycle.
    if (automaticallyChecksForUpdates() && !session_)
      checkForUpdatesInBackground();
    else
      schedule();
  });
}

void AnnouncingUpdater::beginCycle(UpdateCheckKind kind) {
  if (!started_ || session_) return;
  session_ = true;
  changed();
  // The cycle runs on a later turn of the event loop, so observers see session_ set first, and a
  // second call made in the meantime is ignored.
  QTimer::singleShot(0, this, [this, kind] { runCycle(kind); });
}

void AnnouncingUpdater::runCycle(UpdateCheckKind kind) {
  QPointer<AnnouncingUpdater> self(this);
  Error refusal;
  std::optional<Error> outcome;
  if (!delegate_.mayPerformCheck(kind, &refusal)) {
    outcome = refusal;
  } else {
    // The approved check would read this feed; this updater installs nothing, so the cycle
    // ends here and the release stays announced by its page alone.
    (void)delegate_.feedURL();
  }
  // A delegate call may destroy this updater; a null self then stops any further use of its
  // members.
  if (!self) return;
  // The check time is stored even after a refusal, so the next scheduled check comes a full
  // interval later.
  defaults_.set(kLastCheckKey, Json(static_cast<double>(clock_.wallTime().toSecsSinceEpoch())), false);
  session_ = false;
  delegate_.didFinishUpdateCycle(kind, outcome);
  if (!self) return;
  schedule();
  changed();
}

// ---- ScriptedUpdater

bool ScriptedUpdater::start(Error *error) {
  ++starts;
  if (startError) {
    if (error) *error = *startError;
    return false;
  }
  return true;
}

void ScriptedUpdater::setAutomaticallyChecksForUpdates(bool on) {
  automatic_ = on;
  changed();
}

void ScriptedUpdater::setCanCheck(bool can) {
  canCheck_ = can;
  changed();
}

void ScriptedUpdater::setSession(bool session) {
  session_ = session;
  changed();
}

void ScriptedUpdater::changed() {
  if (onPropertiesChanged) onPropertiesChanged();
}

}  // namespace qs::platform
