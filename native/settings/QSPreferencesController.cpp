/*
 * Owns the settings window, built on first show and torn down when it closes. It has a toolbar of
 * exclusive page actions and a stack of five pages in the same order as kPages, selected by
 * identifier. The controller keeps guarded pointers to the controls it updates later.
 * windowWillClose drops all of them together with the plug-in page and the tool-registry
 * observation, then tells the host through onClose. The pinning switch reads and writes the tool
 * registry when it keeps the tool layout, and the stored defaults otherwise.
 */
#include "native/settings/QSPreferencesController.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "native/app/QSStatusIcon.h"
#include "native/settings/QSPreferencesLayout.h"
#include "native/settings/QSPreferencesWindow.h"
#include "native/shortcuts/QSShortcutRecorder.h"
#include "platform/appearance.h"
#include "platform/defaults_suite.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/window_levels.h"

using namespace qs::platform;

namespace {

struct PageInfo {
  const char *identifier;
  const char *label;
  const char *themeIcon;
  QStyle::StandardPixmap fallbackIcon;
};

// The order here is both the toolbar order and the stack index. buildWindow must add the pages in
// the same order, because selectPage turns an identifier into a stack index through this list.
const PageInfo kPages[] = {
    {"general", "通用", "preferences-system", QStyle::SP_FileDialogDetailedView},
    {"shortcuts", "快捷键", "preferences-desktop-keyboard", QStyle::SP_ComputerIcon},
    {"plugins", "插件管理", "application-x-addon", QStyle::SP_DirIcon},
    {"about", "关于", "help-about", QStyle::SP_MessageBoxInformation},
    {"updates", "更新", "view-refresh", QStyle::SP_BrowserReload},
};

const QString kPinTool = QStringLiteral("builtin.image.pin");
const QString kPinFeatureKey = QStringLiteral("feature.pin.enabled");
const QString kAppearanceKey = QStringLiteral("appearance");
const QString kPinDescription = QStringLiteral("将截图固定在屏幕上。关闭后会关闭所有贴图并释放贴图快捷键。");
// Every page gets this fixed width; only the height varies by page.
constexpr int kContentWidth = 560;

// setAppearanceChoice ignores any other value.
bool isAppearanceChoice(const QString &value) {
  return value == QStringLiteral("system") || value == QStringLiteral("light") || value == QStringLiteral("dark");
}

// A two-column grid: keys in a column at least 72 wide, values in a column that takes the
// remaining width.
QGridLayout *settingsGrid(int rowSpacing) {
  auto *grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(rowSpacing);
  grid->setHorizontalSpacing(12);
  grid->setColumnMinimumWidth(0, 72);
  grid->setColumnStretch(1, 1);
  return grid;
}

void addGridRow(QGridLayout *grid, int row, QWidget *key, QWidget *value) {
  // A null key leaves the first column empty, which suits hint rows under a setting.
  if (key) grid->addWidget(key, row, 0, Qt::AlignLeading | Qt::AlignVCenter);
  // Without a horizontal alignment the value takes the column's width, so wrapped text gets
  // the height it needs.
  grid->addWidget(value, row, 1, value->inherits("QLabel") ? Qt::AlignVCenter : Qt::AlignLeading | Qt::AlignVCenter);
}

}  // namespace

const QStringList &QSPreferencesController::pageIdentifiers() {
  // Built once from kPages and shared for the life of the process.
  static const QStringList ids = [] {
    QStringList out;
    for (const PageInfo &p : kPages) out << QString::fromLatin1(p.identifier);
    return out;
  }();
  return ids;
}

QSPreferencesController::QSPreferencesController(QSHostContext &context, QString coreVersion, QSJson diagnostics,
                                                 QObject *parent)
    : QObject(parent),
      context_(context),
      coreVersion_(std::move(coreVersion)),
      diagnostics_(std::move(diagnostics)),
      shortcutStore_(context),
      pinShortcutStore_(context),
      pluginPageFactory_(QSEmptyPluginPageFactory()) {}

QSPreferencesController::~QSPreferencesController() {
  context_.platform.notifications.remove(registryObservation_);
  context_.platform.notifications.remove(updateObservation_);
  // The plug-in page is invalidated before it is dropped, matching the order used when the window
  // closes.
  if (pluginManagement_) pluginManagement_->invalidate();
  pluginManagement_.reset();
  // Released while its window is still open (the host went away): the window goes with it.
  if (window_) {
    // The callback is cleared first so the window cannot call back into this controller while the
    // controller is being destroyed.
    window_->onClose = nullptr;
    delete window_.data();
  }
}

// ---- what the host hands over

void QSPreferencesController::setToolRegistryStore(QSToolRegistryStoring *store) {
  toolRegistry_ = store;
  // Forwarded to the plug-in page, which moves its own observations to the new store.
  if (pluginManagement_) pluginManagement_->setToolRegistryStore(store);
  observeToolRegistry();
  refreshPinningControl();
}

void QSPreferencesController::setUserPluginManager(QSUserPluginManaging *manager) {
  userPlugins_ = manager;
  if (pluginManagement_) pluginManagement_->setUserPluginManager(manager);
}

void QSPreferencesController::observeToolRegistry() {
  // Any previous observation is removed first, so at most one exists. It stays 0 while there is no
  // window or no store.
  context_.platform.notifications.remove(registryObservation_);
  registryObservation_ = 0;
  if (!window_ || !toolRegistry_) return;
  registryObservation_ = context_.platform.notifications.observe(
      notifications::kToolRegistryDidChange, toolRegistry_, this, [this](const Notification &) { refreshPinningControl(); });
}

// ---- the window

QMainWindow *QSPreferencesController::window() const { return window_; }

quint64 QSPreferencesController::windowNumber() const { return window_ ? qs::platform::windowNumber(window_) : 0; }

void QSPreferencesController::show() {
  // Builds the window only once; later calls bring the same window to the front.
  if (!window_) buildWindow();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QSPreferencesController::buildWindow() {
  auto *window = new QSPreferencesWindow;
  QString name = context_.platform.bundle.infoString(QStringLiteral("CFBundleDisplayName")).value_or(QString());
  // Falls back to the product name when the bundle has no display name.
  if (name.isEmpty()) name = QStringLiteral("Quobi Snap");
  window->setWindowTitle(name + QStringLiteral(" 设置"));
  // The toolbar's own menu would let the user hide it.
  window->setContextMenuPolicy(Qt::NoContextMenu);

  auto *toolbar = new QToolBar(window);
  toolbar->setObjectName(QStringLiteral("QuobiSnapPreferences"));
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto *items = new QActionGroup(toolbar);
  items->setExclusive(true);
  for (const PageInfo &page : kPages) {
    QString identifier = QString::fromLatin1(page.identifier);
    QString label = QString::fromUtf8(page.label);
    QAction *item = toolbar->addAction(QSSymbolIcon(QString::fromLatin1(page.themeIcon), page.fallbackIcon), label);
    item->setObjectName(identifier);
    item->setCheckable(true);
    item->setToolTip(label);
    items->addAction(item);
    connect(item, &QAction::triggered, this, [this, identifier] { selectPage(identifier); });
  }
  window->addToolBar(Qt::TopToolBarArea, toolbar);
  window_ = window;
  toolbar_ = toolbar;
  toolbarItems_ = items;
  // Must come after window_ is set, because observeToolRegistry does nothing without a window.
  observeToolRegistry();

  auto *pages = new QStackedWidget;
  pages->setObjectName(QStringLiteral("pages"));
  pages_ = pages;
  pages->addWidget(generalPage());
  pages->addWidget(shortcutsPage());
  // The plug-in page is created per window with the current store, then given the current plug-in
  // manager.
  if (pluginPageFactory_) pluginManagement_ = pluginPageFactory_(context_, toolRegistry_);
  QWidget *pluginView = pluginManagement_ ? pluginManagement_->view() : nullptr;
  if (pluginManagement_) pluginManagement_->setUserPluginManager(userPlugins_);
  // A blank widget fills the slot when there is no view, so the about and updates pages keep their
  // stack indexes.
  pages->addWidget(pluginView ? pluginView : new QWidget);
  pages->addWidget(aboutPage());
  pages->addWidget(updatesPage());
  window->setCentralWidget(pages);
  // The window takes exactly the size of its content: titled and closable, never resized by
  // the user.
  window->layout()->setSizeConstraint(QLayout::SetFixedSize);
  window->onClose = [this] { windowWillClose(); };

  // Selecting the first page fixes the window's size before it is centred on the primary screen's
  // available area.
  selectPage(QStringLiteral("general"));
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window->move(area.center().x() - window->width() / 2, area.center().y() - window->height() / 2);
  }
}

void QSPreferencesController::selectPage(const QString &identifier) {
  qsizetype index = pageIdentifiers().indexOf(identifier);
  // Unknown identifiers, and calls made without a window, change nothing.
  if (index < 0 || !window_) return;
  // Leaving a page cancels any shortcut recording and tells the host that recording is off.
  cancelShortcutRecording();
  if (onShortcutRecordingChanged) onShortcutRecordingChanged(false);
  pages_->setCurrentIndex(static_cast<int>(index));
  // Checks the matching action, so calls made in code also update the toolbar, not just clicks.
  for (QAction *item : toolbarItems_->actions())
    if (item->objectName() == identifier) item->setChecked(true);
  resizeSelectedPage();
}

QString QSPreferencesController::selectedPage() const {
  // Empty while no window exists.
  if (!toolbarItems_) return QString();
  QAction *checked = toolbarItems_->checkedAction();
  return checked ? checked->objectName() : QString();
}

QSize QSPreferencesController::contentSize() const { return pages_ ? pages_->size() : QSize(); }

int QSPreferencesController::contentHeightOfSelectedPage() const {
  QString page = pageIdentifiers().value(pages_->currentIndex());
  // Heights in pixels: the shortcuts page is 500 when its second group is shown and 420 otherwise.
  // Plugins is 500, updates is 310 plus the status height (310 + 40 = 350 for a 40-pixel status),
  // and every other page is 340.
  if (page == QStringLiteral("shortcuts")) return shortcutGroups_ && shortcutGroups_->currentIndex() == 1 ? 500 : 420;
  if (page == QStringLiteral("plugins")) return 500;
  if (page == QStringLiteral("updates")) return 310 + updateStatusHeight_;
  return 340;
}

void QSPreferencesController::resizeSelectedPage() {
  if (!window_ || !pages_) return;
  // The top edge stays where it is: the window grows or shrinks downwards.
  QPoint topLeft = window_->pos();
  // The window layout's fixed-size constraint makes activate resize the window to the new page
  // size. Moving back to the saved top-left keeps the top edge in place.
  pages_->setFixedSize(kContentWidth, contentHeightOfSelectedPage());
  window_->layout()->activate();
  window_->move(topLeft);
  window_->update();
}

void QSPreferencesController::windowWillClose() {
  QSPreferencesWindow *window = window_;
  if (!window) return;
  cancelShortcutRecording();
  if (onShortcutRecordingChanged) onShortcutRecordingChanged(false);
  // Recorder callbacks are cleared so late events from widgets awaiting deletion cannot reach the
  // controller.
  for (auto *recorders : {&shortcutRecorders_, &pinShortcutRecorders_})
    for (const QPointer<QSShortcutRecorder> &recorder : *recorders)
      if (recorder) {
        recorder->onChange = nullptr;
        recorder->onError = nullptr;
        recorder->onRecordingChanged = nullptr;
      }
  if (pluginManagement_) {
    pluginManagement_->invalidate();
    pluginManagement_.reset();
  }
  context_.platform.notifications.remove(registryObservation_);
  registryObservation_ = 0;
  if (toolbar_) {
    // Toolbar actions are disconnected before the toolbar is deleted later, so a queued trigger
    // cannot select a page on a window that is already gone.
    for (QAction *item : toolbar_->actions()) item->disconnect(this);
    window->removeToolBar(toolbar_);
    toolbar_->deleteLater();
  }
  // The page stack is taken out and deleted on the next loop turn, like the toolbar.
  if (QWidget *content = window->takeCentralWidget()) content->deleteLater();
  window->onClose = nullptr;
  // Every reference to the window and its controls goes; the window itself is destroyed on
  // the next loop turn (it is still in its close event here).
  window_ = nullptr;
  toolbar_ = nullptr;
  toolbarItems_ = nullptr;
  pages_ = nullptr;
  appearancePopup_ = nullptr;
  pinningCheckbox_ = nullptr;
  pinningDescription_ = nullptr;
  technicalDetails_ = nullptr;
  disclosure_ = nullptr;
  shortcutRecorders_.clear();
  shortcutClearButtons_.clear();
  pinShortcutRecorders_.clear();
  pinShortcutClearButtons_.clear();
  shortcutFeedback_ = nullptr;
  shortcutAvailability_ = nullptr;
  pinShortcutFeedback_ = nullptr;
  startRecordingButton_ = nullptr;
  shortcutScope_ = nullptr;
  shortcutGroups_ = nullptr;
  automaticUpdatesCheckbox_ = nullptr;
  checkUpdatesButton_ = nullptr;
  cancelUpdatesButton_ = nullptr;
  releasePageButton_ = nullptr;
  uninstallButton_ = nullptr;
  updateProgress_ = nullptr;
  updateStatus_ = nullptr;
  window->deleteLater();
  // The host may release this controller from here on.
  if (std::function<void()> closed = onClose) closed();
}

// ---- general page

QString QSPreferencesController::appearanceChoice() const {
  QString stored = context_.defaults.stringValue(kAppearanceKey);
  // A missing value (a null string) reads as "system".
  return stored.isNull() ? QStringLiteral("system") : stored;
}

void QSPreferencesController::setAppearanceChoice(const QString &choice) {
  if (!isAppearanceChoice(choice)) return;
  context_.defaults.set(kAppearanceKey, json(choice));
  // An unknown index from findData falls back to the first item.
  if (appearancePopup_) appearancePopup_->setCurrentIndex(std::max(0, appearancePopup_->findData(choice)));
  applyAppearance(choice, &context_.platform.notifications);
}

QWidget *QSPreferencesController::generalPage() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("generalPage"));
  QVBoxLayout *column = QSPinnedStack(page, 12);
  column->addWidget(QSHeading(QStringLiteral("外观")));

  auto *grid = settingsGrid(10);
  auto *popup = new QComboBox;
  popup->setObjectName(QStringLiteral("appearancePopup"));
  popup->setFixedWidth(190);
  popup->addItem(QStringLiteral("跟随系统"), QStringLiteral("system"));
  popup->addItem(QStringLiteral("浅色"), QStringLiteral("light"));
  popup->addItem(QStringLiteral("深色"), QStringLiteral("dark"));
  // The popup starts at the stored choice; an unknown stored value shows the first item.
  popup->setCurrentIndex(std::max(0, popup->findData(appearanceChoice())));
  // activated fires only on the user's choice, so syncing the popup from setAppearanceChoice does
  // not loop back here.
  connect(popup, &QComboBox::activated, this, [this, popup](int index) { setAppearanceChoice(popup->itemData(index).toString()); });
  appearancePopup_ = popup;
  addGridRow(grid, 0, QSWrappingLabel(QStringLiteral("主题"), 13), popup);
  addGridRow(grid, 1, nullptr,
             QSWrappingLabel(QStringLiteral("跟随系统时，Quobi Snap 使用当前系统外观。"), 12, QSLabelTone::Secondary));
  column->addLayout(grid);
  column->addSpacing(18 - 12);
  column->addWidget(QSSeparator());
  column->addWidget(QSHeading(QStringLiteral("内置功能")));

  auto *pinning = new QCheckBox(QStringLiteral("启用贴图"));
  pinning->setObjectName(QStringLiteral("pinningCheckbox"));
  pinning->setChecked(pinningEnabled());
  // clicked fires only for the user, so setting the check state from the controller does not call
  // setPinningEnabled again.
  connect(pinning, &QCheckBox::clicked, this, [this](bool checked) { setPinningEnabled(checked); });
  pinningCheckbox_ = pinning;
  column->addWidget(pinning);
  QLabel *description = QSWrappingLabel(kPinDescription, 12, QSLabelTone::Secondary);
  description->setObjectName(QStringLiteral("pinningDescription"));
  pinningDescription_ = description;
  column->addWidget(description);
  column->addWidget(QSWrappingLabel(QStringLiteral("关闭设置窗口后，Quobi Snap 会继续在系统托盘运行。"), 13));
  column->addWidget(QSWrappingLabel(QStringLiteral("设置会自动保存。"), 11, QSLabelTone::Secondary));
  return page;
}

bool QSPreferencesController::pinningEnabled() const {
  // With a registry that keeps the tool layout, the pin tool's own flag in the screenshot group
  // decides. A missing tool or flag reads as off.
  if (toolRegistry_ && toolRegistry_->keepsToolLayout()) {
    QSJson tools = toolRegistry_->toolsForGroup(QStringLiteral("screenshot"));
    for (const QSJson &tool : tools.as_array())
      if (stringOf(tool, u"id") == kPinTool) {
        const QSJson *enabled = tool.find(u"enabled");
        return enabled && enabled->as_bool();
      }
    return false;
  }
  // Otherwise the stored flag is used, on by default.
  return context_.defaults.boolValue(kPinFeatureKey).value_or(true);
}

void QSPreferencesController::setPinningEnabled(bool enabled) {
  if (toolRegistry_ && toolRegistry_->keepsToolLayout()) {
    QSError error;
    bool accepted = toolRegistry_->setToolEnabled(kPinTool, enabled, &error);
    // Refreshing first shows the registry's real state, which undoes a refused toggle. It also
    // resets the description, so any error text must be set after it.
    refreshPinningControl();
    if (!accepted && pinningDescription_) {
      // A refusal without a message shows a generic prompt to finish the current edit first.
      pinningDescription_->setText(error.message.isEmpty() ? QStringLiteral("无法修改贴图设置，请先完成当前编辑。") : error.message);
      QSSetLabelTone(pinningDescription_, QSLabelTone::Red);
      QSAnnounceValue(pinningDescription_, pinningDescription_->text());
    }
    return;
  }
  context_.defaults.set(kPinFeatureKey, QSJson(enabled));
  if (pinningCheckbox_) pinningCheckbox_->setChecked(enabled);
  // Only the defaults path tells the host; on the registry path the registry's change notification
  // refreshes the control.
  if (onPinningEnabledChanged) onPinningEnabledChanged(enabled);
}

void QSPreferencesController::refreshPinningControl() {
  if (pinningCheckbox_) pinningCheckbox_->setChecked(pinningEnabled());
  if (pinningDescription_) {
    pinningDescription_->setText(kPinDescription);
    QSSetLabelTone(pinningDescription_, QSLabelTone::Secondary);
  }
}

// ---- About page

QString QSPreferencesController::releaseVersionText() const {
  const BundleFacts &bundle = context_.platform.bundle;
  // The first non-empty version among these two keys wins. Without either, the page shows a
  // development-build label.
  for (const char *key : {"QuobiSnapReleaseVersion", "CFBundleShortVersionString"}) {
    std::optional<QString> version = bundle.infoString(QString::fromLatin1(key));
    if (version && !version->isEmpty()) return *version;
  }
  return QStringLiteral("开发版本");
}

QWidget *QSPreferencesController::aboutPage() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("aboutPage"));
  QVBoxLayout *column = QSPinnedStack(page, 18);

  column->addLayout(QSTitleRow(QSStatusIcon().pixmap(56, 56), 56, QStringLiteral("Quobi Snap 眨眼取景框标志"),
                               QStringLiteral("Quobi Snap"), QStringLiteral("版本 ") + releaseVersionText(), 16, 4));
  column->addWidget(QSWrappingLabel(QStringLiteral("这一幕，我截下了。"), 13));
  column->addWidget(QSWrappingLabel(QStringLiteral("截图标注与录屏剪辑，确认后复制。"), 12, QSLabelTone::Secondary));

  auto *disclosureRow = new QHBoxLayout;
  disclosureRow->setSpacing(4);
  auto *disclosure = new QToolButton;
  disclosure->setObjectName(QStringLiteral("disclosure"));
  disclosure->setCheckable(true);
  disclosure->setAutoRaise(true);
  disclosure->setArrowType(Qt::RightArrow);
  disclosure->setAccessibleName(QStringLiteral("展开技术信息"));
  connect(disclosure, &QToolButton::clicked, this, [this] { toggleTechnicalDetails(); });
  disclosure_ = disclosure;
  disclosureRow->addWidget(disclosure, 0, Qt::AlignVCenter);
  disclosureRow->addWidget(QSWrappingLabel(QStringLiteral("技术信息"), 12, QSLabelTone::Secondary), 1, Qt::AlignVCenter);
  column->addLayout(disclosureRow);

  auto *details = new QWidget;
  details->setObjectName(QStringLiteral("technicalDetails"));
  auto *grid = settingsGrid(10);
  details->setLayout(grid);
  bool passed = false;
  // A missing "passed" entry reports the core connection as not having passed its check.
  if (const QSJson *p = diagnostics_.find(u"passed")) passed = p->as_bool();
  const std::pair<const char *, QString> rows[] = {
      {"核心", QStringLiteral("libquobi_core · ") + coreVersion_},
      {"宿主", QStringLiteral("Qt %1 · %2").arg(QString::fromLatin1(qVersion()), QSysInfo::currentCpuArchitecture())},
      {"状态", passed ? QStringLiteral("核心连接正常") : QStringLiteral("核心连接未通过检查")},
      {"当前范围", QStringLiteral("截图标注、录屏剪辑与确认复制。")},
  };
  int row = 0;
  for (const auto &[key, value] : rows) {
    QLabel *valueLabel = QSWrappingLabel(value, 12);
    // Values can be selected with the mouse so they can be copied.
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addGridRow(grid, row++, QSWrappingLabel(QString::fromUtf8(key), 12, QSLabelTone::Secondary), valueLabel);
  }
  // The details start hidden, matching the disclosure button's unchecked, right-pointing state.
  details->setHidden(true);
  technicalDetails_ = details;
  column->addWidget(details);
  return page;
}

bool QSPreferencesController::technicalDetailsVisible() const { return technicalDetails_ && !technicalDetails_->isHidden(); }

void QSPreferencesController::toggleTechnicalDetails() {
  if (!technicalDetails_) return;
  // The details are about to be shown when they are hidden now. The button's check state, arrow
  // and accessible name follow that new state.
  bool visible = technicalDetails_->isHidden();
  technicalDetails_->setHidden(!visible);
  if (disclosure_) {
    disclosure_->setChecked(visible);
    disclosure_->setArrowType(visible ? Qt::DownArrow : Qt::RightArrow);
    disclosure_->setAccessibleName(visible ? QStringLiteral("收起技术信息") : QStringLiteral("展开技术信息"));
  }
}
