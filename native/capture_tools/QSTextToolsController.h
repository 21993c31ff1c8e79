// The recognised-text windows ("截图文字"): one per editor (owner), a child window of the
// editor's window that recognises the capture's text, translates it and copies either text,
// and closes itself once the editor no longer shows what it was opened for (the lease).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "native/app/QSControllerFactory.h"
#include "native/capture_tools/QSTextRecognitionService.h"
#include "native/capture_tools/QSTranslationBridge.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QClipboard;
class QAccessibleEvent;

class QSTextResultWindowController final : public QObject {
  Q_OBJECT
 public:
  // Builds the window (not shown), asks for the languages and starts the lease timer. The
  // window is a child window of parentWindow when one is given.
  QSTextResultWindowController(const QByteArray &png, std::function<bool()> isCurrent, QWidget *parentWindow,
                               std::shared_ptr<QSTextRecognizing> recognizer = nullptr);
  ~QSTextResultWindowController() override;

  void recognizeAndTranslate(bool translate);
  // The controls' actions.
  void selectContent(int segment);
  void retry();
  void translate();
  void languageChanged();
  void cancelTask();
  void copyCurrent();
  bool validateLease();
  bool copyText(const QString &text, QClipboard *clipboard);
  void setStatus(const QString &text, bool error);
  void refreshButtons();
  void invalidateWork();
  void close();
  // Parent-closing, window-closing and user-edit hooks.
  void parentWillClose();
  void windowWillClose();
  void sourceTextChanged();

  std::function<void()> onClose;
  // Sees every accessibility event the windows send (Qt drops them before any handler while no
  // assistive technology is active, as in tests).
  static std::function<void(QAccessibleEvent *)> accessibilityEventsForTesting;

  QWidget *window() const { return window_; }
  QSTranslationBridge *translator() const { return translator_; }
  QPlainTextEdit *sourceText() const { return sourceText_; }
  QPlainTextEdit *resultText() const { return resultText_; }
  QComboBox *sourceLanguage() const { return sourceLanguage_; }
  QComboBox *targetLanguage() const { return targetLanguage_; }
  bool closed() const { return closed_; }
  bool recognizing() const { return recognizing_; }
  bool translating() const { return translating_; }
  quint64 generation() const { return generation_; }
  const QByteArray &png() const { return png_; }
  QSJson dumpJson() const;
  // Sets a pop-up to the item with that identifier; false when it has none.
  static bool selectLanguage(QComboBox *box, const QString &id);
  // A user edit of the source text (as typed).
  void editSourceText(const QString &text);
  bool pressButton(const QString &name);
  // Marks the target as the user's choice: it is kept from then on.
  void chooseTargetByUser() { targetChosen_ = true; }
  // The installed pairs: targets that have one move to the top of their menu, and both menus
  // name the pairs at their end.
  void showInstalledPairs(const std::vector<QSTranslationPair> &pairs);
  // Unless the user chose a target: when the selected one cannot be reached from the source
  // (the chosen one, else the language the source text is in), the first one that can.
  void chooseTarget();

 private:
  void build(QWidget *parentWindow);
  void setTextProgrammatically(QPlainTextEdit *view, const QString &text);
  int segment() const;

  QByteArray png_;
  std::function<bool()> isCurrent_;
  std::shared_ptr<QSTextRecognizing> recognizer_;
  std::shared_ptr<QSTextRecognitionTask> recognition_;
  QPointer<QWidget> window_;
  QPointer<QWidget> parent_;
  QSTranslationBridge *translator_ = nullptr;
  QPlainTextEdit *sourceText_ = nullptr;
  QPlainTextEdit *resultText_ = nullptr;
  QLabel *status_ = nullptr;
  bool statusError_ = false;
  QComboBox *sourceLanguage_ = nullptr;
  QComboBox *targetLanguage_ = nullptr;
  QPushButton *translateButton_ = nullptr;
  QPushButton *retryButton_ = nullptr;
  QPushButton *cancelButton_ = nullptr;
  QPushButton *copyButton_ = nullptr;
  QTabBar *contentSelector_ = nullptr;
  QStackedWidget *contentPages_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QTimer *leaseTimer_ = nullptr;
  quint64 generation_ = 0;
  bool closed_ = false;
  bool recognizing_ = false;
  bool translating_ = false;
  bool programmatic_ = false;
  bool targetChosen_ = false;
  std::vector<QSTranslationPair> pairs_;
};

class QSTextToolsController final : public QObject, public QSTextToolsControlling {
  Q_OBJECT
 public:
  // With a test driver: the "recognize" and "textWindow" steps and their dump keys.
  explicit QSTextToolsController(QSHostContext *context = nullptr);
  ~QSTextToolsController() override;

  void openPNGData(const QByteArray &png, const QString &owner, QWidget *parentWindow,
                   std::function<bool()> isCurrent, bool translate) override;
  void cancelForOwner(const QString &owner) override;
  void cancelAll() override;

  // Open windows, oldest first.
  std::vector<QSTextResultWindowController *> windows() const;
  QSTextResultWindowController *windowForOwner(const QString &owner) const;
  // The recognizer new windows use (tests give a scripted one).
  std::shared_ptr<QSTextRecognizing> recognizer;

 private:
  void installDriver(QSHostContext &context);

  struct Entry {
    QString owner;
    QSTextResultWindowController *controller;
  };
  std::vector<Entry> results_;
  struct Recognition {
    QString id;
    std::optional<QString> text;
    std::optional<QSError> error;
    int completions = 0;
  };
  std::vector<std::shared_ptr<Recognition>> recognitions_;
  std::vector<std::shared_ptr<QSTextRecognitionTask>> recognitionTasks_;
};
