/*
 * Provides the placeholder plug-in page: a bare named widget whose setters and invalidate do
 * nothing. The page deletes its view only while no window has taken it as a child. The guarded
 * pointer also goes null if the window destroys the view first.
 */
#include "native/settings/QSPluginManagementPage.h"

#include <QPointer>
#include <QWidget>

namespace {

class QSEmptyPluginPage final : public QSPluginManagementPage {
 public:
  QSEmptyPluginPage() : view_(new QWidget) { view_->setObjectName(QStringLiteral("pluginManagementPage")); }
  ~QSEmptyPluginPage() override {
    // Not yet taken by a window: the view is still this page's.
    if (view_ && !view_->parent()) delete view_;
  }
  QWidget *view() override { return view_; }
  void setToolRegistryStore(QSToolRegistryStoring *) override {}
  void setUserPluginManager(QSUserPluginManaging *) override {}
  void invalidate() override {}

 private:
  QPointer<QWidget> view_;
};

}  // namespace

QSPluginPageFactory QSEmptyPluginPageFactory() {
  // The factory ignores the context and store and makes a fresh empty page for each window.
  return [](QSHostContext &, QSToolRegistryStoring *) { return std::make_unique<QSEmptyPluginPage>(); };
}
