// The settings window itself: a titled, closable window of fixed size that tells its
// controller when it closes.
#pragma once

#include <QMainWindow>
#include <functional>

class QSPreferencesWindow final : public QMainWindow {
  Q_OBJECT
 public:
  explicit QSPreferencesWindow(QWidget *parent = nullptr);

  // Runs when the window closes (its close button, or close()), before it disappears.
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent *event) override;
};
