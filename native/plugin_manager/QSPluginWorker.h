// One plug-in call through the worker launcher, run and polled on a thread of its own (every
// 10 ms); the completion comes back on the main loop, exactly once.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "native/app/controllers/QSHostTypes.h"

inline const QString kQSPluginWorkerErrorDomain = QStringLiteral("dev.quobisnap.plugin-worker");

struct QSPluginWorkerLimits {
  uint64_t largestModule = 4194304;
  uint64_t largestInput = 65536;
  uint64_t outputLimit = 262144;
  uint64_t diagnosticCap = 16384;
  double hostTimeLimit = 5.0;  // seconds
  uint64_t fuel = 50000000;
  uint32_t guestTimeLimitMs = 1000;
  uint32_t memoryPages = 1024;
};

QSPluginWorkerLimits QSPluginWorkerDefaultLimits();

// A failed worker's diagnostic text: UTF-8 cut to 1,024 UTF-16 units without splitting a
// surrogate pair; empty when the bytes are not UTF-8.
QString QSPluginWorkerDiagnostic(const QByteArray &bytes);

class QSPluginWorker final : public std::enable_shared_from_this<QSPluginWorker> {
 public:
  using Completion = std::function<void(std::optional<QByteArray> output, std::optional<QSError> error)>;

  static std::shared_ptr<QSPluginWorker> start(const QString &executablePath, QByteArray wasm, QByteArray input,
                                               QSPluginWorkerLimits limits, Completion completion);
  ~QSPluginWorker();

  void cancel();
  bool isRunning() const { return running_; }
  bool isFinished() const { return finished_; }

 private:
  QSPluginWorker() = default;
  void run(std::shared_ptr<QSPluginWorker> self, QString executablePath, QByteArray wasm, QByteArray input,
           QSPluginWorkerLimits limits);
  void finish(std::optional<QByteArray> output, std::optional<QSError> error);

  std::atomic<bool> running_{true}, finished_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelRequested_ = false;
  Completion completion_;
  std::thread thread_;
};
