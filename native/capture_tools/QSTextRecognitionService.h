// Text recognition: the PNG of a capture region becomes plain text, off the main thread, one
// recognition at a time on the process's one recognition queue; the answer comes back on the
// main thread. The engine sits behind QSTextRecognizer: Tesseract in the application, a
// scripted one in tests.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "native/app/controllers/QSHostTypes.h"

inline const QString kQSTextRecognitionDomain = QStringLiteral("dev.quobisnap.text-recognition");
inline constexpr qint64 kQSRecognitionMaxBytes = 33554432;
inline constexpr int kQSRecognitionMaxSide = 8192;
inline constexpr qint64 kQSRecognitionMaxPixels = 33554432;
inline constexpr qint64 kQSRecognitionMaxTextBytes = 131072;

QSError QSTextError(int code, const QString &message);

// The cancellation token of one recognition.
class QSTextRecognitionTask {
 public:
  virtual ~QSTextRecognitionTask() = default;
  virtual void cancel() = 0;
};

// The engine's view of a run in progress: whether it should stop.
class QSTextRecognitionOperation final : public QSTextRecognitionTask {
 public:
  void cancel() override;
  bool isCancelled() const;
  // Marks the engine run as installed; false (and nothing stored) once cancelled.
  bool installRequest();
  void finish();
  bool hasRequest() const;

 private:
  mutable std::recursive_mutex lock_;
  bool cancelled_ = false;
  bool request_ = false;
};

// One engine run's outcome: the observations' top strings in reading order, or an error
// (none at all means the engine failed without one).
struct QSRecognizerOutcome {
  std::vector<QString> lines;
  bool failed = false;
  std::optional<QSError> error;
};

class QSTextRecognizer {
 public:
  virtual ~QSTextRecognizer() = default;
  // Language tags the engine can read ("en-US", "zh-Hans", …), in its own order; empty when it
  // cannot tell.
  virtual QStringList supportedLanguages() = 0;
  // Runs on the recognition queue; languages empty means the engine's default. cancelled may
  // be polled at any time and should end the run early.
  virtual QSRecognizerOutcome recognize(const QImage &image, const QStringList &languages,
                                        const std::function<bool()> &cancelled) = 0;
};

// The recognition languages: the preferred list's supported entries in its order, then for
// each of the user's languages the supported ones of the same language code.
QStringList QSChooseRecognitionLanguages(const QStringList &supported, const QStringList &userLanguages);

class QSTextRecognizing {
 public:
  using Completion = std::function<void(std::optional<QString> text, std::optional<QSError> error)>;
  virtual ~QSTextRecognizing() = default;
  virtual std::shared_ptr<QSTextRecognitionTask> recognizePNGData(const QByteArray &png, Completion completion) = 0;
};

class QSTextRecognitionService final : public QSTextRecognizing {
 public:
  // The process's Tesseract engine unless another is given.
  explicit QSTextRecognitionService(std::shared_ptr<QSTextRecognizer> recognizer = nullptr);
  std::shared_ptr<QSTextRecognitionTask> recognizePNGData(const QByteArray &png, Completion completion) override;

  // The user's languages the language choice follows (QLocale::uiLanguages unless set).
  static void setUserLanguagesForTesting(std::optional<QStringList> languages);

 private:
  std::shared_ptr<QSTextRecognizer> recognizer_;
};

// The Tesseract engine: one engine process per recognition; languages are the installed data
// files mapped to tags.
std::shared_ptr<QSTextRecognizer> QSTesseractRecognizer();
// The engine program each recognition runs (quobi-text-engine beside this program, else on the
// PATH); empty when there is none.
QString QSTextEnginePath();
void QSSetTextEnginePathForTesting(const QString &path);
// The tag of a Tesseract data name ("eng" → "en-US", "chi_sim" → "zh-Hans"); null when unknown.
QString QSTesseractTag(const QString &dataName);
