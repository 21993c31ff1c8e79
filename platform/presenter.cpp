/*
 * Presenter records every alert and file panel it is asked for, then hands the request to virtual
 * hooks. QtPresenter implements them with QMessageBox and QFileDialog; ScriptedPresenter answers
 * from queues filled by tests. runAlert and runPanel block and return the answer. showAlert and
 * showPanel return at once and answer through a callback, which writes into the record at the
 * index saved when the request came in. A record holds −1 or nullopt until answered; queued tells
 * whether the answer came from a script queue.
 */
#include "platform/presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/window_levels.h"

namespace qs::platform {

namespace {

// With no buttons given, a single default title is used. Every count and index below goes through
// here, so an empty list behaves as one button.
QStringList buttonsOf(const AlertRequest &r) { return r.buttons.isEmpty() ? QStringList{QStringLiteral("好")} : r.buttons; }

}  // namespace

// Returns an index rather than a reference, because records added while a sheet is open may
// reallocate the vector.
size_t Presenter::recordAlert(const AlertRequest &request) {
  alerts_.push_back(AlertRecord{request.message, request.informative, buttonsOf(request), -1, false});
  return alerts_.size() - 1;
}

size_t Presenter::recordPanel(const PanelRequest &request) {
  panels_.push_back(PanelRecord{request.kind, request.prompt, request.proposedName, std::nullopt, false});
  return panels_.size() - 1;
}

int Presenter::runAlert(const AlertRequest &request) {
  size_t at = recordAlert(request);
  AlertAnswer a = modalAlert(request);
  alerts_[at].answer = a.index;
  alerts_[at].queued = a.queued;
  return a.index;
}

void Presenter::showAlert(const AlertRequest &request, std::function<void(int)> done) {
  size_t at = recordAlert(request);
  // The callback captures this, so the presenter must outlive any sheet still open.
  sheetAlert(request, [this, at, done = std::move(done)](AlertAnswer a) {
    alerts_[at].answer = a.index;
    alerts_[at].queued = a.queued;
    if (done) done(a.index);
  });
}

std::optional<QString> Presenter::runPanel(const PanelRequest &request) {
  size_t at = recordPanel(request);
  PanelAnswer a = modalPanel(request);
  panels_[at].answer = a.path;
  panels_[at].queued = a.queued;
  return a.path;
}

void Presenter::showPanel(const PanelRequest &request, std::function<void(std::optional<QString>)> done) {
  size_t at = recordPanel(request);
  sheetPanel(request, [this, at, done = std::move(done)](PanelAnswer a) {
    panels_[at].answer = a.path;
    panels_[at].queued = a.queued;
    if (done) done(a.path);
  });
}

// ---- Qt

namespace {

// Escape answers the last button, unless that one is destructive: then the first.
int escapeIndex(const AlertRequest &r) {
  int last = static_cast<int>(buttonsOf(r).size()) - 1;
  // For buttons [Delete, Cancel] with Delete destructive, Escape picks Cancel (index 1). If the
  // last button is the destructive one, Escape picks index 0. With one button, last is 0 and that
  // button is answered.
  return r.destructiveButton == last && last > 0 ? 0 : last;
}

QMessageBox *makeBox(const AlertRequest &r, std::vector<QAbstractButton *> &buttons) {
  auto *box = new QMessageBox(r.parent);
  box->setWindowTitle(QStringLiteral("Quobi Snap"));
  box->setText(r.message);
  box->setInformativeText(r.informative);
  box->setIcon(r.style == AlertRequest::Style::Critical  ? QMessageBox::Critical
               : r.style == AlertRequest::Style::Warning ? QMessageBox::Warning
                                                         : QMessageBox::Information);
  QStringList titles = buttonsOf(r);
  for (int i = 0; i < titles.size(); ++i) {
    // The first button accepts and the others reject; the destructive role overrides either.
    auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    if (i == r.destructiveButton) role = QMessageBox::DestructiveRole;
    buttons.push_back(box->addButton(titles[i], role));
  }
  // The first button is always the default, so Return answers index 0.
  box->setDefaultButton(static_cast<QPushButton *>(buttons.front()));
  box->setEscapeButton(buttons[static_cast<size_t>(escapeIndex(r))]);
  // Over a capture overlay an alert must come above it, whoever asked for it.
  QWidget *owner = r.parent ? r.parent : QApplication::activeWindow();
  if (owner) stackAbove(box, owner);
  return box;
}

int indexOf(QMessageBox *box, const std::vector<QAbstractButton *> &buttons, const AlertRequest &r) {
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box->clickedButton() == buttons[i]) return static_cast<int>(i);
  return escapeIndex(r);  // closed without a button
}

QFileDialog *makeDialog(const PanelRequest &r) {
  auto *dialog = new QFileDialog(r.parent, r.title, r.directory);
  dialog->setAcceptMode(r.kind == PanelRequest::Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Save accepts any name, while Open insists on an existing file.
  dialog->setFileMode(r.kind == PanelRequest::Kind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!r.nameFilters.isEmpty()) dialog->setNameFilters(r.nameFilters);
  // Prompt and proposed name are tested for null rather than empty, so an empty string still sets
  // an empty label or name.
  if (!r.prompt.isNull()) dialog->setLabelText(QFileDialog::Accept, r.prompt);
  if (!r.proposedName.isNull()) dialog->selectFile(r.proposedName);
  // A typed name gets the suffix before the dialog looks for an existing file to confirm.
  if (!r.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(r.defaultSuffix);
  if (QWidget *owner = r.parent ? r.parent : QApplication::activeWindow()) stackAbove(dialog, owner);
  return dialog;
}

}  // namespace

Presenter::AlertAnswer QtPresenter::modalAlert(const AlertRequest &request) {
  std::vector<QAbstractButton *> buttons;
  std::unique_ptr<QMessageBox> box(makeBox(request, buttons));
  // The box is made the active window before exec() so it takes keyboard focus; the unique_ptr
  // deletes it once exec() returns.
  QApplication::setActiveWindow(box.get());
  box->exec();
  return AlertAnswer{indexOf(box.get(), buttons, request), false};
}

void QtPresenter::sheetAlert(const AlertRequest &request, std::function<void(AlertAnswer)> done) {
  // The button list is shared with the completion lambda, which runs after this function has
  // returned.
  auto buttons = std::make_shared<std::vector<QAbstractButton *>>();
  QMessageBox *box = makeBox(request, *buttons);
  // With a parent the box blocks only that window; without one it blocks the whole application.
  box->setWindowModality(request.parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Using box as the connection's context ties the lambda's lifetime to the box, which deletes
  // itself when closed.
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, request, done = std::move(done)](int) {
    done(AlertAnswer{indexOf(box, *buttons, request), false});
  });
  box->open();
}

Presenter::PanelAnswer QtPresenter::modalPanel(const PanelRequest &request) {
  std::unique_ptr<QFileDialog> dialog(makeDialog(request));
  // A rejected dialog and an accepted one with no selection both answer nullopt.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return PanelAnswer{std::nullopt, false};
  return PanelAnswer{dialog->selectedFiles().front(), false};
}

void QtPresenter::sheetPanel(const PanelRequest &request, std::function<void(PanelAnswer)> done) {
  QFileDialog *dialog = makeDialog(request);
  dialog->setWindowModality(request.parent ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Reads the selection inside the finished handler, before the dialog deletes itself on close.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
      done(PanelAnswer{dialog->selectedFiles().front(), false});
    else
      done(PanelAnswer{std::nullopt, false});
  });
  dialog->open();
}

// ---- scripted

Presenter::AlertAnswer ScriptedPresenter::modalAlert(const AlertRequest &request) {
  // With nothing queued the answer is 0 and is marked as not scripted.
  if (alertAnswers_.empty()) return AlertAnswer{0, false};
  int index = alertAnswers_.front();
  alertAnswers_.pop_front();
  // A scripted index outside the buttons falls back to 0 but still counts as scripted.
  if (index < 0 || index >= buttonsOf(request).size()) index = 0;
  return AlertAnswer{index, true};
}

void ScriptedPresenter::sheetAlert(const AlertRequest &request, std::function<void(AlertAnswer)> done) {
  AlertAnswer answer = modalAlert(request);
  // The answer is taken from the queue now, in call order, and delivered on a later event loop
  // turn through qApp, as a real sheet would be.
  QTimer::singleShot(0, qApp, [answer, done = std::move(done)] { done(answer); });
}

Presenter::PanelAnswer ScriptedPresenter::modalPanel(const PanelRequest &) {
  if (panelAnswers_.empty()) return PanelAnswer{std::nullopt, false};
  QString path = panelAnswers_.front();
  panelAnswers_.pop_front();
  // A queued null path is a scripted cancel: no path, yet marked as queued.
  if (path.isNull()) return PanelAnswer{std::nullopt, true};
  return PanelAnswer{path, true};
}

void ScriptedPresenter::sheetPanel(const PanelRequest &request, std::function<void(PanelAnswer)> done) {
  PanelAnswer answer = modalPanel(request);
  // Like sheetAlert, the panel answer is taken at once and delivered on a later loop turn.
  QTimer::singleShot(0, qApp, [answer, done = std::move(done)] { done(answer); });
}

}  // namespace qs::platform
