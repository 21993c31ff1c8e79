// The test driver of the real program (test identities only): runs the script that
// QUOBISNAP_UI_SCRIPT names, one step at a time on the main loop, and writes the dump. Features
// add their steps and dump keys through addStep and addDumpKey; a key once added is never
// removed.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/json.h"

namespace qs::platform {
struct Platform;
class ScriptedPresenter;
}  // namespace qs::platform

class QSTestDriver;

// One running step, handed to its handler. Copyable; finishing or failing a second time does
// nothing, so a handler may finish from a timer or a completion.
class QSStep {
 public:
  int index() const { return state_->index; }
  const qs::platform::Json &step() const { return state_->step; }      // the step object as given
  const qs::platform::Json &argument() const { return state_->argument; }  // the step key's value
  // A companion member beside the step key ("timeout", "width", …); null when absent.
  qs::platform::Json companion(std::u16string_view key) const;
  void finish() const;
  // Records {"index", "step", "error"} in scriptErrors and finishes the step.
  void fail(const QString &error) const;
  bool finished() const { return state_->done; }

 private:
  friend class QSTestDriver;
  struct State {
    QPointer<QSTestDriver> driver;
    int index;
    qs::platform::Json step;
    qs::platform::Json argument;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

class QSTestDriver : public QObject {
  Q_OBJECT
 public:
  using StepHandler = std::function<void(const QSStep &)>;
  using DumpKey = std::function<qs::platform::Json()>;

  QSTestDriver(qs::platform::Platform &platform, qs::platform::ScriptedPresenter &presenter, QObject *parent = nullptr);

  // Reads a script; an unreadable file or one that is not an array is logged and answers
  // nothing: no step runs and the application runs as it would without a script.
  static std::optional<qs::platform::Json> readScript(const QString &path);
  void setSteps(qs::platform::Json steps);

  void addStep(const QString &name, StepHandler handler);
  // The handler a step has now (empty when none): a step that serves several owners, such as
  // "editorClose" for image and video editors, hands the step on when it has nothing to act on.
  StepHandler step(const QString &name) const { return handlers_.value(name); }
  void addDumpKey(const QString &name, DumpKey key);
  // A key of the settings suite that a store owns: setDefault also runs this, as the store's
  // own write would (its change notification).
  void addDefaultsKeyHook(const QString &key, std::function<void()> hook);
  void runDefaultsKeyHook(const QString &key) const;

  // Runs the first step on a later loop turn.
  void start();
  bool running() const { return running_; }

  qs::platform::Json dump() const;
  bool writeDump(const QString &path, QString *error) const;

  // Waits on the main loop, testing condition every interval, then finishes the step, or fails
  // it with "timeout" (or with what timeoutError says then, such as the last value seen).
  void waitUntil(const QSStep &step, std::function<bool()> condition, double timeoutSeconds, double interval = 0.05,
                 std::function<QString()> timeoutError = {});

  // The value at a dot-separated path of dump keys and array indices ("editors.0.overlay");
  // nullopt when the path leads nowhere. Only the path's first key is evaluated.
  std::optional<qs::platform::Json> dumpValue(const QString &path) const;

  qs::platform::Platform &platform() const { return platform_; }
  qs::platform::ScriptedPresenter &presenter() const { return presenter_; }
  void recordError(int index, const qs::platform::Json &step, const QString &error);
  const std::vector<QString> &knownStepNames() const;

 private:
  void registerCoreSteps();
  void registerCoreDumpKeys();
  void runNext();
  void stepFinished(int index);

  qs::platform::Platform &platform_;
  qs::platform::ScriptedPresenter &presenter_;
  qs::platform::Json steps_ = qs::platform::Json(qs::platform::JsonArray());
  size_t next_ = 0;
  bool running_ = false;
  QHash<QString, StepHandler> handlers_;
  std::map<QString, DumpKey> dumpKeys_;
  QHash<QString, std::function<void()>> defaultsHooks_;
  qs::platform::JsonArray scriptErrors_;
  friend class QSStep;
};

// The step table of the contract, for "not available" answers to steps of features that have
// not landed.
const std::vector<QString> &QSKnownDriverSteps();
