/*
 * Runs one plug-in module in a separate worker process through the launcher library. start moves
 * the inputs onto a new thread. That thread validates the limits, starts the process, polls it
 * every 10 ms while watching for cancel(), maps the final state to output or a QSError, and closes
 * the process. finish delivers the result once, by queuing the completion onto the application's
 * main thread. The thread holds a shared_ptr to the worker for the whole run, so callers may drop
 * the handle that start returns.
 */
#include "native/plugin_manager/QSPluginWorker.h"

#include <string.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <chrono>
#include <cmath>

#include <quobi/plugin_native.h>

namespace {

QSError workerError(int code, const QString &text) { return QSError{kQSPluginWorkerErrorDomain, code, text}; }

}  // namespace

QSPluginWorkerLimits QSPluginWorkerDefaultLimits() { return QSPluginWorkerLimits{}; }

// Any invalid UTF-8 yields an empty string, which run treats as having no diagnostic. Longer text
// keeps 1,024 UTF-16 units, or 1,023 when index 1,023 is a high surrogate: a pair at indices
// 1,023–1,024 is dropped.
QString QSPluginWorkerDiagnostic(const QByteArray &bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return QString();
  if (text.size() > 1024) {
    qsizetype cut = 1024;
    // A pair is kept whole or dropped whole.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text.truncate(cut);
  }
  return text;
}

std::shared_ptr<QSPluginWorker> QSPluginWorker::start(const QString &executablePath, QByteArray wasm, QByteArray input,
                                                      QSPluginWorkerLimits limits, Completion completion) {
  std::shared_ptr<QSPluginWorker> worker(new QSPluginWorker());
  worker->completion_ = std::move(completion);
  // The thread holds the worker until it has finished: the caller need not keep it.
  worker->thread_ = std::thread(&QSPluginWorker::run, worker.get(), worker, executablePath, std::move(wasm),
                                std::move(input), limits);
  return worker;
}

// Any owner other than the thread that drops the last reference waits here for the run to end.
QSPluginWorker::~QSPluginWorker() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the last reference went with the thread's own end
  else
    thread_.join();
}

// Only raises the flag and wakes the poller; the polling thread sends the launcher's cancel, at
// most once, on its next wake.
void QSPluginWorker::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelRequested_ = true;
  wake_.notify_all();
}

void QSPluginWorker::run(std::shared_ptr<QSPluginWorker> self, QString executablePath, QByteArray wasm,
                         QByteArray input, QSPluginWorkerLimits limits) {
  QByteArray path = QFile::encodeName(executablePath);
  PluginWireRequest request{};
  request.module_size = static_cast<uint64_t>(wasm.size());
  request.input_size = static_cast<uint64_t>(input.size());
  request.output_limit = limits.outputLimit;
  request.fuel = limits.fuel;
  request.timeout_ms = limits.guestTimeLimitMs;
  request.max_pages = limits.memoryPages;
  // Limits are checked before anything starts. The module must be 1 to 4,194,304 bytes, the input
  // 1 to 65,536 and the diagnostic cap 1 to 16,384. The host time must be finite and in (0, 30]
  // seconds. The actual sizes must fit their limits, and the launcher's own request check must
  // pass. Any failure gives code 1.
  bool valid = !executablePath.isEmpty() && QDir::isAbsolutePath(executablePath) && !path.isEmpty() &&
               limits.largestModule >= 1 && limits.largestModule <= 4194304 && limits.largestInput >= 1 &&
               limits.largestInput <= 65536 && limits.diagnosticCap >= 1 && limits.diagnosticCap <= 16384 &&
               std::isfinite(limits.hostTimeLimit) && limits.hostTimeLimit > 0 && limits.hostTimeLimit <= 30 &&
               request.module_size <= limits.largestModule && request.input_size <= limits.largestInput &&
               qs_plugin_wire_request_valid(&request);
  if (!valid) return finish(std::nullopt, workerError(1, QStringLiteral("插件请求或执行限额无效。")));

  PluginProcessOptions options{};
  options.worker_path = path.constData();
  options.module_bytes = reinterpret_cast<const uint8_t *>(wasm.constData());
  options.input_bytes = reinterpret_cast<const uint8_t *>(input.constData());
  options.wire_request = request;
  options.stderr_limit = limits.diagnosticCap;
  // Seconds become whole milliseconds, rounded up: 5.0 gives 5000 and 0.0004 gives 1.
  options.deadline_ms = static_cast<uint32_t>(std::ceil(limits.hostTimeLimit * 1000.0));
  QSPluginProcess *process = qs_plugin_process_start(&options);
  if (!process) return finish(std::nullopt, workerError(2, QStringLiteral("无法创建插件工作进程。")));

  PluginProcessResult result{};
  uint32_t state;
  bool cancelSent = false;
  // The wait ends early only for a cancel not yet sent. The mutex is released before the launcher
  // call so cancel() is not held up. After sending, each round waits the full 10 ms.
  while ((state = qs_plugin_process_poll(process, &result)) == QS_PLUGIN_PROCESS_RUNNING) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(10), [this, cancelSent] { return cancelRequested_ && !cancelSent; });
    if (cancelRequested_ && !cancelSent) {
      cancelSent = true;
      lock.unlock();
      qs_plugin_process_cancel(process);
    }
  }
  std::optional<QByteArray> output;
  std::optional<QSError> error;
  // Error codes: 1 invalid request, 2 not started, 3 timed out, 4 cancelled, 5 over limit, 6
  // failed (with a diagnostic when one decodes), 7 pipe failure or an unknown state.
  switch (state) {
    case QS_PLUGIN_PROCESS_SUCCEEDED:
      // The output is copied into an owned QByteArray here, before the process is closed; closing
      // is retried every 10 ms until it succeeds.
      output = QByteArray(reinterpret_cast<const char *>(result.output), static_cast<qsizetype>(result.output_size));
      break;
    case QS_PLUGIN_PROCESS_CANCELLED:
      error = workerError(4, QStringLiteral("插件执行已取消。"));
      break;
    case QS_PLUGIN_PROCESS_TIMED_OUT:
      error = workerError(3, QStringLiteral("插件执行超时，已停止工作进程。"));
      break;
    case QS_PLUGIN_PROCESS_NOT_STARTED:
      error = workerError(2, result.error_number ? QString::fromLocal8Bit(strerror(result.error_number))
                                                 : QStringLiteral("无法启动插件工作进程。"));
      break;
    case QS_PLUGIN_PROCESS_SYSTEM_ERROR:
      error = workerError(7, QStringLiteral("插件通信管道读取或写入失败。"));
      break;
    case QS_PLUGIN_PROCESS_OVER_LIMIT:
      error = workerError(5, QStringLiteral("插件输出或诊断输出超过上限。"));
      break;
    case QS_PLUGIN_PROCESS_FAILED: {
      QString diagnostic = QSPluginWorkerDiagnostic(
          QByteArray(reinterpret_cast<const char *>(result.diagnostics), static_cast<qsizetype>(result.diagnostics_size)));
      error = workerError(6, diagnostic.isEmpty() ? QStringLiteral("插件工作进程执行失败。") : diagnostic);
      break;
    }
    default:
      error = workerError(7, QStringLiteral("插件工作进程返回了无效状态。"));
  }
  while (!qs_plugin_process_close(process)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  finish(std::move(output), std::move(error));
  (void)self;
}

void QSPluginWorker::finish(std::optional<QByteArray> output, std::optional<QSError> error) {
  // exchange makes finish single-shot: only the first call delivers anything.
  if (finished_.exchange(true)) return;
  running_ = false;
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  // With no application object the completion is dropped and never runs. Otherwise it is queued to
  // the application object, so it runs on the main thread's event loop even though finish runs on
  // the worker thread.
  if (!completion || !QCoreApplication::instance()) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [completion = std::move(completion), output = std::move(output), error = std::move(error)] {
        completion(output, error);
      },
      Qt::QueuedConnection);
}
