#include "platform/window_levels.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace qs::platform {

namespace {

const char *const kLevelProperty = "qsWindowLevel";

// Restacks after a leveled window is shown or activated.
class LevelWatcher : public QObject {
 public:
  bool eventFilter(QObject *object, QEvent *event) override {
    if ((event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) && object->isWidgetType()) {
      auto *w = static_cast<QWidget *>(object);
      if (w->isWindow() && levelOf(w) > 0 && !restacking_) {
        restacking_ = true;
        restackLeveledWindows();
        restacking_ = false;
      }
    }
    return false;
  }

 private:
  bool restacking_ = false;
};

void ensureWatcher() {
  static LevelWatcher *watcher = nullptr;
  if (!watcher && qApp) {
    watcher = new LevelWatcher;
    watcher->setParent(qApp);
    qApp->installEventFilter(watcher);
  }
}

}  // namespace

namespace {

// Gives the keyboard back to the owner when the window it watches goes away.
class ReturnFocus : public QObject {
 public:
  static constexpr const char *kName = "qsReturnFocus";
  ReturnFocus(QWidget *window, QWidget *owner) : QObject(window), owner_(owner) { setObjectName(QLatin1String(kName)); }
  void setOwner(QWidget *owner) { owner_ = owner; }
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
      if (owner_ && owner_->isVisible()) {
        owner_->raise();
        owner_->activateWindow();
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace

void stackAbove(QWidget *window, QWidget *owner) {
  if (!window || !owner) return;
  QWidget *top = owner->window();
  if (levelOf(top) > kNormalWindowLevel && levelOf(window) <= levelOf(top)) setLevel(window, levelOf(top) + 1);
  // A shared window (the colour panel) returns the keyboard to whoever opened it last.
  // Found by name: the class has no meta-object of its own to be found by.
  if (QObject *found = window->findChild<QObject *>(QLatin1String(ReturnFocus::kName), Qt::FindDirectChildrenOnly)) {
    static_cast<ReturnFocus *>(found)->setOwner(top);
  } else {
    window->installEventFilter(new ReturnFocus(window, top));
  }
}

void presentAbove(QWidget *window, QWidget *owner) {
  stackAbove(window, owner);
  window->show();
  window->raise();
  window->activateWindow();
}

void setLevel(QWidget *window, int level) {
  ensureWatcher();
  window->setProperty(kLevelProperty, level);
  bool onTop = level > kNormalWindowLevel;
  if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
    // Changing a window's flags hides it; put it back as it was.
    bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible) window->show();
  }
  if (window->isVisible()) restackLeveledWindows();
}

int levelOf(const QWidget *window) {
  QVariant v = window->property(kLevelProperty);
  return v.isValid() ? v.toInt() : kNormalWindowLevel;
}

void restackLeveledWindows() {
  std::vector<QWidget *> windows;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && levelOf(w) > kNormalWindowLevel) windows.push_back(w);
  std::stable_sort(windows.begin(), windows.end(), [](QWidget *a, QWidget *b) { return levelOf(a) < levelOf(b); });
  for (QWidget *w : windows) w->raise();
}

unsigned long long windowNumber(QWidget *window) {
  if (!window) return 0;
  return static_cast<unsigned long long>(window->winId());
}

}  // namespace qs::platform
