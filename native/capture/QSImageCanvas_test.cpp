// The image canvas on a scripted editor: region and window selection, the text-box rule,
// moves, keys and key equivalents, cursors.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "native/capture/QSImageCanvas.h"
#include "native/capture/QSInlineTextView.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// Dereferences what parseJson returns without a check, so every literal handed to this helper has
// to parse.
Json parse(const char *text) { return *parseJson(QString::fromUtf8(text)); }

// Stands in for the editor and records what the canvas sends it: commands, capture regions, and
// the names of other calls in order, so tests can assert on each.
class ScriptedEditor final : public QObject, public QSImageCanvasEditor {
 public:
  // True makes the canvas act as the capture overlay.
  bool overlay = true;
  // False means no capture region yet, so a left-button drag spans a new region instead of
  // touching annotations.
  bool region = false;
  int tool = 0;
  Json doc;
  QImage img;
  std::vector<Json> commands;
  std::vector<QRectF> regions;
  QStringList calls;
  // The value applyCommand returns; left true here, so every command counts as applied.
  bool acceptCommands = true;

  QObject *editorObject() override { return this; }
  bool overlayMode() const override { return overlay; }
  bool hasCaptureRegion() const override { return region; }
  const Json &document() const override { return doc; }
  const QImage &image() const override { return img; }
  int activeTool() const override { return tool; }
  bool isToolEnabled(int) const override { return true; }
  // Starts false, so beginTextTransaction refuses until a test turns it on; the mode asked for is
  // still recorded in textModes.
  bool textTransactions = false;
  std::vector<int> textModes;
  bool beginTextTransaction(int mode, const Json &) override {
    textModes.push_back(mode);
    return textTransactions;
  }
  int textEdit() const override { return 0; }
  int imageSession() const override { return 0; }
  bool finishSharedText(bool) override { return true; }
  bool sendTextEvent(const Json &) override { return false; }
  void syncSharedText() override {}
  void syncTextControls() override {}
  void refresh() override { calls << QStringLiteral("refresh"); }
  QWidget *floatingToolbar() const override { return nullptr; }
  void positionFloatingToolbar() override {}
  void addTextAtPoint(const QPointF &) override { calls << QStringLiteral("addText"); }
  // Answers every phase as active with null preview and command, so a drawing gesture stays live
  // but never yields a command to apply.
  std::optional<Json> shapeEvent(const QString &phase, const QPointF &) override {
    calls << QStringLiteral("shape:") + phase;
    return Json(JsonObject{{u"active", Json(true)}, {u"preview", Json()}, {u"command", Json()}});
  }
  bool applyCommand(const Json &command) override {
    commands.push_back(command);
    return acceptCommands;
  }
  bool setCaptureRegion(const QRectF &r) override {
    regions.push_back(r);
    return true;
  }
  void confirm() override { calls << QStringLiteral("confirm"); }
  void cancel() override { calls << QStringLiteral("cancel"); }
  QWidget *toolbar() const override { return nullptr; }
  void handleToolbarEvent(const Json &) override { calls << QStringLiteral("toolbarEvent"); }
  // Logs the identifier itself rather than a fixed name, which lets the key-equivalent test filter
  // calls for the "host." items it expects.
  void activateToolbarItem(const QString &id) override { calls << id; }
};

class ImageCanvasTest : public ::testing::Test {
 protected:
  // The text annotation "t" covers pixels (100, 100) to (300, 140) and the rectangle "r" covers
  // (400, 300) to (500, 400); the one window candidate, id 42, is given in view points.
  ImageCanvasTest() {
    // A 2× display: the canvas is 400 × 300 points over an 800 × 600 pixel image.
    editor.doc = parse(R"({"width": 800, "height": 600, "revision": 1, "annotations": [
        {"id": "t", "type": "text", "text": "hi", "x": 100, "y": 100, "width": 200, "height": 40, "fontSize": 20,
         "color": "#000000", "opacity": 1},
        {"id": "r", "type": "rect", "x": 400, "y": 300, "width": 100, "height": 100, "stroke": 4}]})");
    editor.img = QImage(800, 600, QImage::Format_RGB32);
    editor.img.fill(Qt::gray);
    canvas.setEditor(&editor);
    canvas.resize(400, 300);
    canvas.setWindowCandidates({{42, QRectF(50, 60, 150, 100)}});
    canvas.show();
    canvas.activateWindow();
    QApplication::setActiveWindow(&canvas);
  }
  ScriptedEditor editor;
  QSImageCanvas canvas;
};

}  // namespace

// The drag covers 100 × 50 points, so at 2 pixels per point it reports a 200 × 100 size label, and
// the region starts at (10, 10) × 2 = (20, 20).
TEST_F(ImageCanvasTest, RegionsAreSpannedInPixels) {
  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(&canvas, QPoint(110, 60));
  EXPECT_TRUE(canvas.regionDragging());
  EXPECT_EQ(canvas.overlayDecoration().dimensions, QSizeF(200, 100));
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(110, 60));
  ASSERT_EQ(editor.regions.size(), 1u);
  EXPECT_EQ(editor.regions[0], QRectF(20, 20, 200, 100));
}

// Hovering alone picks the window whose view rect holds the point and labels it 300 × 200 pixels,
// its 150 × 100 points doubled.
TEST_F(ImageCanvasTest, AWindowClickWithJitterSelectsTheWindowAndADragSpansANewRegion) {
  canvas.updateWindowHover(QPointF(70, 80));
  EXPECT_EQ(canvas.hoveredWindowRect(), QRectF(50, 60, 150, 100));
  EXPECT_EQ(canvas.overlayDecoration().dimensions, QSizeF(300, 200));
  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(70, 80));
  QTest::mouseMove(&canvas, QPoint(72, 80));  // 2 points: still a click
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(72, 80));
  ASSERT_EQ(editor.regions.size(), 1u);
  // The click selects the hovered window, and its view rect (50, 60, 150, 100) is doubled into
  // image pixels.
  EXPECT_EQ(editor.regions[0], QRectF(100, 120, 300, 200));

  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(70, 80));
  // A 3-point move already counts as a drag, so the region spans from the press point: (70, 80) to
  // (90, 100) is 20 × 20 points, giving (140, 160, 40, 40) in pixels.
  QTest::mouseMove(&canvas, QPoint(73, 80));
  QTest::mouseMove(&canvas, QPoint(90, 100));
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(90, 100));
  ASSERT_EQ(editor.regions.size(), 2u);
  EXPECT_EQ(editor.regions[1], QRectF(140, 160, 40, 40));
}

// The first Escape only stops the running region drag; cancel reaches the editor only on a second
// Escape, when nothing is in progress.
TEST_F(ImageCanvasTest, EscapeEndsADragThenTheSession) {
  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(&canvas, QPoint(50, 50));
  QTest::keyClick(&canvas, Qt::Key_Escape);
  EXPECT_FALSE(canvas.regionDragging());
  EXPECT_FALSE(editor.calls.contains(QStringLiteral("cancel")));
  QTest::keyClick(&canvas, Qt::Key_Escape);
  EXPECT_TRUE(editor.calls.contains(QStringLiteral("cancel")));
}

TEST_F(ImageCanvasTest, TextBoxesResizeNatively) {
  Json text = parse(R"({"type": "text", "text": "hi", "x": 100, "y": 100, "width": 200, "height": 40, "fontSize": 20})");
  QSizeF image(800, 600);
  // The right edge stops at 24 pixels; the left edge too, keeping the right edge.
  Json narrow = QSImageCanvas::resizedText(text, 3, {-500, 0}, image);
  EXPECT_EQ(narrow.find(u"width")->as_number(), 24);
  Json left = QSImageCanvas::resizedText(text, 7, {500, 0}, image);
  EXPECT_EQ(left.find(u"x")->as_number(), 276);
  EXPECT_EQ(left.find(u"width")->as_number(), 24);
  // A corner scales the font about the opposite corner, between 8 and 128.
  Json big = QSImageCanvas::resizedText(text, 4, {200, 40}, image);
  EXPECT_DOUBLE_EQ(big.find(u"fontSize")->as_number(), 40);
  EXPECT_EQ(big.find(u"x")->as_number(), 100);
  // Handle 0 moved by (190, 38) would shrink the box to a twentieth, a font of 1, which is raised
  // to 8; the right edge stays at 100 + 200 = 300.
  Json small = QSImageCanvas::resizedText(text, 0, {190, 38}, image);
  EXPECT_DOUBLE_EQ(small.find(u"fontSize")->as_number(), 8);
  EXPECT_DOUBLE_EQ(small.find(u"x")->as_number() + small.find(u"width")->as_number(), 300);
  // A very large drag is only checked against the 800-pixel image width here, not against a
  // particular font size.
  Json capped = QSImageCanvas::resizedText(text, 4, {5000, 5000}, image);
  EXPECT_LE(capped.find(u"x")->as_number() + capped.find(u"width")->as_number(), 800);
  // The bottom edge never goes below the text's own height.
  Json shortBox = QSImageCanvas::resizedText(text, 5, {0, -100}, image);
  EXPECT_GE(shortBox.find(u"height")->as_number(), 25);
}

// A capture region plus a full-image viewport take the canvas out of region selection, so keys act
// on the selected annotation.
TEST_F(ImageCanvasTest, SelectedAnnotationsMoveByKeysAndDelete) {
  editor.region = true;
  editor.doc.set(u"viewport", parse(R"({"x": 0, "y": 0, "width": 800, "height": 600})"));
  canvas.setSelectedID(QStringLiteral("r"));
  canvas.setFocus();
  QTest::keyClick(&canvas, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&canvas, Qt::Key_Up);
  ASSERT_EQ(editor.commands.size(), 2u);
  // Shift+Right steps x from 400 to 410, while plain Up steps y from 300 to 299; each key press is
  // sent as its own patch command.
  EXPECT_EQ(editor.commands[0].find(u"patch")->find(u"x")->as_number(), 410);
  EXPECT_EQ(editor.commands[1].find(u"patch")->find(u"y")->as_number(), 299);
  QTest::keyClick(&canvas, Qt::Key_Delete);
  ASSERT_EQ(editor.commands.size(), 3u);
  // Delete sends a remove command for the selected id and then clears the selection.
  EXPECT_EQ(editor.commands[2], parse(R"({"type": "remove", "ids": ["r"]})"));
  EXPECT_TRUE(canvas.selectedID().isEmpty());
  // Ctrl is the Command key: Ctrl+Z undoes, Ctrl+Shift+Z redoes, Super+Ctrl+Z does nothing.
  QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier | Qt::MetaModifier);
  // Key equivalents reach the editor as toolbar activations; the Super combination must add none,
  // so exactly two "host." entries remain.
  EXPECT_EQ(editor.calls.filter(QStringLiteral("host.")),
            (QStringList{QStringLiteral("host.undo"), QStringLiteral("host.redo")}));
}

TEST_F(ImageCanvasTest, PressesOnAnAnnotationSelectAndMoveIt) {
  editor.region = true;
  editor.doc.set(u"viewport", parse(R"({"x": 0, "y": 0, "width": 800, "height": 600})"));
  // View (200, 175) doubles to pixel (400, 350), which lies on the rectangle's border, so the
  // press selects it.
  QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(200, 175));  // pixel (400, 350): the rectangle's left edge
  EXPECT_EQ(canvas.selectedID(), QStringLiteral("r"));
  QTest::mouseMove(&canvas, QPoint(210, 175));
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(210, 175));
  ASSERT_EQ(editor.commands.size(), 1u);
  // The 10-point move is 20 pixels, so x goes from 400 to 420, and the whole move reaches the
  // editor as one command at release.
  EXPECT_EQ(editor.commands[0].find(u"patch")->find(u"x")->as_number(), 420);
  // The cursor over the selection's handles and body.
  QRectF frame = canvas.selectionFrame();
  // Handles 3 and 1 sit on a vertical and a horizontal side of the frame, so they get the two
  // one-axis resize cursors.
  EXPECT_EQ(canvas.cursorNameAt(QSSelectionHandlePoint(3, frame)), QStringLiteral("resizeLeftRight"));
  EXPECT_EQ(canvas.cursorNameAt(QSSelectionHandlePoint(1, frame)), QStringLiteral("resizeUpDown"));
  EXPECT_EQ(canvas.cursorNameAt(frame.center()), QStringLiteral("openHand"));
}

// With no region, any point in the overlay shows the crosshair; the hint text changes once the
// window candidates are cleared.
TEST_F(ImageCanvasTest, WithoutARegionTheOverlayShowsACrosshairAndAHint) {
  EXPECT_EQ(canvas.cursorNameAt(QPointF(5, 5)), QStringLiteral("crosshair"));
  EXPECT_EQ(canvas.overlayDecoration().hint, QStringLiteral("拖动框选或单击窗口 · Esc 取消"));
  canvas.setWindowCandidates({});
  EXPECT_EQ(canvas.overlayDecoration().hint, QStringLiteral("拖动框选截图范围 · Esc 取消"));
}

TEST_F(ImageCanvasTest, ADoubleClickOnATextOpensItInPlace) {
  editor.region = true;
  editor.doc.set(u"viewport", parse(R"({"x": 0, "y": 0, "width": 800, "height": 600})"));
  // Pixel (150, 110): inside the text box.
  QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(75, 55));
  // Mode 2 is the only transaction asked for; the first double-click reaches the editor once, with
  // the text under the point.
  EXPECT_EQ(editor.textModes, std::vector<int>{2});
  EXPECT_EQ(canvas.textView(), nullptr);  // the editor refused the transaction
  editor.textTransactions = true;
  QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(75, 55));
  // Once the editor accepts, the canvas creates its in-place text view and selects the text's id.
  ASSERT_NE(canvas.textView(), nullptr);
  EXPECT_TRUE(qobject_cast<QSInlineTextView *>(canvas.textView()));
  EXPECT_EQ(canvas.selectedID(), QStringLiteral("t"));
  // Removing the view clears the weak pointer, so textView reads null right away.
  canvas.removeTextView();
  EXPECT_EQ(canvas.textView(), nullptr);
}
