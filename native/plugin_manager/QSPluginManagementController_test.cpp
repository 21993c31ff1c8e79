// The plug-in settings page over a real tool-registry store and a fake plug-in manager: rows and
// origins, move buttons and drops within slots, the controls without a manager or a store, the
// saved-layout notice, uninstall through the alert, and icon choice.
#include <QAction>
#include <QCoreApplication>
#include <QWidget>
#include <QMimeData>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "native/app/controllers/QSUserPluginManaging.h"
#include "native/plugin_manager/QSIconImage.h"
#include "native/plugin_manager/QSPluginManagementController.h"
#include "native/plugin_manager/QSToolRegistryStore.h"
#include "platform/defaults_suite.h"
#include "platform/notification_center.h"
#include "platform/presenter.h"

using namespace qs::platform;

namespace {

// Keeps the ids it is asked to uninstall and reports success at once; installedPluginIDs answers
// with ids, and each name is "Name of " followed by the id.
struct FakeManager final : QSUserPluginManaging {
  QStringList ids;
  QStringList uninstalled;
  void loadInstalledPlugins(std::function<void(std::optional<QSError>)>) override {}
  bool invokeTool(const QString &, const QString &, int) override { return false; }
  QString statusMessage() const override { return QString(); }
  void closeCapture(int) override {}
  QImage iconForPlugin(const QString &) override { return QImage(); }
  bool isBusy() const override { return false; }
  void shutdown(std::function<void()> done) override { done(); }
  QStringList installedPluginIDs() const override { return ids; }
  QString nameForPlugin(const QString &id) const override { return QStringLiteral("Name of ") + id; }
  void uninstallPlugin(const QString &id, std::function<void(std::optional<QSError>)> done) override {
    uninstalled << id;
    done(std::nullopt);
  }
};

// Each test gets its own defaults suite in a temporary folder, a notification center that records
// what is posted, and a presenter that answers alerts from a queue.
struct PageTest : ::testing::Test {
  QTemporaryDir dir;
  NotificationCenter notifications;
  DefaultsSuite suite{QStringLiteral("test.suite"), dir.path(), &notifications};
  ScriptedPresenter presenter;

  // The manager is set after construction, as the settings window would do it, and the view is
  // shown so table and layout code runs.
  std::unique_ptr<QSPluginManagementController> open(QSToolRegistryStoring *store, QSUserPluginManaging *manager) {
    auto page = std::make_unique<QSPluginManagementController>(notifications, presenter, store);
    page->setUserPluginManager(manager);
    page->view()->show();
    return page;
  }
  static QStringList ids(const QSPluginManagementController &page) {
    QStringList out;
    for (const Json &row : page.rows().as_array()) out << stringOf(row, u"id");
    return out;
  }
  static QStringList slotList(const QSPluginManagementController &page) {
    QStringList out;
    for (const Json &row : page.rows().as_array()) out << stringOf(row, u"slot");
    return out;
  }
  // Gives -1 when no row has that slot.
  static int lastOf(const QStringList &list, const QString &slot) { return static_cast<int>(list.lastIndexOf(slot)); }
  // Counts the registry-change notifications, so a test can tell whether an action wrote to the
  // store at all.
  size_t changes() const {
    size_t n = 0;
    for (const QString &name : notifications.postedNames()) n += name == notifications::kToolRegistryDidChange;
    return n;
  }
};

// Runs against the default layout, whose rows hold all the tools slot first and the finish slot
// right after it.
TEST_F(PageTest, RowsKeepTheirSlotsWhenMovedOrDropped) {
  QSToolRegistryStore store(suite, &notifications);
  FakeManager manager;
  auto page = open(&store, &manager);
  QStringList s = slotList(*page);
  int lastTools = lastOf(s, QStringLiteral("tools"));
  // At least three tools rows are needed, because the rows at lastTools - 1 and lastTools are both
  // used below.
  ASSERT_GE(lastTools, 2);
  ASSERT_EQ(s.indexOf(QStringLiteral("finish")), lastTools + 1) << "the tools part comes first";

  Json state = page->state();
  const Json &first = member(state, u"rows")->as_array()[0];
  EXPECT_EQ(stringOf(first, u"origin"), QStringLiteral("内置 · 工具"));
  EXPECT_TRUE(stringOf(first, u"icon").startsWith(QStringLiteral("builtin:")));

  // The last tools row cannot move down, the first finish row cannot move up.
  page->selectTool(ids(*page)[lastTools]);
  // The move buttons stop at slot borders as well as at the ends of the table.
  EXPECT_FALSE(member(page->state(), u"moveDown")->as_bool());
  page->selectTool(ids(*page)[lastTools + 1]);
  EXPECT_FALSE(member(page->state(), u"moveUp")->as_bool());

  // Down from the second-to-last tools row: the end of the tools part, still selected.
  QString moved = ids(*page)[lastTools - 1];
  page->selectTool(moved);
  // One step down from the second-to-last tools row reaches the last tools row, and the selection
  // follows the moved identifier.
  page->moveDown();
  EXPECT_EQ(ids(*page)[lastTools], moved);
  EXPECT_EQ(page->selectedIdentifier(), moved);

  // A drop just above itself changes nothing; a drop between the parts ends the tools part.
  size_t before = changes();
  QString top = ids(*page)[0];
  // The caller owns the returned data.
  std::unique_ptr<QMimeData> data(page->beginDrag(0));
  // A drop above itself is accepted but posts no change, so the store is not written.
  EXPECT_TRUE(page->acceptDrop(data.get(), 0, true));
  EXPECT_EQ(changes(), before);
  EXPECT_FALSE(page->validateDrop(data.get(), 0, false)) << "drops from elsewhere are refused";
  // A drop above the first finish row places the dragged row at the end of the tools part, and
  // every row keeps its slot.
  EXPECT_TRUE(page->acceptDrop(data.get(), lastTools + 1, true));
  EXPECT_EQ(ids(*page)[lastTools], top);
  EXPECT_EQ(slotList(*page), s);

  // A drag of a finish row may not land among the tools; after a group switch nothing lands.
  data.reset(page->beginDrag(lastTools + 1));
  // A finish row may land after the last row, which is still the finish part, but not above row 1
  // among the tools.
  EXPECT_FALSE(page->validateDrop(data.get(), 1, true));
  EXPECT_TRUE(page->validateDrop(data.get(), static_cast<int>(s.size()), true));
  // Switching groups away and back ends the drag, so even the earlier valid drop is refused.
  page->setGroup(1);
  page->setGroup(0);
  EXPECT_FALSE(page->validateDrop(data.get(), static_cast<int>(s.size()), true));
}

TEST_F(PageTest, ControlsFollowTheManagerAndTheStore) {
  // With neither a store nor a manager, the table shows an empty label and import and uninstall
  // are disabled with a tooltip.
  auto bare = open(nullptr, nullptr);
  Json state = bare->state();
  EXPECT_EQ(stringOf(state, u"emptyLabel"), QStringLiteral("工具管理尚未初始化"));
  EXPECT_FALSE(member(*member(state, u"import"), u"enabled")->as_bool());
  EXPECT_EQ(stringOf(*member(state, u"import"), u"toolTip"), QStringLiteral("插件服务尚未初始化"));
  EXPECT_FALSE(member(*member(state, u"uninstall"), u"enabled")->as_bool());
  EXPECT_EQ(toText(*member(*member(state, u"uninstall"), u"items")), QStringLiteral(R"(["卸载插件…"])"));

  // The store cannot read this saved layout, so the page shows the default layout and a red notice
  // while the controls work.
  suite.set(kQSToolLayoutKey, Json(JsonObject{{u"version", Json(2)}, {u"groups", Json(JsonObject())}}), false);
  QSToolRegistryStore store(suite, &notifications);
  FakeManager manager;
  manager.ids = {QStringLiteral("a.b")};
  auto page = open(&store, &manager);
  state = page->state();
  EXPECT_TRUE(member(state, u"emptyLabel")->is_null());
  EXPECT_EQ(stringOf(*member(state, u"feedback"), u"text"),
            QStringLiteral("上次工具设置无法读取，当前显示默认布局。修改后将替换原设置。"));
  EXPECT_TRUE(member(*member(state, u"feedback"), u"red")->as_bool());
  EXPECT_TRUE(member(*member(state, u"import"), u"enabled")->as_bool());
  EXPECT_EQ(toText(*member(*member(state, u"uninstall"), u"items")), QStringLiteral(R"(["卸载插件…","Name of a.b"])"));

  // Index 1 is the second alert button, so the first uninstall is cancelled; the second is
  // answered with the first button and reaches the manager.
  presenter.queueAlertAnswer(1);
  page->uninstallPlugin(QStringLiteral("a.b"));
  presenter.queueAlertAnswer(0);
  page->uninstallPlugin(QStringLiteral("a.b"));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(manager.uninstalled, QStringList{QStringLiteral("a.b")});
  ASSERT_EQ(presenter.alerts().size(), 2u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("卸载“Name of a.b”？"));
  EXPECT_EQ(presenter.alerts()[0].buttons, (QStringList{QStringLiteral("卸载"), QStringLiteral("取消")}));
}

// At a window width of 900 and of 200, the first column stays at least 240 wide and the second
// exactly 72.
TEST_F(PageTest, TheToolColumnKeepsItsMinimumWidth) {
  QSToolRegistryStore store(suite, &notifications);
  FakeManager manager;
  auto page = open(&store, &manager);
  auto *table = page->view()->findChild<QTableView *>(QStringLiteral("plugin-management-table"));
  ASSERT_NE(table, nullptr);
  for (int width : {900, 200}) {
    page->view()->resize(width, 500);
    QCoreApplication::processEvents();
    EXPECT_GE(table->columnWidth(0), 240) << width;
    EXPECT_EQ(table->columnWidth(1), 72) << width;
  }
}

// Each of the 18 built-in names draws more than 10 non-transparent pixels in 18 by 18, and a name
// outside the set gives a null image.
TEST(IconImage, BuiltinNamesDrawAndOthersDoNot) {
  EXPECT_EQ(QSBuiltinIconNames().size(), 18);
  for (const QString &name : QSBuiltinIconNames()) {
    QImage image = QSIconImage(name, QSize(18, 18), Qt::black);
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    int ink = 0;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x) ink += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(ink, 10) << name.toStdString();
  }
  EXPECT_TRUE(QSIconImage(QStringLiteral("scroll"), QSize(18, 18), Qt::black).isNull());
  // The grid's y points down: the chevron up has its point at the top.
  QImage up = QSIconImage(QStringLiteral("chevron_up"), QSize(24, 24), Qt::black);
  // In 24 by 24, a pixel above the centre has ink and one below it has none, which checks that the
  // shape is not flipped.
  EXPECT_GT(qAlpha(up.pixel(12, 9)), 0);
  EXPECT_EQ(qAlpha(up.pixel(12, 15)), 0);
}

}  // namespace
