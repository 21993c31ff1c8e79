/*
 * Checks a PNG's size and header on the caller's thread, then decodes and recognizes it on the
 * shared serial recognition queue and posts the text or an error to the main thread. The returned
 * operation is shared by the caller, the queued block and the delivery: the engine sees a cancel
 * through its polling callback, and at delivery a cancel replaces whatever result arrived.
 */
#include "native/capture_tools/QSTextRecognitionService.h"

#include <QLocale>

#include "native/capture_tools/QSSerialQueue.h"
#include "platform/images.h"

using namespace qs::platform;

namespace {

const QStringList &preferredLanguages() {
  static const QStringList list = {"zh-Hans", "en-US", "zh-Hant", "ja-JP", "ko-KR",
                                   "fr-FR",   "de-DE", "es-ES",   "pt-BR", "it-IT"};
  return list;
}

std::mutex &userLanguagesLock() {
  static std::mutex m;
  return m;
}
std::optional<QStringList> &userLanguagesOverride() {
  static std::optional<QStringList> v;
  return v;
}

QStringList userLanguages() {
  std::lock_guard<std::mutex> lock(userLanguagesLock());
  if (userLanguagesOverride()) return *userLanguagesOverride();
  return QLocale::system().uiLanguages();
}

QString languageCode(const QString &tag) {
  QString t = tag;
  // Reduces a tag to its lowercase language code: "zh_Hant_TW" becomes "zh" and "en-US" becomes
  // "en".
  t.replace(QLatin1Char('_'), QLatin1Char('-'));
  return t.section(QLatin1Char('-'), 0, 0).toLower();
}

// The process's one recognition queue, made on first use and kept for the process's life.
QSSerialQueue &recognitionQueue() {
  // Allocated and never deleted, so its destructor, which drains the queue and joins the thread,
  // never runs at exit.
  static QSSerialQueue *queue = new QSSerialQueue("dev.quobisnap.vision");
  return *queue;
}

struct Background {
  std::optional<QString> text;
  std::optional<QSError> error;
};

// The checks that need no engine: the size of the data and the PNG header. They run on the
// caller's thread, so a request that fails them is answered at once instead of waiting behind a
// recognition in progress.
std::optional<QSError> rejection(const QByteArray &data, bool tooLarge) {
  if (tooLarge || data.size() > kQSRecognitionMaxBytes)
    return QSTextError(2, QStringLiteral("截图文件超过 32 MB，请缩小选区后重试。"));
  // The header alone decides the size, before any pixel buffer exists.
  std::optional<ImageHeader> header = readImageHeader(data);
  if (!header || header->format != ImageFormat::Png || header->width == 0 || header->height == 0)
    return QSTextError(1, QStringLiteral("无法读取截图，请重新选择截图区域。"));
  ImageLimits limits{kQSRecognitionMaxSide, kQSRecognitionMaxPixels};
  if (!limits.accepts(header->width, header->height))
    return QSTextError(2, QStringLiteral("截图尺寸过大（最长边 8192 像素、最多约 3355 万像素），请缩小选区后重试。"));
  return std::nullopt;
}

Background runRecognition(QSTextRecognizer &recognizer, QSTextRecognitionOperation &op, const QByteArray &data) {
  if (op.isCancelled()) return {std::nullopt, QSTextError(3, QStringLiteral("已取消文字识别。"))};
  ImageLimits limits{kQSRecognitionMaxSide, kQSRecognitionMaxPixels};
  std::optional<QImage> image = decodeImage(data, limits);
  if (!image) return {std::nullopt, QSTextError(1, QStringLiteral("截图内容不完整，请重新截图。"))};
  // An empty result here is still answered as cancelled, because delivery checks the operation
  // before it reads the result.
  if (op.isCancelled()) return {};
  QStringList languages = QSChooseRecognitionLanguages(recognizer.supportedLanguages(), userLanguages());
  // installRequest fails only after a cancel, so no engine run starts once the task is cancelled.
  if (!op.installRequest()) return {};
  QSRecognizerOutcome outcome = recognizer.recognize(*image, languages, [&op] { return op.isCancelled(); });
  op.finish();
  if (outcome.error) return {std::nullopt, outcome.error};
  if (outcome.failed) return {std::nullopt, QSTextError(5, QStringLiteral("系统文字识别暂时不可用，请重试。"))};
  QStringList lines;
  qint64 total = 0;
  for (const QString &line : outcome.lines) {
    if (line.isEmpty()) continue;
    // Each kept line costs its UTF-8 bytes plus one for the newline. For lines "ab" and "c" that
    // is 3 + 2 = 5 bytes, checked against the 128 KB limit.
    total += line.toUtf8().size() + 1;
    if (total > kQSRecognitionMaxTextBytes)
      return {std::nullopt, QSTextError(4, QStringLiteral("识别内容超过 128 KB，请分区域识别。"))};
    lines.push_back(line);
  }
  return {lines.join(QLatin1Char('\n')), std::nullopt};
}

}  // namespace

QSError QSTextError(int code, const QString &message) { return QSError{kQSTextRecognitionDomain, code, message}; }

void QSTextRecognitionOperation::cancel() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  cancelled_ = true;
}

bool QSTextRecognitionOperation::isCancelled() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return cancelled_;
}

bool QSTextRecognitionOperation::installRequest() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (cancelled_) return false;
  request_ = true;
  return true;
}

void QSTextRecognitionOperation::finish() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  request_ = false;
}

bool QSTextRecognitionOperation::hasRequest() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return request_;
}

QStringList QSChooseRecognitionLanguages(const QStringList &supported, const QStringList &user) {
  QStringList chosen;
  // For example, supported {"de-DE", "en-US", "ru"} and user {"ru_RU"} give en-US and de-DE from
  // the preference order, then ru by its code; a tag already chosen is never added twice.
  for (const QString &tag : preferredLanguages())
    if (supported.contains(tag) && !chosen.contains(tag)) chosen.push_back(tag);
  for (const QString &preferred : user) {
    QString code = languageCode(preferred);
    for (const QString &tag : supported)
      if (languageCode(tag) == code && !chosen.contains(tag)) chosen.push_back(tag);
  }
  return chosen;
}

QSTextRecognitionService::QSTextRecognitionService(std::shared_ptr<QSTextRecognizer> recognizer)
    : recognizer_(recognizer ? std::move(recognizer) : QSTesseractRecognizer()) {}

void QSTextRecognitionService::setUserLanguagesForTesting(std::optional<QStringList> languages) {
  std::lock_guard<std::mutex> lock(userLanguagesLock());
  userLanguagesOverride() = std::move(languages);
}

std::shared_ptr<QSTextRecognitionTask> QSTextRecognitionService::recognizePNGData(const QByteArray &png,
                                                                                   Completion completion) {
  auto op = std::make_shared<QSTextRecognitionOperation>();
  bool tooLarge = png.size() > kQSRecognitionMaxBytes;
  auto deliver = [op](Background result, Completion completion) {
    QSPerformOnMain([op, result, completion = std::move(completion)] {
      // The cancel check runs on the main thread at delivery, so a cancel that lands after the
      // engine has finished still yields the cancelled error and drops the text.
      if (op->isCancelled()) {
        completion(std::nullopt, QSTextError(3, QStringLiteral("已取消文字识别。")));
        return;
      }
      completion(result.text, result.error);
    });
  };
  // Refusals also go through the main-thread post, so completion never runs inside this call.
  if (std::optional<QSError> refused = rejection(png, tooLarge)) {
    deliver({std::nullopt, refused}, std::move(completion));
    return op;
  }
  QSSerialQueue &queue = recognitionQueue();
  // A copy of its own, so the caller may change its buffer at once; oversized data is never copied.
  QByteArray copy(png.constData(), png.size());
  // Captured by shared pointer, which keeps the engine alive even if the service goes away before
  // the block runs.
  std::shared_ptr<QSTextRecognizer> recognizer = recognizer_;
  queue.async([op, copy, recognizer, deliver, completion = std::move(completion)]() mutable {
    Background result = runRecognition(*recognizer, *op, copy);
    // Frees the PNG copy before the answer is posted, rather than when the block is destroyed.
    copy = QByteArray();
    deliver(std::move(result), std::move(completion));
  });
  return op;
}
