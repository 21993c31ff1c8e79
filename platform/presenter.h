// Alerts and file panels. The application shows them with Qt's dialogs; a test identity that
// runs a script answers them from queued answers at once, so nothing modal ever waits for a
// person. Every alert and panel shown is recorded with its answer.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qs::platform {

struct AlertRequest {
  enum class Style { Informational, Warning, Critical };
  QString message;
  QString informative;
  QStringList buttons;  // first is the default; at least one ("好" when empty)
  Style style = Style::Warning;
  int destructiveButton = -1;  // drawn as destructive when set
  QWidget *parent = nullptr;   // a sheet on this window; application-modal when null
};

struct PanelRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  QString title;
  QString prompt;        // the confirm button's text; null for the default
  QString proposedName;  // save panels; null when none
  QString directory;     // where the panel starts; null for the default
  QStringList nameFilters;  // Qt filters such as "图片 (*.png *.jpg)"
  QString defaultSuffix;    // save panels: added to a name typed without it, e.g. ".png"
  QWidget *parent = nullptr;
};

struct AlertRecord {
  QString message;
  QString informative;
  QStringList buttons;
  int answer = -1;  // -1 until answered
  bool queued = false;
};

struct PanelRecord {
  PanelRequest::Kind kind;
  QString prompt;
  QString proposedName;
  std::optional<QString> answer;
  bool queued = false;
};

class Presenter {
 public:
  virtual ~Presenter() = default;

  // Application-modal: answers the index of the chosen button.
  int runAlert(const AlertRequest &request);
  // Sheet-style: done runs on a later turn of the main loop with the chosen index.
  void showAlert(const AlertRequest &request, std::function<void(int)> done);
  // The chosen path, or nothing when cancelled.
  std::optional<QString> runPanel(const PanelRequest &request);
  void showPanel(const PanelRequest &request, std::function<void(std::optional<QString>)> done);

  const std::vector<AlertRecord> &alerts() const { return alerts_; }
  const std::vector<PanelRecord> &panels() const { return panels_; }

 protected:
  struct AlertAnswer {
    int index;
    bool queued;
  };
  struct PanelAnswer {
    std::optional<QString> path;
    bool queued;
  };
  virtual AlertAnswer modalAlert(const AlertRequest &request) = 0;
  virtual void sheetAlert(const AlertRequest &request, std::function<void(AlertAnswer)> done) = 0;
  virtual PanelAnswer modalPanel(const PanelRequest &request) = 0;
  virtual void sheetPanel(const PanelRequest &request, std::function<void(PanelAnswer)> done) = 0;

 private:
  size_t recordAlert(const AlertRequest &request);
  size_t recordPanel(const PanelRequest &request);
  std::vector<AlertRecord> alerts_;
  std::vector<PanelRecord> panels_;
};

// Qt's message boxes and file dialogs.
class QtPresenter final : public Presenter {
 protected:
  AlertAnswer modalAlert(const AlertRequest &request) override;
  void sheetAlert(const AlertRequest &request, std::function<void(AlertAnswer)> done) override;
  PanelAnswer modalPanel(const PanelRequest &request) override;
  void sheetPanel(const PanelRequest &request, std::function<void(PanelAnswer)> done) override;
};

// Answers from queues, first in first out: an alert with no answer queued takes button 0, a
// panel with none is cancelled. An index outside the alert's buttons answers button 0.
class ScriptedPresenter final : public Presenter {
 public:
  void queueAlertAnswer(int index) { alertAnswers_.push_back(index); }
  // A null path queues a cancel.
  void queuePanelAnswer(const QString &path) { panelAnswers_.push_back(path); }

 protected:
  AlertAnswer modalAlert(const AlertRequest &request) override;
  void sheetAlert(const AlertRequest &request, std::function<void(AlertAnswer)> done) override;
  PanelAnswer modalPanel(const PanelRequest &request) override;
  void sheetPanel(const PanelRequest &request, std::function<void(PanelAnswer)> done) override;

 private:
  std::deque<int> alertAnswers_;
  std::deque<QString> panelAnswers_;
};

}  // namespace qs::platform
