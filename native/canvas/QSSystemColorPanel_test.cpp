// Colour leases over the one colour panel: only the newest living lease hears the user, and
// the program's own colours never come back as choices.
#include <QColorDialog>
#include <gtest/gtest.h>
#include <limits>

#include "native/canvas/QSSystemColorPanel.h"

namespace {

struct Calls {
  QStringList heard;
  QSSystemColorPanelLease::Handler handler(const QString &name) {
    return [this, name](QObject *, const QColor &c) { heard << name + QLatin1Char(' ') + c.name(); };
  }
};

// The user choosing a colour in the panel.
void pick(const QColor &color) { QSSystemColorPanelRouter::shared().panel()->setCurrentColor(color); }

}  // namespace

TEST(ColorPanel, OnlyTheNewestLeaseHearsTheUser) {
  Calls calls;
  QObject a, b;
  auto first = QSSystemColorPanelLease::begin(&a, Qt::red, true, calls.handler("A"));
  QColorDialog *panel = QSSystemColorPanelRouter::shared().panel(false);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->currentColor(), QColor(Qt::red));
  EXPECT_TRUE(panel->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_TRUE(first->isActive());
  auto second = QSSystemColorPanelLease::begin(&b, Qt::blue, false, calls.handler("B"));
  EXPECT_FALSE(first->isActive());
  EXPECT_TRUE(second->isActive());
  EXPECT_FALSE(panel->testOption(QColorDialog::ShowAlphaChannel));
  pick(QColor(0, 255, 0));
  // Colours the program puts in are no choices.
  second->updateColor(Qt::yellow);
  first->updateColor(Qt::cyan);
  EXPECT_EQ(panel->currentColor(), QColor(Qt::yellow));
  EXPECT_EQ(calls.heard, QStringList{"B #00ff00"});
  // Giving up an older lease leaves the newer one; twice does nothing.
  first->invalidate();
  first->invalidate();
  EXPECT_TRUE(second->isActive());
  second.reset();
  pick(Qt::black);
  EXPECT_EQ(calls.heard.size(), 1);
  EXPECT_EQ(QSSystemColorPanelRouter::shared().identity(), 0u);
}

TEST(ColorPanel, AnOwnerThatIsGoneHearsNothingAndTheLeaseLetsGo) {
  Calls calls;
  auto owner = std::make_unique<QObject>();
  auto lease = QSSystemColorPanelLease::begin(owner.get(), Qt::white, false, calls.handler("A"));
  QSSystemColorPanelRouter::shared().panel()->show();
  owner.reset();
  EXPECT_FALSE(lease->isActive());
  pick(Qt::darkRed);
  EXPECT_TRUE(calls.heard.isEmpty());
  EXPECT_EQ(QSSystemColorPanelRouter::shared().lease(), nullptr);
  // The panel stays open after its lease ended.
  EXPECT_TRUE(QSSystemColorPanelRouter::shared().panel()->isVisible());
  QSSystemColorPanelRouter::shared().panel()->hide();
}

TEST(ColorPanel, LeasesBegunAfterTheLastIdentityAreNeverActive) {
  Calls calls;
  QObject owner;
  QColor before = QSSystemColorPanelRouter::shared().panel()->currentColor();
  QSSystemColorPanelLease::presetNextIdentityForTesting(std::numeric_limits<uint64_t>::max());
  auto lease = QSSystemColorPanelLease::begin(&owner, Qt::magenta, false, calls.handler("A"));
  QSSystemColorPanelLease::presetNextIdentityForTesting(1000);
  EXPECT_FALSE(lease->isActive());
  lease->updateColor(Qt::green);
  EXPECT_EQ(QSSystemColorPanelRouter::shared().panel()->currentColor(), before);
  pick(Qt::gray);
  EXPECT_TRUE(calls.heard.isEmpty());
}
