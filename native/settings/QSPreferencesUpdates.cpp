// The "更新" page: it shows the update controller's state and drives it, and moves the
// installation to the trash after a confirmation. It keeps no update logic of its own and
// re-reads the controller whenever that posts its change notification.
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "native/settings/QSPreferencesController.h"
#include "native/settings/QSPreferencesLayout.h"
#include "native/settings/QSPreferencesWindow.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"

using namespace qs::platform;

namespace {

// The status text is measured at this width, and the resulting box height is kept between the two
// limits.
constexpr int kStatusWidth = 472;
constexpr int kStatusMinHeight = 34;
constexpr int kStatusMaxHeight = 100;

// The status box's height: the text laid out at the page's width, plus its insets.
int statusHeightFor(const QString &text) {
  QFontMetrics metrics(QSSystemFont(13));
  // The 1 << 20 height only gives the measurement room to wrap. A text 16 high gives 16 + 12 = 28,
  // raised to the 34 minimum; anything over 88 high is capped at 100, where the box scrolls.
  QRect bounds = metrics.boundingRect(QRect(0, 0, kStatusWidth, 1 << 20), Qt::TextWordWrap, text);
  int height = static_cast<int>(std::ceil(bounds.height())) + 12;
  return std::clamp(height, kStatusMinHeight, kStatusMaxHeight);
}

}  // namespace

void QSPreferencesController::setUpdateController(QSUpdateControlling *controller) {
  // Passing the current controller again does nothing; otherwise the old observation is dropped
  // first, so only the current controller's kUpdateStateDidChange refreshes the page.
  if (controller == updates_) return;
  context_.platform.notifications.remove(updateObservation_);
  updateObservation_ = 0;
  updates_ = controller;
  if (controller)
    updateObservation_ = context_.platform.notifications.observe(notifications::kUpdateStateDidChange, controller, this,
                                                                 [this](const Notification &) { updateStateChanged(); });
  refreshUpdatePage();
}

void QSPreferencesController::updateStateChanged() { refreshUpdatePage(); }

QWidget *QSPreferencesController::updatesPage() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("updatesPage"));
  QVBoxLayout *column = QSPinnedStack(page, 14);

  // A 44-point icon pixmap is centred in a 48-point square.
  column->addLayout(QSTitleRow(
      QSSymbolIcon(QStringLiteral("system-software-update"), QStyle::SP_BrowserReload).pixmap(44, 44), 48,
      QStringLiteral("软件更新"), QStringLiteral("软件更新"), QStringLiteral("当前版本  ") + releaseVersionText(), 14, 5));
  // On top of the column's 14-point spacing, 4 more gives an 18-point gap.
  column->addSpacing(18 - 14);

  auto *block = new QVBoxLayout;
  block->setSpacing(8);
  auto *status = new QTextEdit;
  status->setObjectName(QStringLiteral("updateStatus"));
  status->setReadOnly(true);
  status->setAcceptRichText(false);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  status->setFocusPolicy(Qt::ClickFocus);
  status->setFrameShape(QFrame::NoFrame);
  status->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  status->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  status->viewport()->setAutoFillBackground(false);
  status->setAutoFillBackground(false);
  status->setFont(QSSystemFont(13));
  status->document()->setDocumentMargin(4);
  status->setAccessibleName(QStringLiteral("更新状态"));
  // Starts at the last measured height, so a rebuilt page opens at the size refreshUpdatePage
  // computed last.
  status->setFixedHeight(updateStatusHeight_);
  updateStatus_ = status;
  block->addWidget(status);

  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto *check = new QPushButton(QStringLiteral("检查更新"));
  check->setObjectName(QStringLiteral("checkUpdatesButton"));
  connect(check, &QPushButton::clicked, this, [this] {
    if (updates_) updates_->checkForUpdates();
  });
  checkUpdatesButton_ = check;
  auto *spinner = new QSSpinner;
  spinner->setObjectName(QStringLiteral("updateProgress"));
  updateProgress_ = spinner;
  auto *cancel = new QPushButton(QStringLiteral("取消检查"));
  cancel->setObjectName(QStringLiteral("cancelUpdatesButton"));
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (updates_) updates_->cancelCheck();
  });
  cancelUpdatesButton_ = cancel;
  auto *releasePage = new QPushButton(QStringLiteral("打开发布页面"));
  releasePage->setObjectName(QStringLiteral("releasePageButton"));
  connect(releasePage, &QPushButton::clicked, this, [this] {
    if (updates_) updates_->openReleasePage();
  });
  releasePageButton_ = releasePage;
  for (QWidget *w : {static_cast<QWidget *>(check), static_cast<QWidget *>(spinner), static_cast<QWidget *>(cancel),
                     static_cast<QWidget *>(releasePage)})
    buttons->addWidget(w, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  block->addLayout(buttons);
  column->addLayout(block);
  // 6 more on top of the 14-point spacing gives a 20-point gap before the separator.
  column->addSpacing(20 - 14);

  column->addWidget(QSSeparator());
  auto *automatic = new QCheckBox(QStringLiteral("自动检查更新"));
  automatic->setObjectName(QStringLiteral("automaticUpdatesCheckbox"));
  connect(automatic, &QCheckBox::clicked, this, [this](bool checked) {
    if (updates_) updates_->setAutomaticallyChecksForUpdates(checked);
    // The refresh after telling the controller makes the box show the controller's own setting,
    // even if it did not take the new value.
    refreshUpdatePage();
  });
  automaticUpdatesCheckbox_ = automatic;
  column->addWidget(automatic);
  // 6 - 14 is negative, cutting the 14-point spacing to a 6-point gap between the checkbox and its
  // note.
  column->addSpacing(6 - 14);
  column->addWidget(QSWrappingLabel(QStringLiteral("自动检查不会中断当前截图或录屏；安装前会由你确认。"), 12, QSLabelTone::Secondary));
  column->addWidget(QSSeparator());
  auto *uninstall = new QPushButton(QStringLiteral("卸载 Quobi Snap…"));
  uninstall->setObjectName(QStringLiteral("uninstallButton"));
  connect(uninstall, &QPushButton::clicked, this, [this] { confirmUninstall(); });
  uninstallButton_ = uninstall;
  column->addWidget(uninstall, 0, Qt::AlignLeading);
  // Fills every control from the controller before the page is first shown.
  refreshUpdatePage();
  return page;
}

void QSPreferencesController::refreshUpdatePage() {
  // updateStatus_ is set only by updatesPage, so before the page exists this does nothing. With no
  // controller, every control is disabled or hidden and a preparing message fills the status.
  if (!updateStatus_) return;
  QSUpdateControlling *c = updates_;
  bool checking = c && c->checkingSource();
  automaticUpdatesCheckbox_->setEnabled(c && c->available());
  automaticUpdatesCheckbox_->setChecked(c && c->automaticallyChecksForUpdates());
  checkUpdatesButton_->setEnabled(c && c->canCheckForUpdates());
  checkUpdatesButton_->setText(checking ? QStringLiteral("正在检查…") : QStringLiteral("检查更新"));
  cancelUpdatesButton_->setVisible(checking);
  releasePageButton_->setVisible(c && !c->releasePageURL().isEmpty());
  bool hasTarget = c && !c->uninstallTargetPath().isEmpty();
  uninstallButton_->setEnabled(c && c->canUninstall());
  QString reason = c ? c->uninstallUnavailableReason() : QString();
  // With an uninstall target, the tip names what must finish first; without one, it shows the
  // controller's reason, or else the generic folder hint.
  uninstallButton_->setToolTip(hasTarget ? QStringLiteral("完成当前截图、录屏编辑和更新后可卸载。")
                               : reason.isEmpty() ? QStringLiteral("请从安装文件夹（quobi-snap）打开 Quobi Snap 后卸载。")
                                                  : reason);
  QString text = c ? c->statusText() : QString();
  // Only a null text is replaced; an empty but non-null status stays empty.
  if (text.isNull()) text = QStringLiteral("正在准备更新服务。");
  // Text is set only when it changes, so a refresh does not reset a selection or scroll position
  // in the box.
  if (updateStatus_->toPlainText() != text) updateStatus_->setPlainText(text);
  updateProgress_->setVisible(checking);
  if (checking)
    updateProgress_->start();
  else
    updateProgress_->stop();
  updateStatusHeight_ = statusHeightFor(text);
  updateStatus_->setFixedHeight(updateStatusHeight_);
  // The window is resized only while the updates page is the one shown.
  if (pages_ && pageIdentifiers().value(pages_->currentIndex()) == QStringLiteral("updates")) resizeSelectedPage();
}

void QSPreferencesController::confirmUninstall() {
  // sheetShown_ blocks a second alert while one is open; an empty target or a refused canUninstall
  // shows nothing.
  if (!updates_ || !window_ || sheetShown_) return;
  QString target = updates_->uninstallTargetPath();
  if (target.isEmpty() || !updates_->canUninstall()) return;
  AlertRequest request;
  request.message = QStringLiteral("卸载 Quobi Snap？");
  request.informative = QStringLiteral("应用将移到废纸篓并退出。设置、插件和录屏草稿会保留。\n\n") + target;
  // The first button is the default: Return keeps the application.
  request.buttons = {QStringLiteral("取消"), QStringLiteral("移到废纸篓并退出")};
  request.style = AlertRequest::Style::Warning;
  // Index 1 is marked destructive, and only answer 1 moves anything.
  request.destructiveButton = 1;
  request.parent = window_;
  sheetShown_ = true;
  // The alert answers later; the QPointer lets the callback return if the controller is gone by
  // then.
  QPointer<QSPreferencesController> self(this);
  // target is captured, so the path moved is the one shown in the alert.
  context_.platform.presenter.showAlert(request, [self, target](int answer) {
    if (!self) return;
    self->sheetShown_ = false;
    // The window and controller are checked again, as either may have gone while the alert was
    // open.
    if (answer != 1 || !self->window_ || !self->updates_) return;
    QSError error;
    if (self->updates_->moveInstallationToTrash(target, &error)) {
      if (self->onTerminate) self->onTerminate();
      return;
    }
    AlertRequest failure;
    failure.message = QStringLiteral("无法卸载 Quobi Snap");
    failure.informative = error.message.isEmpty() ? QStringLiteral("请在文件管理器中检查应用的位置与权限后重试。") : error.message;
    failure.buttons = {QStringLiteral("好")};
    failure.style = AlertRequest::Style::Warning;
    failure.parent = self->window_;
    // The failure alert is a sheet too, so it sets the flag again and its own callback clears it.
    self->sheetShown_ = true;
    self->context_.platform.presenter.showAlert(failure, [self](int) {
      if (self) self->sheetShown_ = false;
    });
    // Refreshed after a failure, so the controls show whatever state the controller now reports.
    self->refreshUpdatePage();
  });
}
