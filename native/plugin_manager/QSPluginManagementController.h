// The "插件管理" page of the settings window: the tools of one toolbar group with icon, title,
// origin and enable switch, reordered by drag and drop or the move buttons; plug-in import
// from a ZIP and uninstall after a confirmation. Every change goes to the tool-registry store
// or the plug-in manager; the page redraws whenever either announces a change.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "native/app/controllers/QSHostTypes.h"
#include "native/settings/QSPluginManagementPage.h"

class QCheckBox;
class QLabel;
class QMimeData;
class QPushButton;
class QStandardItemModel;
class QTabBar;
class QTableView;
class QToolButton;
class QWidget;
namespace qs::platform {
class NotificationCenter;
class Presenter;
}  // namespace qs::platform

inline const QString kQSToolRowMimeType = QStringLiteral("dev.quobisnap.tool-row");

class QSPluginManagementController final : public QObject, public QSPluginManagementPage {
  Q_OBJECT
 public:
  QSPluginManagementController(qs::platform::NotificationCenter &notifications, qs::platform::Presenter &presenter,
                               QSToolRegistryStoring *store);
  ~QSPluginManagementController() override;

  // QSPluginManagementPage
  QWidget *view() override;
  void setToolRegistryStore(QSToolRegistryStoring *store) override;
  void setUserPluginManager(QSUserPluginManaging *manager) override;
  void invalidate() override;

  int groupIndex() const;
  QString currentGroup() const;
  std::optional<QString> selectedIdentifier() const;
  const QSJson &rows() const { return rows_; }
  void reloadPreservingIdentifier(const std::optional<QString> &identifier);

  // Actions.
  void setGroup(int index);
  void selectTool(const QString &identifier);
  void toggleTool(const QString &identifier, bool enabled);
  void moveUp();
  void moveDown();
  void importPlugin();
  void uninstallPlugin(const QString &pluginId);

  // Drag and drop through the page's own table: the pasteboard data of a dragged row, the
  // validation of a drop above row r, its acceptance, and the end of the session.
  QMimeData *beginDrag(int row);
  bool validateDrop(const QMimeData *data, int row, bool fromOwnTable) const;
  bool acceptDrop(const QMimeData *data, int row, bool fromOwnTable);
  void endDrag();

  // What the page shows, for the test driver.
  QSJson state() const;
  // The newest live page (the settings window has at most one).
  static QSPluginManagementController *current();

 private:
  friend class QSToolRowModel;
  void buildView();
  void observe();
  bool moveIdentifier(const QString &identifier, const std::optional<QString> &before);
  void showError(const std::optional<QSError> &error);
  void updateMoveButtons();
  QImage iconForTool(const QSJson &row, QString *kind) const;
  QString originOf(const QSJson &row) const;
  QString slotOf(int row) const;
  int rowOf(const QString &identifier) const;

  qs::platform::NotificationCenter &notifications_;
  qs::platform::Presenter &presenter_;
  QSToolRegistryStoring *store_ = nullptr;
  QSUserPluginManaging *manager_ = nullptr;
  uint64_t storeObservation_ = 0, managerObservation_ = 0;
  QPointer<QWidget> view_;
  QTabBar *groups_ = nullptr;
  QTableView *table_ = nullptr;
  QStandardItemModel *model_ = nullptr;
  QLabel *emptyLabel_ = nullptr;
  QLabel *feedback_ = nullptr;
  QPushButton *moveUp_ = nullptr, *moveDown_ = nullptr, *import_ = nullptr;
  QToolButton *uninstall_ = nullptr;
  QSJson rows_;
  bool feedbackRed_ = false;
  std::optional<QString> draggedIdentifier_, draggedGroup_;
};

// The factory the settings window makes its plug-in page with.
QSPluginPageFactory QSPluginManagementPageFactory();
