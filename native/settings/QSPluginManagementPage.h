// The settings window's "插件管理" page as the window hosts it. The plug-in manager provides the
// real page through a factory handed to the settings controller; until it does, the window shows
// an empty page in its place.
#pragma once

#include <functional>
#include <memory>

class QWidget;
class QSToolRegistryStoring;
class QSUserPluginManaging;
struct QSHostContext;

class QSPluginManagementPage {
 public:
  virtual ~QSPluginManagementPage() = default;
  // The page's view. The window takes it into its page stack and destroys it with itself.
  virtual QWidget *view() = 0;
  // Moves the page's observations to the new store or manager (either may be null).
  virtual void setToolRegistryStore(QSToolRegistryStoring *store) = 0;
  virtual void setUserPluginManager(QSUserPluginManaging *manager) = 0;
  // The window is closing: every observation and reference goes; the page is dropped after.
  virtual void invalidate() = 0;
};

// Makes the page for a new settings window, created with the tool-registry store.
using QSPluginPageFactory =
    std::function<std::unique_ptr<QSPluginManagementPage>(QSHostContext &context, QSToolRegistryStoring *store)>;

// The empty page shown until the plug-in manager provides its own.
QSPluginPageFactory QSEmptyPluginPageFactory();
