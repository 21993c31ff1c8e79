// The settings window: a window of fixed width with a toolbar of five pages ("通用", "快捷键",
// "插件管理", "关于", "更新"). The window, its pages and every control exist only between the first
// show and the window's closing; closing really destroys them, and the host then drops this
// controller, so the next opening builds everything anew.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "native/app/QSControllerFactory.h"
#include "native/settings/QSPluginManagementPage.h"
#include "native/shortcuts/QSPinShortcutStore.h"
#include "native/shortcuts/QSShortcutStore.h"

class QAbstractButton;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMainWindow;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTextEdit;
class QToolBar;
class QToolButton;
class QSShortcutRecorder;
class QSSpinner;
class QSPreferencesWindow;

class QSPreferencesController final : public QObject, public QSPreferencesControlling {
  Q_OBJECT
 public:
  // The page identifiers in toolbar order.
  static const QStringList &pageIdentifiers();
  // The global and the pinned-image actions in row order.
  static const QStringList &globalActions();
  static const QStringList &pinActions();

  QSPreferencesController(QSHostContext &context, QString coreVersion, QSJson diagnostics, QObject *parent = nullptr);
  ~QSPreferencesController() override;

  // QSPreferencesControlling
  void setToolRegistryStore(QSToolRegistryStoring *store) override;
  void setUserPluginManager(QSUserPluginManaging *manager) override;
  void setUpdateController(QSUpdateControlling *controller) override;
  void setShortcutRegistrationError(const QString &message) override;
  void setPinShortcutRegistrationError(const QString &message) override;
  void show() override;
  quint64 windowNumber() const override;
  void selectPage(const QString &identifier) override;

  // Where the plug-in page comes from (the empty page until the plug-in manager provides one).
  void setPluginPageFactory(QSPluginPageFactory factory) { pluginPageFactory_ = std::move(factory); }

  QMainWindow *window() const;
  // The toolbar's selected item: the shown page; null without a window.
  QString selectedPage() const;
  // The size of the window's content below its toolbar.
  QSize contentSize() const;

  // Appearance: "system", "light" or "dark"; anything else is ignored.
  QString appearanceChoice() const;
  void setAppearanceChoice(const QString &choice);

  // The pin feature switch.
  bool pinningEnabled() const;
  void setPinningEnabled(bool enabled);
  void refreshPinningControl();

  // The About page's technical details.
  bool technicalDetailsVisible() const;
  void toggleTechnicalDetails();

  // The shortcut pages.
  void selectShortcutGroup(int index);
  void cancelShortcutRecording();
  void notifyShortcutRecordingState();
  void setShortcutFeedback(const QString &text, bool error);
  void setPinShortcutFeedback(const QString &text, bool error);
  bool anyShortcutRecording() const;

  // The updates page.
  void refreshUpdatePage();
  void confirmUninstall();
  int updateStatusHeight() const { return updateStatusHeight_; }

 private:
  void buildWindow();
  void windowWillClose();
  void resizeSelectedPage();
  int contentHeightOfSelectedPage() const;
  void observeToolRegistry();

  QWidget *generalPage();
  QWidget *aboutPage();
  QWidget *shortcutsPage();
  QWidget *globalShortcutsPage();
  QWidget *pinShortcutsPage();
  QWidget *updatesPage();
  QWidget *shortcutRow(const QString &action, const QString &label);
  void pinShortcutRow(const QString &action, const QString &label, class QGridLayout *grid, int row);
  void updateShortcutAvailability();
  void clearShortcut(const QString &action);
  void resetShortcuts();
  void clearPinShortcut(const QString &action);
  void resetPinShortcuts();
  void startRecording();
  void updateStateChanged();
  QString releaseVersionText() const;

  QSHostContext &context_;
  QString coreVersion_;
  QSJson diagnostics_;
  QSShortcutStore shortcutStore_;
  QSPinShortcutStore pinShortcutStore_;
  QSToolRegistryStoring *toolRegistry_ = nullptr;
  QSUserPluginManaging *userPlugins_ = nullptr;
  QSUpdateControlling *updates_ = nullptr;
  QString shortcutRegistrationError_;
  QString pinShortcutRegistrationError_;
  QSPluginPageFactory pluginPageFactory_;
  uint64_t registryObservation_ = 0;
  uint64_t updateObservation_ = 0;

  // What exists only with the window.
  QPointer<QSPreferencesWindow> window_;
  QPointer<QToolBar> toolbar_;
  QPointer<QActionGroup> toolbarItems_;
  QPointer<QStackedWidget> pages_;
  QPointer<QComboBox> appearancePopup_;
  QPointer<QCheckBox> pinningCheckbox_;
  QPointer<QLabel> pinningDescription_;
  QPointer<QWidget> technicalDetails_;
  QPointer<QToolButton> disclosure_;
  std::unique_ptr<QSPluginManagementPage> pluginManagement_;
  QHash<QString, QPointer<QSShortcutRecorder>> shortcutRecorders_;
  QHash<QString, QPointer<QToolButton>> shortcutClearButtons_;
  QHash<QString, QPointer<QSShortcutRecorder>> pinShortcutRecorders_;
  QHash<QString, QPointer<QToolButton>> pinShortcutClearButtons_;
  QPointer<QLabel> shortcutFeedback_;
  QPointer<QLabel> shortcutAvailability_;
  QPointer<QLabel> pinShortcutFeedback_;
  QPointer<QPushButton> startRecordingButton_;
  QPointer<QTabBar> shortcutScope_;
  QPointer<QStackedWidget> shortcutGroups_;
  QPointer<QCheckBox> automaticUpdatesCheckbox_;
  QPointer<QPushButton> checkUpdatesButton_;
  QPointer<QPushButton> cancelUpdatesButton_;
  QPointer<QPushButton> releasePageButton_;
  QPointer<QPushButton> uninstallButton_;
  QPointer<QSSpinner> updateProgress_;
  QPointer<QTextEdit> updateStatus_;
  int updateStatusHeight_ = 34;
  bool sheetShown_ = false;
};
