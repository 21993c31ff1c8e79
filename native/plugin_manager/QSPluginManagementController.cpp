/*
 * Runs the plug-in tool settings page: three group tabs, a table of the group's tool rows with
 * enable boxes, controls to move, import and uninstall, and a feedback line. The rows come from
 * the tool registry store as a JSON snapshot kept in rows_. Every change is sent to the store or
 * the plug-in manager, and reloadPreservingIdentifier then rebuilds the table from a fresh
 * snapshot; registry and plug-in change notifications trigger the same reload. Drag and drop runs
 * through the row model and table, which call beginDrag, validateDrop, acceptDrop and endDrag, so
 * a tool only moves within its own slot and group.
 */
#include "native/plugin_manager/QSPluginManagementController.h"
#include "native/plugin_manager/QSPluginResultController.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "native/app/QSControllerFactory.h"
#include "native/app/controllers/QSToolRegistryStoring.h"
#include "native/app/controllers/QSUserPluginManaging.h"
#include "native/plugin_manager/QSIconImage.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"

using qs::platform::Json;
using qs::platform::JsonArray;
using qs::platform::JsonObject;
using qs::platform::member;
using qs::platform::stringOf;

namespace {

// Registry group keys, indexed by tab index, so their order must match the tab labels added in
// buildView.
const char *const kGroups[] = {"screenshot", "recording", "videoEditing"};
const QColor kRed(255, 59, 48);
// Set by each constructor to the newest page and cleared automatically when that page is
// destroyed; current() returns it.
QPointer<QSPluginManagementController> gCurrent;

// A missing key reads as false.
bool boolOf(const Json &row, std::u16string_view key) {
  const Json *value = member(row, key);
  return value && value->as_bool();
}

}  // namespace

// The table's model: rows of the page, dragged and dropped only through the page's handlers.
class QSToolRowModel final : public QStandardItemModel {
 public:
  explicit QSToolRowModel(QSPluginManagementController *page) : QStandardItemModel(page), page_(page) {}
  QStringList mimeTypes() const override { return {kQSToolRowMimeType}; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  Qt::ItemFlags flags(const QModelIndex &index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the root index accepts drops, so the view offers positions between rows and never onto
    // a row; every real row can be dragged.
    return index.isValid() ? f | Qt::ItemIsDragEnabled : Qt::ItemIsDropEnabled;
  }
  QMimeData *mimeData(const QModelIndexList &indexes) const override {
    // Only the first index is used: with single-row selection, the drag payload is that row's tool
    // id.
    return indexes.isEmpty() ? nullptr : page_->beginDrag(indexes.front().row());
  }
  bool canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) const override {
    if (parent.isValid()) return false;  // onto a row, not between rows
    // A row of -1 means the drop lands after the last row, so it is turned into rowCount; a drag
    // counts as coming from this table only while the page holds a dragged id.
    return page_->validateDrop(data, row < 0 ? rowCount() : row, page_->draggedIdentifier_.has_value());
  }
  bool dropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) override {
    if (parent.isValid()) return false;
    page_->acceptDrop(data, row < 0 ? rowCount() : row, page_->draggedIdentifier_.has_value());
    // The page reloads the rows itself; the view must not remove the dragged one.
    return false;
  }

 private:
  QSPluginManagementController *page_;
};

// The table ends the page's drag state when a drag session it started ends, dropped or not.
class QSToolTable final : public QTableView {
 public:
  QSToolTable(QSPluginManagementController *page, QWidget *parent) : QTableView(parent), page_(page) {}

 protected:
  void startDrag(Qt::DropActions actions) override {
    // The drag runs a nested event loop inside startDrag, and the page can be destroyed during it,
    // hence the guarded pointer.
    QPointer<QSPluginManagementController> page(page_);
    QTableView::startDrag(actions);
    // Clears the drag state after every session, cancelled ones included, so a stale id cannot
    // validate a later drop.
    if (page) page->endDrag();
  }

 private:
  QSPluginManagementController *page_;
};

QSPluginManagementController::QSPluginManagementController(qs::platform::NotificationCenter &notifications,
                                                           qs::platform::Presenter &presenter,
                                                           QSToolRegistryStoring *store)
    : notifications_(notifications), presenter_(presenter), rows_(JsonArray()) {
  // The newest controller becomes the one current() reports.
  gCurrent = this;
  setToolRegistryStore(store);
}

QSPluginManagementController::~QSPluginManagementController() {
  // Removing both observations first stops notification handlers from reaching a controller that
  // is being torn down.
  notifications_.remove(storeObservation_);
  notifications_.remove(managerObservation_);
  // The view is created without a parent, so the controller deletes it; the guarded pointer skips
  // this if the view was already destroyed elsewhere.
  if (view_) delete view_.data();
}

QSPluginManagementController *QSPluginManagementController::current() { return gCurrent; }

QWidget *QSPluginManagementController::view() {
  // The widget tree is built lazily on the first request, which also performs the first reload.
  if (!view_) buildView();
  return view_;
}

void QSPluginManagementController::observe() {
  QPointer<QSPluginManagementController> self(this);
  // Reloads only once a view exists, keeping the current selection; the guarded self ignores
  // notifications that arrive after destruction.
  auto handler = [self](const qs::platform::Notification &) {
    if (self && self->view_) self->reloadPreservingIdentifier(self->selectedIdentifier());
  };
  // Observations are replaced rather than added, so calling observe again after a store or manager
  // change leaves at most one of each; 0 marks none.
  notifications_.remove(storeObservation_);
  storeObservation_ = 0;
  if (store_)
    storeObservation_ = notifications_.observe(qs::platform::notifications::kToolRegistryDidChange, store_, this, handler);
  notifications_.remove(managerObservation_);
  managerObservation_ = 0;
  if (manager_)
    managerObservation_ =
        notifications_.observe(qs::platform::notifications::kUserPluginsDidChange, manager_, this, handler);
}

void QSPluginManagementController::setToolRegistryStore(QSToolRegistryStoring *store) {
  // Setting the same store again leaves its observation and rows untouched.
  if (store == store_) return;
  store_ = store;
  observe();
  if (view_) reloadPreservingIdentifier(std::nullopt);
}

void QSPluginManagementController::setUserPluginManager(QSUserPluginManaging *manager) {
  // Unlike the store setter, this has no same-value check, so it always re-observes and, when a
  // view exists, reloads.
  manager_ = manager;
  observe();
  if (view_) reloadPreservingIdentifier(std::nullopt);
}

void QSPluginManagementController::invalidate() {
  // Detaches from both sources and clears any drag in progress; the table loses its model, so it
  // shows no rows afterwards.
  notifications_.remove(storeObservation_);
  notifications_.remove(managerObservation_);
  storeObservation_ = managerObservation_ = 0;
  if (table_) table_->setModel(nullptr);
  manager_ = nullptr;
  store_ = nullptr;
  draggedIdentifier_.reset();
  draggedGroup_.reset();
}

void QSPluginManagementController::buildView() {
  auto *view = new QWidget();
  view_ = view;
  view->setObjectName(QStringLiteral("plugin-management"));
  view->resize(560, 500);
  auto *layout = new QVBoxLayout(view);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(0);

  groups_ = new QTabBar(view);
  groups_->setObjectName(QStringLiteral("plugin-management-groups"));
  groups_->setAccessibleName(QStringLiteral("插件工具分类"));
  groups_->setExpanding(false);
  for (const QString &label : {QStringLiteral("截图工具"), QStringLiteral("录制控制"), QStringLiteral("录后编辑")})
    groups_->addTab(label);
  layout->addWidget(groups_, 0, Qt::AlignHCenter);
  layout->addSpacing(14);

  auto *description = QSSecondaryLabel(QStringLiteral("启用或停用工具；拖动行或使用下方按钮调整顺序。"), 12, view);
  description->setWordWrap(true);
  layout->addWidget(description);
  layout->addSpacing(12);

  model_ = new QSToolRowModel(this);
  model_->setColumnCount(2);
  table_ = new QSToolTable(this, view);
  table_->setObjectName(QStringLiteral("plugin-management-table"));
  table_->setAccessibleName(QStringLiteral("工具显示顺序"));
  table_->setModel(model_);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(40);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setShowGrid(false);
  table_->setColumnWidth(0, 400);
  table_->setColumnWidth(1, 72);
  table_->horizontalHeader()->setMinimumSectionSize(72);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  // A stretched column follows the view down to nothing: the table's own minimum keeps the
  // "tool" column at 240 points beside the fixed 72 of "enabled".
  table_->setMinimumWidth(240 + 72 + 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width());
  table_->setDragEnabled(true);
  table_->setAcceptDrops(true);
  table_->setDropIndicatorShown(true);
  // Drops insert between rows instead of overwriting one, matching the model's root-only drop
  // flag.
  table_->setDragDropOverwriteMode(false);
  table_->setDragDropMode(QAbstractItemView::DragDrop);
  table_->setDefaultDropAction(Qt::MoveAction);
  layout->addWidget(table_, 1);

  // The empty-state label sits in the viewport's own layout, so it is centred over the table area.
  emptyLabel_ = QSSecondaryLabel(QStringLiteral("暂无可管理项"), 13, table_->viewport());
  emptyLabel_->setAlignment(Qt::AlignCenter);
  emptyLabel_->setWordWrap(true);
  auto *emptyLayout = new QVBoxLayout(table_->viewport());
  emptyLayout->setContentsMargins(16, 0, 16, 0);
  emptyLayout->addWidget(emptyLabel_);
  layout->addSpacing(12);

  auto *bar = new QHBoxLayout();
  bar->setSpacing(8);
  moveUp_ = new QPushButton(QStringLiteral("上移"), view);
  moveUp_->setObjectName(QStringLiteral("plugin-tool-move-up"));
  moveDown_ = new QPushButton(QStringLiteral("下移"), view);
  moveDown_->setObjectName(QStringLiteral("plugin-tool-move-down"));
  uninstall_ = new QToolButton(view);
  uninstall_->setObjectName(QStringLiteral("plugin-uninstall"));
  uninstall_->setText(QStringLiteral("卸载插件…"));
  uninstall_->setPopupMode(QToolButton::InstantPopup);
  uninstall_->setMenu(new QMenu(uninstall_));
  import_ = new QPushButton(QStringLiteral("导入插件…"), view);
  import_->setObjectName(QStringLiteral("plugin-import"));
  bar->addWidget(moveUp_);
  bar->addWidget(moveDown_);
  bar->addStretch(1);
  bar->addWidget(uninstall_);
  bar->addWidget(import_);
  layout->addLayout(bar);
  layout->addSpacing(10);

  feedback_ = QSSecondaryLabel(QString(), 11, view);
  feedback_->setObjectName(QStringLiteral("plugin-management-feedback"));
  feedback_->setWordWrap(true);
  feedback_->setMinimumHeight(30);
  feedback_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(feedback_);

  QPointer<QSPluginManagementController> self(this);
  // Switching tabs goes through setGroup, which also clears any drag and reloads the rows.
  connect(groups_, &QTabBar::currentChanged, this, [this](int index) { setGroup(index); });
  connect(moveUp_, &QPushButton::clicked, this, &QSPluginManagementController::moveUp);
  connect(moveDown_, &QPushButton::clicked, this, &QSPluginManagementController::moveDown);
  connect(import_, &QPushButton::clicked, this, &QSPluginManagementController::importPlugin);
  // The move buttons are updated on every selection change, since their state depends on the
  // selected row's neighbours.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateMoveButtons(); });
  // The first reload fills the table for the initial tab.
  reloadPreservingIdentifier(std::nullopt);
}

int QSPluginManagementController::groupIndex() const {
  int index = groups_ ? groups_->currentIndex() : 0;
  // Clamped so kGroups is never indexed out of range; before the tab bar exists, the first group
  // is used.
  return std::clamp(index, 0, 2);
}

QString QSPluginManagementController::currentGroup() const { return QLatin1String(kGroups[groupIndex()]); }

std::optional<QString> QSPluginManagementController::selectedIdentifier() const {
  if (!table_ || !table_->selectionModel()) return std::nullopt;
  QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  int row = rows.front().row();
  // The selection can briefly disagree with rows_ during a reload, so a row out of range yields no
  // identifier.
  if (row < 0 || row >= static_cast<int>(rows_.as_array().size())) return std::nullopt;
  return stringOf(rows_.as_array()[static_cast<size_t>(row)], u"id");
}

// A row out of range gives a null string instead of failing.
QString QSPluginManagementController::slotOf(int row) const {
  const JsonArray &rows = rows_.as_array();
  if (row < 0 || row >= static_cast<int>(rows.size())) return QString();
  return stringOf(rows[static_cast<size_t>(row)], u"slot");
}

int QSPluginManagementController::rowOf(const QString &identifier) const {
  const JsonArray &rows = rows_.as_array();
  for (size_t i = 0; i < rows.size(); ++i)
    if (stringOf(rows[i], u"id") == identifier) return static_cast<int>(i);
  return -1;
}

// Tools whose id starts with user. are labelled with their plug-in's display name, falling back to
// the plug-in id when there is no manager or the name is empty; built-in tools are labelled by
// their type field.
QString QSPluginManagementController::originOf(const QSJson &row) const {
  QString id = stringOf(row, u"id");
  if (id.startsWith(QStringLiteral("user."))) {
    QString pluginId = stringOf(row, u"pluginId");
    QString name = manager_ && !pluginId.isNull() ? manager_->nameForPlugin(pluginId) : pluginId;
    return QStringLiteral("插件 · %1").arg(name.isEmpty() ? pluginId : name);
  }
  QString type = stringOf(row, u"type");
  if (type == QStringLiteral("action")) return QStringLiteral("内置 · 操作");
  if (type == QStringLiteral("annotation")) return QStringLiteral("内置 · 工具");
  return QStringLiteral("工具");
}

QImage QSPluginManagementController::iconForTool(const QSJson &row, QString *kind) const {
  QString pluginId = stringOf(row, u"pluginId");
  // The plug-in's own icon wins, then a built-in named icon, then the puzzle piece; kind records
  // which source was used, for state().
  if (manager_ && !pluginId.isNull()) {
    QImage icon = manager_->iconForPlugin(pluginId);
    if (!icon.isNull()) {
      if (kind) *kind = QStringLiteral("plugin");
      return icon;
    }
  }
  // Icons are drawn in the view's text colour and pixel ratio so they match the theme and stay
  // sharp; without a view, they are black at ratio 1.
  QColor text = view_ ? view_->palette().color(QPalette::Text) : QColor(Qt::black);
  qreal ratio = view_ ? view_->devicePixelRatioF() : 1.0;
  QString name = stringOf(row, u"icon");
  // Names outside the built-in list, the fallback's own name included, skip straight to the puzzle
  // piece.
  if (QSBuiltinIconNames().contains(name)) {
    QImage icon = QSIconImage(name, QSize(18, 18), text, ratio);
    if (!icon.isNull()) {
      if (kind) *kind = QStringLiteral("builtin:") + name;
      return icon;
    }
  }
  if (kind) *kind = QStringLiteral("fallback");
  return QSFallbackIconImage(QSize(18, 18), text, ratio);
}

void QSPluginManagementController::reloadPreservingIdentifier(const std::optional<QString> &identifier) {
  if (!view_) return;
  // 1. Rows of the group: the "tools" part, then the "finish" part, each in the store's order.
  JsonArray rows;
  if (store_) {
    QSJson tools = store_->toolsForGroup(currentGroup());
    // Collecting all tools rows before all finish rows keeps each slot contiguous, which the move
    // buttons and drop checks rely on; rows with any other slot are not shown.
    for (const char16_t *slot : {u"tools", u"finish"})
      for (const Json &tool : tools.as_array())
        if (tool.is_object() && stringOf(tool, u"slot") == QString::fromUtf16(slot)) rows.push_back(tool);
  }
  rows_ = Json(std::move(rows));
  model_->removeRows(0, model_->rowCount());
  const JsonArray &list = rows_.as_array();
  model_->setRowCount(static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    const Json &row = list[i];
    int r = static_cast<int>(i);
    QString id = stringOf(row, u"id");
    QString title = stringOf(row, u"title");
    if (title.isEmpty()) title = QStringLiteral("工具");
    // Each row is drawn with index widgets, an icon with a two-line label in column 0 and an
    // enable check box in column 1, while the model items themselves stay empty.
    auto *cell = new QWidget();
    auto *cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(4, 0, 8, 0);
    cellLayout->setSpacing(10);
    auto *image = new QLabel(cell);
    image->setFixedSize(20, 20);
    image->setAlignment(Qt::AlignCenter);
    QImage icon = iconForTool(row, nullptr);
    image->setPixmap(QPixmap::fromImage(icon));
    image->setAccessibleDescription(icon.isNull() ? QStringLiteral("工具") : title);
    auto *stack = new QVBoxLayout();
    stack->setSpacing(1);
    auto *titleLabel = new QLabel(title, cell);
    QFont font = titleLabel->font();
    font.setPointSize(13);
    titleLabel->setFont(font);
    stack->addWidget(titleLabel);
    stack->addWidget(QSSecondaryLabel(originOf(row), 11, cell));
    cellLayout->addWidget(image, 0, Qt::AlignVCenter);
    cellLayout->addLayout(stack, 1);
    table_->setIndexWidget(model_->index(r, 0), cell);

    auto *box = new QCheckBox(QStringLiteral("启用"));
    box->setObjectName(id);
    box->setChecked(boolOf(row, u"enabled"));
    box->setAccessibleName(QStringLiteral("启用%1").arg(title));
    if (stringOf(row, u"command") == QStringLiteral("pin"))
      box->setToolTip(QStringLiteral("关闭后会关闭所有贴图并释放贴图快捷键。"));
    QPointer<QSPluginManagementController> self(this);
    // The handler captures the tool id rather than the row, so it stays correct after later
    // reloads reorder the rows.
    connect(box, &QCheckBox::clicked, this, [self, id](bool on) {
      if (self) self->toggleTool(id, on);
    });
    table_->setIndexWidget(model_->index(r, 1), box);
  }

  // 2. Selection.
  table_->clearSelection();
  // The tool selected before is reselected by id, so a moved tool stays selected at its new row; a
  // tool no longer in the group leaves nothing selected.
  if (identifier) {
    int r = rowOf(*identifier);
    if (r >= 0) table_->selectRow(r);
  }
  // 3. Empty label.
  emptyLabel_->setVisible(list.empty());
  emptyLabel_->setText(store_ ? QStringLiteral("暂无可管理项") : QStringLiteral("工具管理尚未初始化"));
  // 4. Feedback.
  if (store_ && store_->loadError()) {
    feedback_->setText(QStringLiteral("上次工具设置无法读取，当前显示默认布局。修改后将替换原设置。"));
    feedbackRed_ = true;
  } else {
    QString status = manager_ ? manager_->statusMessage() : QString();
    feedback_->setText(status.isEmpty() ? QStringLiteral("设置自动保存，新加入的工具显示在列表末尾。") : status);
    feedbackRed_ = false;
  }
  QPalette palette = feedback_->palette();
  palette.setColor(QPalette::WindowText, feedbackRed_ ? kRed : view_->palette().color(QPalette::PlaceholderText));
  feedback_->setPalette(palette);
  feedback_->setForegroundRole(QPalette::WindowText);
  // 5. Import.
  bool busy = manager_ && manager_->isBusy();
  // Import needs a manager that is not busy; the tooltip says whether the plug-in service exists
  // at all.
  import_->setEnabled(manager_ && !busy);
  import_->setToolTip(manager_ ? QStringLiteral("选择包含 manifest.json 和 plugin.wasm 的本地 ZIP")
                               : QStringLiteral("插件服务尚未初始化"));
  // 6. Uninstall menu.
  QMenu *menu = uninstall_->menu();
  // The uninstall menu is rebuilt on every reload: a disabled title entry, then one entry per
  // installed plug-in that carries its id and is labelled by its name, or by its id when the name
  // is empty.
  menu->clear();
  QAction *titleItem = menu->addAction(QStringLiteral("卸载插件…"));
  titleItem->setEnabled(false);
  QStringList installed = manager_ ? manager_->installedPluginIDs() : QStringList();
  for (const QString &pluginId : installed) {
    QString name = manager_->nameForPlugin(pluginId);
    QAction *item = menu->addAction(name.isEmpty() ? pluginId : name);
    item->setData(pluginId);
    QPointer<QSPluginManagementController> self(this);
    connect(item, &QAction::triggered, this, [self, pluginId] {
      if (self) self->uninstallPlugin(pluginId);
    });
  }
  // With no installed plug-ins or a busy manager the button is disabled, though the title entry
  // still exists.
  uninstall_->setEnabled(!installed.isEmpty() && !busy);
  // 7. Move buttons.
  updateMoveButtons();
}

void QSPluginManagementController::updateMoveButtons() {
  if (!view_) return;
  std::optional<QString> selected = selectedIdentifier();
  int s = selected ? rowOf(*selected) : -1;
  int count = static_cast<int>(rows_.as_array().size());
  // A row can only move within its slot: with A and B in tools and C in finish, selecting C
  // disables Up because row 1 is tools, and selecting B disables Down because row 2 is finish.
  moveUp_->setEnabled(s >= 1 && slotOf(s) == slotOf(s - 1));
  moveDown_->setEnabled(s >= 0 && s + 1 < count && slotOf(s) == slotOf(s + 1));
}

void QSPluginManagementController::setGroup(int index) {
  if (!view_) return;
  // A drag begun in another group can never be dropped here, so switching groups discards it.
  draggedIdentifier_.reset();
  draggedGroup_.reset();
  if (groups_->currentIndex() != index) {
    // Blocking the tab bar's signals keeps the index change from calling setGroup again through
    // currentChanged.
    QSignalBlocker block(groups_);
    groups_->setCurrentIndex(std::clamp(index, 0, 2));
  }
  reloadPreservingIdentifier(std::nullopt);
}

void QSPluginManagementController::selectTool(const QString &identifier) {
  if (!view_) return;
  int r = rowOf(identifier);
  if (r >= 0)
    table_->selectRow(r);
  else
    table_->clearSelection();
  updateMoveButtons();
}

bool QSPluginManagementController::moveIdentifier(const QString &identifier, const std::optional<QString> &before) {
  if (!store_) return false;
  QSError error;
  // before is the id the tool should be placed ahead of; none is passed when no same-slot row
  // follows the target position.
  bool ok = store_->moveTool(identifier, currentGroup(), before, &error);
  // The order matters: the reload rewrites the feedback line, so the red message must be shown
  // after it; the reload also shows whatever order the store kept.
  reloadPreservingIdentifier(identifier);
  if (!ok) showError(error);
  return ok;
}

void QSPluginManagementController::toggleTool(const QString &identifier, bool enabled) {
  if (!store_) return;
  QSError error;
  bool ok = store_->setToolEnabled(identifier, enabled, &error);
  // The reload sets the check box from the store's row, so a refused toggle shows the stored value
  // again.
  reloadPreservingIdentifier(identifier);
  if (!ok) showError(error);
}

void QSPluginManagementController::moveUp() {
  if (!moveUp_ || !moveUp_->isEnabled()) return;
  std::optional<QString> selected = selectedIdentifier();
  int s = selected ? rowOf(*selected) : -1;
  if (s < 1) return;
  // Placing the tool ahead of the row above it swaps the two.
  moveIdentifier(*selected, stringOf(rows_.as_array()[static_cast<size_t>(s - 1)], u"id"));
}

void QSPluginManagementController::moveDown() {
  if (!moveDown_ || !moveDown_->isEnabled()) return;
  std::optional<QString> selected = selectedIdentifier();
  int s = selected ? rowOf(*selected) : -1;
  int count = static_cast<int>(rows_.as_array().size());
  if (s < 0 || s + 1 >= count) return;
  std::optional<QString> before;
  // Placing the tool ahead of the row two below moves it past its neighbour: with A, B and C in
  // one slot and A selected, A goes ahead of C; when that row is missing or in another slot, no
  // before id is given.
  if (s + 2 < count && slotOf(s + 2) == slotOf(s)) before = stringOf(rows_.as_array()[static_cast<size_t>(s + 2)], u"id");
  moveIdentifier(*selected, before);
}

void QSPluginManagementController::showError(const std::optional<QSError> &error) {
  if (!view_) return;
  // Errors without a message get a generic text.
  QString text = error && !error->message.isEmpty() ? error->message : QStringLiteral("无法修改工具设置。");
  feedback_->setText(text);
  feedbackRed_ = true;
  QPalette palette = feedback_->palette();
  palette.setColor(QPalette::WindowText, kRed);
  feedback_->setPalette(palette);
  // The accessibility event lets assistive tools announce the new message.
  QAccessibleValueChangeEvent event(feedback_, text);
  QAccessible::updateAccessibility(&event);
}

void QSPluginManagementController::importPlugin() {
  if (!manager_ || manager_->isBusy() || !view_) return;
  qs::platform::PanelRequest request;
  request.kind = qs::platform::PanelRequest::Kind::Open;
  request.prompt = QStringLiteral("导入插件");
  request.nameFilters = {QStringLiteral("ZIP (*.zip)")};
  request.parent = view_->window();
  QPointer<QSPluginManagementController> self(this);
  // The file panel answers later, so the page is checked again; a cancelled panel gives no path.
  presenter_.showPanel(request, [self](std::optional<QString> path) {
    if (!self || !path || !self->manager_) return;
    self->manager_->importZIP(*path, [self](std::optional<QSError> error) {
      // Failures from the user cancelling are not shown; other failures appear in the feedback
      // line.
      if (self && error && !error->isUserCancelled()) self->showError(error);
    });
  });
}

void QSPluginManagementController::uninstallPlugin(const QString &pluginId) {
  if (!manager_ || manager_->isBusy() || !view_) return;
  QString name = manager_->nameForPlugin(pluginId);
  qs::platform::AlertRequest request;
  request.message = QStringLiteral("卸载“%1”？").arg(name.isEmpty() ? pluginId : name);
  request.informative = QStringLiteral("将移除该插件的全部工具并取消正在运行的任务。工具顺序和开关会保留，重新安装时可恢复。");
  request.buttons = {QStringLiteral("卸载"), QStringLiteral("取消")};
  // Button 0 is both the destructive choice and the only answer that proceeds.
  request.destructiveButton = 0;
  request.parent = view_->window();
  QPointer<QSPluginManagementController> self(this);
  presenter_.showAlert(request, [self, pluginId](int answer) {
    if (!self || answer != 0 || !self->manager_) return;
    self->manager_->uninstallPlugin(pluginId, [self](std::optional<QSError> error) {
      if (self && error) self->showError(error);
    });
  });
}

QMimeData *QSPluginManagementController::beginDrag(int row) {
  const JsonArray &rows = rows_.as_array();
  if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
  QString id = stringOf(rows[static_cast<size_t>(row)], u"id");
  // The id and group recorded here are what validateDrop later checks the payload against.
  draggedIdentifier_ = id;
  draggedGroup_ = currentGroup();
  auto *data = new QMimeData();
  // The payload is the tool id in UTF-8 under the page's own mime type; the caller owns the
  // returned object.
  data->setData(kQSToolRowMimeType, id.toUtf8());
  return data;
}

bool QSPluginManagementController::validateDrop(const QMimeData *data, int row, bool fromOwnTable) const {
  if (!fromOwnTable || !data || !data->hasFormat(kQSToolRowMimeType)) return false;
  int count = static_cast<int>(rows_.as_array().size());
  // row is an insertion position from 0 to count, where count means after the last row.
  if (row < 0 || row > count) return false;
  if (!draggedIdentifier_ || !draggedGroup_ || *draggedGroup_ != currentGroup()) return false;
  QString id = QString::fromUtf8(data->data(kQSToolRowMimeType));
  if (id != *draggedIdentifier_) return false;
  int dragged = rowOf(id);
  if (dragged < 0) return false;
  QString slot = slotOf(dragged);
  // The position must touch a row of the dragged tool's slot, either the row at it or the one
  // above it: with A and B in tools and C in finish, dragging A to position 2 passes through B
  // above, while position 3 fails because C is finish.
  return (row < count && slotOf(row) == slot) || (row >= 1 && slotOf(row - 1) == slot);
}

bool QSPluginManagementController::acceptDrop(const QMimeData *data, int row, bool fromOwnTable) {
  if (!validateDrop(data, row, fromOwnTable)) return false;
  QString id = *draggedIdentifier_;
  int dragged = rowOf(id);
  int count = static_cast<int>(rows_.as_array().size());
  std::optional<QString> before;
  // Dropping after the last row of the slot leaves before empty, as moveDown does for that slot's
  // last position.
  if (row < count && slotOf(row) == slotOf(dragged)) before = stringOf(rows_.as_array()[static_cast<size_t>(row)], u"id");
  if (before == id) return true;  // just above itself: nothing moves
  return moveIdentifier(id, before);
}

void QSPluginManagementController::endDrag() {
  draggedIdentifier_.reset();
  draggedGroup_.reset();
}

QSJson QSPluginManagementController::state() const {
  JsonArray rows;
  for (const Json &row : rows_.as_array()) {
    QString kind;
    // Only the kind is wanted; the image is drawn and discarded.
    iconForTool(row, &kind);
    QString title = stringOf(row, u"title");
    rows.push_back(Json(JsonObject{{u"id", qs::platform::json(stringOf(row, u"id"))},
                                   {u"title", qs::platform::json(title.isEmpty() ? QStringLiteral("工具") : title)},
                                   {u"origin", qs::platform::json(originOf(row))},
                                   {u"enabled", Json(boolOf(row, u"enabled"))},
                                   {u"icon", qs::platform::json(kind)}}));
  }
  std::optional<QString> selected = selectedIdentifier();
  JsonArray items;
  if (uninstall_)
    for (QAction *action : uninstall_->menu()->actions()) items.push_back(qs::platform::json(action->text()));
  // Controls not yet built report as disabled or empty, and the empty label is reported only while
  // it is shown, else null.
  return Json(JsonObject{
      {u"group", Json(groupIndex())},
      {u"rows", Json(std::move(rows))},
      {u"selected", selected ? qs::platform::json(*selected) : Json()},
      {u"moveUp", Json(moveUp_ && moveUp_->isEnabled())},
      {u"moveDown", Json(moveDown_ && moveDown_->isEnabled())},
      {u"feedback", Json(JsonObject{{u"text", qs::platform::json(feedback_ ? feedback_->text() : QString())},
                                    {u"red", Json(feedbackRed_)}})},
      {u"emptyLabel", emptyLabel_ && !emptyLabel_->isHidden() ? qs::platform::json(emptyLabel_->text()) : Json()},
      {u"import", Json(JsonObject{{u"enabled", Json(import_ && import_->isEnabled())},
                                  {u"toolTip", qs::platform::json(import_ ? import_->toolTip() : QString())}})},
      {u"uninstall", Json(JsonObject{{u"enabled", Json(uninstall_ && uninstall_->isEnabled())}, {u"items", Json(std::move(items))}})}});
}

QSPluginPageFactory QSPluginManagementPageFactory() {
  // Each call makes a new page, which then becomes the one current() returns.
  return [](QSHostContext &context, QSToolRegistryStoring *store) -> std::unique_ptr<QSPluginManagementPage> {
    return std::make_unique<QSPluginManagementController>(context.platform.notifications, context.platform.presenter,
                                                          store);
  };
}
