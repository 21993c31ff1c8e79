/*
 * Hands the one shared colour dialog to a single lease at a time. begin invalidates any earlier
 * lease, makes the dialog on first use, and disconnects the router. It then stamps the new lease
 * with the next identity, records it in the router, puts the colour in under silentDepth_ and
 * reconnects. The router's colorChanged passes the dialog's currentColorChanged on to the handler
 * only while the recorded lease is still active. invalidate clears the router only when its own
 * identity is the one recorded. Each entry point except isActive first checks the main thread.
 */
#include "native/canvas/QSSystemColorPanel.h"

#include <QColorDialog>
#include <limits>

#include "platform/main_thread.h"

namespace {

const char *const kThreadRule = "System color input belongs to the UI thread";
// Starts at 1, and the router uses identity 0 to mean that no lease holds the panel.
uint64_t g_nextIdentity = 1;

}  // namespace

QSSystemColorPanelRouter &QSSystemColorPanelRouter::shared() {
  // Allocated once and never deleted, so it stays alive for the rest of the process.
  static QSSystemColorPanelRouter *router = new QSSystemColorPanelRouter;
  return *router;
}

QColorDialog *QSSystemColorPanelRouter::panel(bool create) {
  if (!panel_ && create) {
    panel_ = new QColorDialog;
    panel_->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    panel_->setModal(false);
    panel_->setObjectName(QStringLiteral("QSSystemColorPanel"));
  }
  return panel_;
}

// Only the one connection is kept, so turning it off disconnects exactly that one. Turning it on
// connects only when a panel exists and no connection is live, so repeated calls never deliver a
// choice twice.
void QSSystemColorPanelRouter::setTarget(bool on) {
  if (!on) {
    disconnect(target_);
    target_ = {};
  } else if (panel_ && !target_) {
    target_ = connect(panel_, &QColorDialog::currentColorChanged, this, [this] { colorChanged(panel_); });
  }
}

void QSSystemColorPanelRouter::colorChanged(QObject *sender) {
  qs::platform::requireMainThread(kThreadRule);
  // The program's own changes of the panel are no choices.
  if (silentDepth_ > 0 || !panel_ || sender != panel_) return;
  QPointer<QSSystemColorPanelLease> lease = lease_;
  if (!lease) return;
  // An owner that has gone away hears nothing; invalidating here also clears the router and
  // disconnects it.
  if (!lease->owner_) return lease->invalidate();
  if (lease->isActive() && lease->handler_) {
    // The handler is copied first, because a handler that calls invalidate sets handler_ to null
    // and would otherwise destroy the function while it is running.
    QSSystemColorPanelLease::Handler handler = lease->handler_;
    handler(lease->owner_, panel_->currentColor());
  }
}

QSSystemColorPanelLease::QSSystemColorPanelLease(QObject *owner, Handler handler)
    : owner_(owner), handler_(std::move(handler)) {}

QSSystemColorPanelLease::~QSSystemColorPanelLease() { invalidate(); }

void QSSystemColorPanelLease::presetNextIdentityForTesting(uint64_t next) { g_nextIdentity = next; }

std::unique_ptr<QSSystemColorPanelLease> QSSystemColorPanelLease::begin(QObject *owner, const QColor &color,
                                                                        bool showsAlpha, Handler handler) {
  qs::platform::requireMainThread(kThreadRule);
  QSSystemColorPanelRouter &router = QSSystemColorPanelRouter::shared();
  // The previous holder loses the panel before the new lease takes it, so at most one lease is
  // ever recorded.
  if (router.lease_) router.lease_->invalidate();
  QColorDialog *panel = router.panel(true);
  router.setTarget(false);
  std::unique_ptr<QSSystemColorPanelLease> lease(new QSSystemColorPanelLease(owner, std::move(handler)));
  // The largest value is never issued. For example, after a preset to the maximum, the lease comes
  // back already invalidated with identity 0, and the router is left empty.
  if (g_nextIdentity == std::numeric_limits<uint64_t>::max()) {
    lease->invalidated_ = true;
    router.lease_ = nullptr;
    router.identity_ = 0;
    return lease;
  }
  lease->identity_ = g_nextIdentity++;
  router.lease_ = lease.get();
  router.identity_ = lease->identity_;
  // Together with the disconnection above, this keeps the program's own colour from being reported
  // as a choice.
  ++router.silentDepth_;
  panel->setOption(QColorDialog::ShowAlphaChannel, showsAlpha);
  // Rechecked so that the colour is not written if the router moved on to another lease during
  // setOption.
  if (router.identity_ == lease->identity_) panel->setCurrentColor(color);
  --router.silentDepth_;
  if (router.identity_ == lease->identity_) router.setTarget(true);
  return lease;
}

bool QSSystemColorPanelLease::isActive() const {
  const QSSystemColorPanelRouter &router = QSSystemColorPanelRouter::shared();
  if (invalidated_ || !owner_ || !router.panel_) return false;
  return router.identity_ == identity_ && router.lease_ == this;
}

void QSSystemColorPanelLease::updateColor(const QColor &color) {
  qs::platform::requireMainThread(kThreadRule);
  if (!isActive()) return;
  QSSystemColorPanelRouter &router = QSSystemColorPanelRouter::shared();
  ++router.silentDepth_;
  router.setTarget(false);
  router.panel_->setCurrentColor(color);
  --router.silentDepth_;
  // Reconnects only if this lease still holds the panel after the colour change.
  if (!invalidated_ && owner_ && router.identity_ == identity_ && router.lease_ == this) router.setTarget(true);
}

void QSSystemColorPanelLease::invalidate() {
  qs::platform::requireMainThread(kThreadRule);
  if (invalidated_) return;
  invalidated_ = true;
  QSSystemColorPanelRouter &router = QSSystemColorPanelRouter::shared();
  // An older lease that gives up leaves a newer holder untouched.
  if (router.identity_ == identity_) {
    router.identity_ = 0;
    router.lease_ = nullptr;
    if (router.panel_) router.setTarget(false);
  }
  handler_ = nullptr;
}
