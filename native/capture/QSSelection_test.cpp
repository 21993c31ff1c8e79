// Selection geometry, region gestures and the key-release wait.
#include <gtest/gtest.h>

#include "native/capture/QSSelection.h"
#include "platform/clock.h"

TEST(QSSelection, HitTestsUseViewTolerancesAndContentInsides) {
  QRectF region(100, 100, 200, 100);
  struct Case {
    QPointF point;
    int expected;
  } cases[] = {
      {{96, 96}, 0},     // within 5 points of a corner, outside the region
      {{200, 96}, 1},    // at the top handle
      {{150, 96}, -2},   // 4 points above an edge, away from the handles
      {{150, 104}, -2},  // inside, within the band
      {{150, 150}, -3},  // inside, beyond the band
      {{50, 50}, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(QSSelectionHitTest(true, region, region, c.point, c.point), c.expected) << c.point.x();
  EXPECT_EQ(QSSelectionHitTest(false, region, region, {150, 150}, {150, 150}), -1);
  EXPECT_EQ(QSSelectionHandlePoint(8, region), QPointF());
  EXPECT_EQ(QSSelectionHandlePoint(3, QRectF(0, 0, 5, 3)), QPointF(5, 1.5));
  EXPECT_FALSE(QSSelectionMovedBeyondClick({0, 0}, {2.9, 0}));
  EXPECT_TRUE(QSSelectionMovedBeyondClick({0, 0}, {3.0, 0}));
}

TEST(QSSelection, GesturesClampAndRefuse) {
  QSRegionGesture g;
  QSizeF bounds(400, 300);
  EXPECT_FALSE(QSSelectionBegin(nullptr, -1, {1, 1}, {}, bounds));
  EXPECT_FALSE(QSSelectionBegin(&g, 8, {1, 1}, {}, bounds));
  EXPECT_FALSE(QSSelectionBegin(&g, -1, {qInf(), 1}, {}, bounds));
  EXPECT_FALSE(QSSelectionBegin(&g, -1, {1, 1}, {}, QSizeF(0, 10)));
  EXPECT_FALSE(g.active);

  // A press outside is clamped, and so is the drag.
  ASSERT_TRUE(QSSelectionBegin(&g, -1, {-20, 50}, {}, bounds));
  EXPECT_EQ(g.anchor, QPointF(0, 50));
  QRectF out;
  EXPECT_TRUE(QSSelectionFinish(&g, &out, {500, 10}));
  EXPECT_EQ(out, QRectF(0, 10, 400, 40));

  // A click is no region.
  ASSERT_TRUE(QSSelectionBegin(&g, -1, {10, 10}, {}, bounds));
  EXPECT_FALSE(QSSelectionFinish(&g, &out, {10, 10}));

  // A move stops at the edges without changing the size; a resize keeps 2 × 2.
  ASSERT_TRUE(QSSelectionBegin(&g, -2, {50, 50}, QRectF(20, 20, 100, 80), bounds));
  QSSelectionUpdate(&g, {500, -100});
  EXPECT_EQ(g.preview, QRectF(300, 0, 100, 80));
  ASSERT_TRUE(QSSelectionBegin(&g, 4, {120, 100}, QRectF(20, 20, 100, 80), bounds));
  EXPECT_TRUE(QSSelectionFinish(&g, &out, {0, 0}));
  EXPECT_EQ(out.size(), QSizeF(2, 2));
  QSSelectionCancel(&g);
  EXPECT_FALSE(g.active);
}

TEST(QSSelection, KeyWaitPollsFortyMoreTimesThenGivesUp) {
  qs::platform::ManualClock clock;
  auto after = [&clock](double s, std::function<void()> f) { clock.after(s, nullptr, std::move(f)); };
  int polls = 0;
  std::optional<bool> result;
  QSSelectionWhenKeysReleased(
      0, [] { return true; }, [&] { ++polls; return 0x100000u; }, [&](bool r) { result = r; }, after);
  clock.advance(1.9);
  EXPECT_FALSE(result);
  clock.advance(0.2);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(polls, 41);

  // Released keys answer YES; a request that is no longer current answers nothing.
  result.reset();
  polls = 0;
  bool current = true;
  QSSelectionWhenKeysReleased(
      0, [&] { return current; }, [&] { return ++polls > 3 ? 0u : 0x20000u; }, [&](bool r) { result = r; }, after);
  clock.advance(1);
  EXPECT_EQ(result, std::optional<bool>(true));
  result.reset();
  QSSelectionWhenKeysReleased(
      0, [&] { return current; }, [] { return 0x80000u; }, [&](bool r) { result = r; }, after);
  current = false;
  clock.advance(3);
  EXPECT_FALSE(result);
}

TEST(QSSelection, SurfaceMapsContentAndPlacesTheSizeLabelInside) {
  QSSelectionSurface surface;
  surface.resize(400, 300);
  EXPECT_EQ(surface.selectionPointForEvent({500, -3}), QPointF(400, 0));
  QRectF atTopRight(300, 0, 100, 50);
  QString text = QSSelectionSurface::sizeLabelText(QSizeF(200, 100));
  EXPECT_EQ(text, QStringLiteral("200 × 100 px"));
  QRectF box = surface.sizeLabelRect(atTopRight, text);
  EXPECT_EQ(box.y(), 4);
  // The label's text ends 4 points inside the right edge.
  EXPECT_DOUBLE_EQ(box.right(), 396);
}
