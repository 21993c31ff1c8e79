// The small window that shows a plug-in's text result beside its capture: a line naming the
// plug-in, the text read-only in a fixed-pitch view, and a copy button. The text reaches the
// clipboard only when the user asks.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QClipboard;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// A label in the secondary text colour at the given point size: the plug-in windows' notes.
QLabel *QSSecondaryLabel(const QString &text, int pointSize, QWidget *parent);

class QSPluginResultController final : public QObject {
  Q_OBJECT
 public:
  // result: "title" and "text". The window is built but not shown.
  QSPluginResultController(const QString &title, const QString &text, const QString &pluginName);
  ~QSPluginResultController() override;

  // Attaches the window above the capture window, at its stays-on-top level.
  void attachTo(QWidget *captureWindow);
  void show();
  void close();
  // The button's action: the application's clipboard.
  void copyText();
  bool copyToClipboard(QClipboard *clipboard);

  QWidget *window() const { return window_; }
  const QString &text() const { return text_; }
  QString title() const;
  QString header() const;
  QString feedback() const;
  QString copyButtonTitle() const;
  QSize minimumSize() const;
  bool isOpen() const { return open_; }

  // Runs once, when the window closes (by the user, by close() or with its capture window).
  std::function<void()> onClose;

 private:
  friend class QSPluginResultWindow;
  void windowWillClose();

  QPointer<QWidget> window_;
  QLabel *header_ = nullptr;
  QPlainTextEdit *textView_ = nullptr;
  QPushButton *copy_ = nullptr;
  QLabel *feedback_ = nullptr;
  QString text_;
  bool open_ = true;
};
