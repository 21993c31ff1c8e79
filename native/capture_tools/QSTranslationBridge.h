// On-device translation for the recognised-text window through Apertium: one
// `apertium -u -f txt <mode>` process per request, the text on its standard input. The bridge
// is a 1×1 widget that lives in the window; it translates only while it is shown there. The
// languages are those of the installed modes.
#pragma once

#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "native/app/controllers/QSHostTypes.h"

inline const QString kQSTranslationDomain = QStringLiteral("dev.quobisnap.translation");
inline constexpr qint64 kQSTranslationMaxBytes = 131072;

struct QSTranslationLanguage {
  QString id;
  QString name;
};

// Where translations come from: the program and its installed pair modes ("eng-spa").
struct QSTranslationBackend {
  QString program;    // empty: no translator installed
  QStringList modes;  // in the installed order
  QStringList arguments(const QString &mode) const {
    return {QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("txt"), mode};
  }
};

// Apertium as installed on this system.
QSTranslationBackend QSApertiumBackend();
// The tag of an Apertium language code ("spa" → "es", "eng_US" → "en-US"); null when unknown.
QString QSApertiumTag(const QString &code);
// An installed pair: source and target tags ("en" → "es").
struct QSTranslationPair {
  QString source;
  QString target;
};
std::vector<QSTranslationPair> QSTranslationPairs(const QSTranslationBackend &backend);
// Whether a pair's end is the language asked for: the same tag, or the same language when one
// side names no region or script ("en" and "en-US").
bool QSSameLanguage(const QString &pairEnd, const QString &asked);
// The language a text is written in, as a tag ("en", "es", "zh-Hans"), from the text itself;
// null when it cannot be told reliably.
QString QSDetectLanguage(const QString &text);
// The name a language is shown with: the window's own names for Chinese and English, else the
// language's name in itself.
QString QSTranslationLanguageName(const QString &id);
// The language list of a backend: each mode's two ends once, with names, in display order.
std::vector<QSTranslationLanguage> QSTranslationLanguages(const QSTranslationBackend &backend);

class QSTextTranslating {
 public:
  using Completion = std::function<void(std::optional<QString> text, std::optional<QString> sourceLanguage,
                                        std::optional<QSError> error)>;
  virtual ~QSTextTranslating() = default;
  // source null: detect it.
  virtual void translateText(const QString &text, const QString &source, const QString &target,
                             Completion completion) = 0;
  virtual void cancel() = 0;
};

class QSTranslationBridge final : public QWidget, public QSTextTranslating {
  Q_OBJECT
 public:
  explicit QSTranslationBridge(QWidget *parent = nullptr);
  ~QSTranslationBridge() override;

  void translateText(const QString &text, const QString &source, const QString &target,
                     Completion completion) override;
  void cancel() override;

  // The languages, later on the main thread.
  static void supportedLanguagesWithCompletion(std::function<void(std::vector<QSTranslationLanguage>)> completion);
  // Replaces the installed Apertium for every bridge (tests); nothing restores it.
  static void setBackendForTesting(std::optional<QSTranslationBackend> backend);
  static QSTranslationBackend backend();

 protected:
  void hideEvent(QHideEvent *event) override;

 private:
  void finish(quint64 generation, std::optional<QString> text, std::optional<QString> source,
              std::optional<QSError> error);

  quint64 generation_ = 0;
  quint64 current_ = 0;  // 0: no request
  Completion completion_;
  QPointer<QProcess> process_;
};

QSError QSTranslationError(int code, const QString &message);
