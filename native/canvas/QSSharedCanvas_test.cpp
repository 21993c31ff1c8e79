// The shared canvas on the offscreen platform: drawing through the core's readers, frame
// changes, size negotiation, input normalised by the core's encoder, accessibility elements,
// notifications and tooltips.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include "native/app/QSCoreText.h"
#include "native/canvas/QSCanvasAccessibility.h"
#include "native/canvas/QSSharedCanvas.h"
#include "native/canvas/QSSharedTextInput.h"

using namespace qs::platform;

// Readable failures: texts as texts.
inline void PrintTo(const QString &text, std::ostream *out) { *out << text.toStdString(); }

namespace {

// Builds a frame with ok set to true and the commands spliced verbatim into the array. Extra
// members follow after a comma only when rest is non-empty. For example, frameOf("",
// "\"cursor\":\"resize\"") gives {"ok":true,"commands":[],"cursor":"resize"}.
QString frameOf(const QString &commands, const QString &rest = QString()) {
  return QStringLiteral(R"({"ok":true,"commands":[%1]%2})").arg(commands, rest.isEmpty() ? QString() : QLatin1Char(',') + rest);
}

// Wraps the frame text as a core string and hands it to setFrameJSON. It releases the string after
// the call whatever the outcome and returns whether the canvas took the frame.
bool show(QSSharedCanvasView &canvas, const QString &frame) {
  CoreString text = QSReleaseString(frame);
  bool ok = canvas.setFrameJSON(text);
  core_release(text);
  return ok;
}

// Paints one layer onto a white ARGB32 image of the canvas's size. Anything the layer leaves
// untouched reads back as pure white, which the probes and the inked checks rely on.
QImage render(const QSSharedCanvasView &canvas, int layer = 0) {
  QImage image(canvas.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  canvas.drawLayer(p, layer, QRectF(canvas.rect()));
  return image;
}

// Listens to one canvas and keeps its owner events as JSON text. It also keeps accessibility
// notifications, each as a kind name followed by ":" and the element identifier when an element is
// given.
class Recorder {
 public:
  explicit Recorder(QSSharedCanvasView &canvas) : canvas_(&canvas) {
    canvas.setOnEvent([this](const Json &e) { events << toText(e); });
    canvas.setAccessibilityObserver([this](QAccessible::Event type, QSCanvasAccessibilityElement *element) {
      // ValueChanged is named value, Focus is named focus, and every other event type is named
      // reorder.
      QString name = type == QAccessible::ValueChanged ? QStringLiteral("value")
                     : type == QAccessible::Focus      ? QStringLiteral("focus")
                                                       : QStringLiteral("reorder");
      notifications << (element ? name + QLatin1Char(':') + element->identifier() : name);
    });
  }
  // Removes both callbacks, whose lambdas capture this, so the canvas keeps none pointing at the
  // destroyed recorder.
  ~Recorder() {
    canvas_->setOnEvent(nullptr);
    canvas_->setAccessibilityObserver(nullptr);
  }
  // Hands back everything collected so far and leaves the list empty, so each expectation sees
  // only what arrived since the previous take.
  QStringList take() { return std::exchange(events, {}); }
  QStringList takeNotifications() { return std::exchange(notifications, {}); }
  QStringList events, notifications;

 private:
  // Not owned; the canvas must outlive the recorder.
  QSSharedCanvasView *canvas_;
};

// A shown, active window holding a focused canvas of 320 × 240.
class CanvasTest : public ::testing::Test {
 protected:
  // The window is shown, activated and given a turn of the event loop before setFocus, so the
  // canvas can actually take the focus. The canvas is the window's child and is deleted with it.
  CanvasTest() {
    window.resize(640, 480);
    canvas = new QSSharedCanvasView(&window);
    canvas->setGeometry(0, 0, 320, 240);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    canvas->setFocus();
  }
  // Sends ShortcutOverride before KeyPress, the order Qt uses for real keys, so the canvas sees
  // both steps of each key.
  void key(int key, Qt::KeyboardModifiers modifiers, const QString &text = QString()) {
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, text);
    QApplication::sendEvent(canvas, &override);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(canvas, &press);
  }
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The global position is derived from the local one through mapToGlobal, so the two always
    // agree.
    QMouseEvent event(type, at, canvas->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
  }

  QWidget window;
  QSSharedCanvasView *canvas;
};

// Four entries: an enabled button, a slider at 5 in 0..10, a disabled button and a role-less group
// covering most of the canvas. Several tests count four elements and four tooltip regions from
// these.
const QString kSemantics = QStringLiteral(
    R"("semantics":[{"id":"b","role":"button","label":"Go","x":10,"y":10,"width":40,"height":40},)"
    R"({"id":"s","role":"slider","label":"Size","value":5,"min":0,"max":10,"x":60,"y":10,"width":80,"height":20},)"
    R"({"id":"off","role":"button","label":"Off","enabled":false,"x":150,"y":10,"width":20,"height":20},)"
    R"({"id":"g","label":"Group","x":0,"y":0,"width":300,"height":200}])");

}  // namespace

TEST(CanvasDrawing, RectsLinesAndAssetsLandOnTheirPixels) {
  QSSharedCanvasView canvas;
  // The canvas is never shown; it is only sized and drawn through render.
  canvas.resize(200, 140);
  QImage asset(100, 50, QImage::Format_ARGB32);
  asset.fill(Qt::magenta);
  // Only "pic" is registered, so the command naming "missing" has no image. The probe at (70, 100)
  // expects white there.
  canvas.setImageAssets({{QStringLiteral("pic"), asset}});
  ASSERT_TRUE(show(canvas, frameOf(QStringLiteral(
                                R"({"type":"rect","x":10,"y":10,"width":20,"height":20,"fill":"#ff0000"},)"
                                R"({"type":"rect","x":40,"y":10,"width":20,"height":20},)"
                                R"({"type":"rect","x":70,"y":10,"width":40,"height":40,"stroke":"#0000ff","lineWidth":4},)"
                                R"({"type":"line","x1":10,"y1":60,"x2":110,"y2":60,"color":"#00ff00","lineWidth":4},)"
                                R"({"type":"asset","x":0,"y":80,"width":40,"height":40,"assetId":"pic"},)"
                                R"({"type":"asset","x":50,"y":80,"width":40,"height":40,"assetId":"missing"})"))));
  QImage image = render(canvas);
  struct Probe {
    int x, y;
    QRgb color;
  };
  // Miter joins fill the stroke's outer corner; flat caps end the line at its end points.
  const Probe probes[] = {{15, 15, qRgb(255, 0, 0)},    {50, 20, qRgb(255, 255, 255)}, {68, 8, qRgb(0, 0, 255)},
                          {70, 30, qRgb(0, 0, 255)},    {90, 30, qRgb(255, 255, 255)}, {60, 60, qRgb(0, 255, 0)},
                          {8, 60, qRgb(255, 255, 255)}, {111, 60, qRgb(255, 255, 255)},
                          // 100 × 50 fitted into 40 × 40: (0, 90, 40, 20).
                          {20, 88, qRgb(255, 255, 255)}, {20, 95, qRgb(255, 0, 255)}, {20, 111, qRgb(255, 255, 255)},
                          {70, 100, qRgb(255, 255, 255)}};
  // The stroke of width 4 straddles the 70..110 rectangle's edge, so (68, 8) is blue while the
  // unfilled inside at (90, 30) stays white. The 4-wide line from x 10 to 110 leaves (8, 60) and
  // (111, 60) white. Each failing probe prints its coordinates.
  for (const Probe &p : probes) EXPECT_EQ(image.pixel(p.x, p.y), p.color) << p.x << "," << p.y;
}

TEST(CanvasDrawing, RepeatedRoundedRectsMatchTheirDirectDrawingAtAnyScale) {
  QSSharedCanvasView canvas;
  canvas.resize(120, 60);
  ASSERT_TRUE(show(canvas, frameOf(QStringLiteral(
                                R"({"type":"rect","x":10.25,"y":10.5,"width":30,"height":20,"radius":6,"fill":"#3366cc","stroke":"#111111","lineWidth":3},)"
                                R"({"type":"rect","x":60.25,"y":10.5,"width":30,"height":20,"radius":6,"fill":"#3366cc","stroke":"#111111","lineWidth":3},)"
                                R"({"type":"rect","x":20,"y":40,"width":50,"height":12,"radius":40,"stroke":"#cc0000","lineWidth":1.5})"))));
  // The canvas's drawing is compared with a direct antialiased QPainter drawing using flat caps
  // and miter joins, at device pixel ratios 1 and 2.
  for (double scale : {1.0, 2.0}) {
    // Both images are allocated at the scaled pixel size and then given the ratio, so both keep
    // logical 120 × 60 coordinates. expected starts as a copy of drawn and is filled separately.
    QImage drawn(QSize(120, 60) * scale, QImage::Format_ARGB32_Premultiplied), expected = drawn;
    drawn.setDevicePixelRatio(scale);
    expected.setDevicePixelRatio(scale);
    drawn.fill(Qt::white);
    expected.fill(Qt::white);
    QPainter p(&drawn);
    canvas.drawLayer(p, 0, QRectF(canvas.rect()));
    p.end();
    QPainter q(&expected);
    q.setRenderHint(QPainter::Antialiasing);
    QPen outline(QColor(0x11, 0x11, 0x11), 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    q.setPen(outline);
    q.setBrush(QColor(0x33, 0x66, 0xcc));
    q.drawRoundedRect(QRectF(10.25, 10.5, 30, 20), 6, 6);
    q.drawRoundedRect(QRectF(60.25, 10.5, 30, 20), 6, 6);
    q.setPen(QPen(QColor(0xcc, 0, 0), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    q.setBrush(Qt::NoBrush);
    q.drawRoundedRect(QRectF(20, 40, 50, 12), 40, 40);
    q.end();
    int worst = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
        // worst keeps the largest difference in any colour channel over all pixels; alpha is not
        // compared.
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    // A difference of at most 2 per channel is allowed to absorb rasterisation differences.
    EXPECT_LE(worst, 2) << "scale " << scale;
  }
}

TEST(CanvasDrawing, TextIsClippedToItsBoxAndCentredWhenAsked) {
  QSSharedCanvasView canvas;
  canvas.resize(300, 100);
  // A single line far wider than its box, centred in a tall box; a wrapped text in a short box.
  ASSERT_TRUE(show(canvas, frameOf(QStringLiteral(
                                R"({"type":"text","x":10,"y":10,"width":60,"height":60,"color":"#000000","text":"WWWWWWWWWWWWWWWWWWWW","size":12,"singleLine":true,"valign":"center"},)"
                                R"({"type":"text","x":100,"y":10,"width":60,"height":20,"color":"#000000","text":"WWW WWW WWW WWW WWW WWW","size":12})"))));
  QImage image = render(canvas);
  // True when any pixel in the area, with its right and bottom edges included, has a grey level
  // below 128.
  auto inked = [&](QRect area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
  };
  // The centred box spans y 10..70 with its middle at 40, so a single line shows ink in the 30..50
  // band and none in rows 10..24.
  EXPECT_TRUE(inked(QRect(10, 30, 60, 20)));   // the middle band of the centred line
  EXPECT_FALSE(inked(QRect(10, 10, 60, 15)));  // nothing in its top
  EXPECT_FALSE(inked(QRect(71, 0, 25, 100)));  // nothing beyond its box
  EXPECT_TRUE(inked(QRect(100, 10, 60, 20)));
  // The wrapped text's box ends at y 30, so rows from 31 down stay blank.
  EXPECT_FALSE(inked(QRect(100, 31, 60, 60)));  // lines past the box are never drawn
}

TEST(CanvasDrawing, TheLayerWalkNeedsCallbacksAndAFrame) {
  QSCanvasCallbacks none{nullptr, nullptr, nullptr, nullptr, nullptr};
  // With no callbacks, or with every callback null, the layer walk returns 0. The video-rect query
  // for handle 0 also returns 0.
  EXPECT_EQ(qs_canvas_draw_layer(0, 0, nullptr), 0);
  EXPECT_EQ(qs_canvas_draw_layer(0, 0, &none), 0);
  QSCanvasRect r;
  EXPECT_EQ(qs_canvas_video_rect(0, &r), 0);
}

TEST(CanvasFunctions, TheEncodersRefuseWhatTheCoreWouldRefuse) {
  // Fills only the type, x, flags and UTF-16 text with its length, leaving every other field zero.
  auto input = [](int32_t type, double x, uint32_t flags, const QString &text) {
    QSCanvasInputEvent e{type, x, 0, 0, 0, flags, reinterpret_cast<const uint16_t *>(text.utf16()), text.size()};
    return QSTakeString(qs_canvas_input_json(&e));
  };
  // Type 1 is expected as pointerDown and type 6 as key; flags 3 set both mod and shift.
  EXPECT_EQ(input(1, 10, 0, QString()), QStringLiteral(R"({"type":"pointerDown","x":10,"y":0})"));
  EXPECT_EQ(input(6, 0, 3, QStringLiteral("Enter")), QStringLiteral(R"({"type":"key","key":"Enter","mod":true,"shift":true})"));
  // An x of 2,000,000 and a key text of 257 characters are refused, as are a null event and a null
  // text that claims a length of 3.
  EXPECT_TRUE(input(1, 2000000, 0, QString()).isEmpty());
  EXPECT_TRUE(input(6, 0, 0, QString(257, QLatin1Char('k'))).isEmpty());
  EXPECT_TRUE(QSTakeString(qs_canvas_input_json(nullptr)).isEmpty());
  QSCanvasInputEvent dangling{6, 0, 0, 0, 0, 0, nullptr, 3};
  EXPECT_TRUE(QSTakeString(qs_canvas_input_json(&dangling)).isEmpty());

  QString id = QStringLiteral("annotation.text"), text = QStringLiteral("ab");
  // Builds a replace of 0..2 with caret 2 for token 3 at expected version 7. The id and text
  // lengths come from the arguments.
  auto edit = [&](const QString &fieldId, int64_t textLength) {
    QSCanvasTextEdit e{1, 3, 7, 0, 2, 2, 2, 2, reinterpret_cast<const uint16_t *>(fieldId.utf16()),
                       reinterpret_cast<const uint16_t *>(text.utf16()), fieldId.size(), textLength};
    return QSTakeString(qs_canvas_text_input_json(&e));
  };
  EXPECT_EQ(edit(id, 2), QStringLiteral(
                             R"({"type":"field","id":"annotation.text","token":3,"expectedVersion":7,"edit":{"type":"replace","start":0,"end":2,"text":"ab","selection":{"kind":"undirected","anchor":2,"focus":2}}})"));
  // An empty id, a 257-character id and a claimed text length of 32769 all produce nothing.
  EXPECT_TRUE(edit(QString(), 2).isEmpty());
  EXPECT_TRUE(edit(QString(257, QLatin1Char('i')), 2).isEmpty());
  EXPECT_TRUE(edit(id, 32769).isEmpty());
}

TEST_F(CanvasTest, ARefusedFrameKeepsWhatIsShown) {
  Recorder recorder(*canvas);
  ASSERT_TRUE(show(*canvas, frameOf(QStringLiteral(R"({"type":"rect","x":0,"y":0,"width":10,"height":10,"fill":"#ff0000"})"),
                                    kSemantics + QStringLiteral(R"(,"cursor":"pointer")"))));
  // The handle is kept to show that neither refused frame replaces it.
  int32_t handle = canvas->frameHandle();
  // Both a frame with ok false and text that is not JSON are refused.
  EXPECT_FALSE(show(*canvas, QStringLiteral(R"({"ok":false,"commands":[]})")));
  EXPECT_FALSE(show(*canvas, QStringLiteral("not json")));
  EXPECT_EQ(canvas->frameHandle(), handle);
  EXPECT_EQ(canvas->frameCursor(), Qt::PointingHandCursor);
  EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(canvas->semanticElements().size(), 4u);
  EXPECT_EQ(canvas->tooltipRegions().size(), 4u);
  EXPECT_EQ(render(*canvas).pixel(5, 5), qRgb(255, 0, 0));
  ASSERT_TRUE(canvas->frameDescription().has_value());
  EXPECT_EQ(canvas->frameDescription()->find(u"semantics")->as_array().size(), 4u);

  // Every new frame closes the one before it, so frames never run out.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(show(*canvas, frameOf(QString())));
  // A description that is not an object is ignored, so a frame handle remains.
  canvas->setFrameDescription(Json(u"not an object"));
  EXPECT_NE(canvas->frameHandle(), 0);
  // A null description clears the handle, the description and the frame's cursor.
  canvas->setFrameDescription(Json());
  EXPECT_EQ(canvas->frameHandle(), 0);
  EXPECT_FALSE(canvas->frameDescription().has_value());
  EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
  // The "resize" cursor name becomes SizeHorCursor.
  canvas->setFrameDescription(*parseJson(frameOf(QString(), QStringLiteral(R"("cursor":"resize")"))));
  EXPECT_EQ(canvas->frameCursor(), Qt::SizeHorCursor);
}

TEST_F(CanvasTest, AFrameIsAskedForOncePerSizeAndHandler) {
  QList<QSizeF> asked;
  auto recorder = [&](double w, double h) { asked << QSizeF(w, h); };
  canvas->setOnFrameNeeded(recorder);
  canvas->layoutIfNeeded();
  canvas->resize(320, 240);
  canvas->layoutIfNeeded();
  canvas->layoutIfNeeded();
  canvas->resize(300, 150);
  canvas->layoutIfNeeded();
  canvas->setOnFrameNeeded(recorder);
  canvas->layoutIfNeeded();
  canvas->resize(0, 150);
  canvas->layoutIfNeeded();
  canvas->resize(300, 150);
  canvas->layoutIfNeeded();
  // The first size asks once, and the same size again or a repeated layout asks nothing. 300 × 150
  // asks once, and re-installing the handler asks again at that size. A zero width asks nothing,
  // and returning to 300 × 150 after it asks nothing either.
  EXPECT_EQ(asked, (QList<QSizeF>{{320, 240}, {300, 150}, {300, 150}}));
}

TEST_F(CanvasTest, OwnerEventsAreNormalisedOrDropped) {
  Recorder recorder(*canvas);
  struct Case {
    const char *event;
    const char *delivered;  // null: dropped
  };
  // Each owner event is either re-encoded with its defaults filled in (deltaX 0, mod and shift
  // false) or dropped. Events are dropped for an unknown type, a coordinate or delta out of range,
  // a missing or non-string key, an empty id, a wrongly cased mode or a string coordinate.
  const Case cases[] = {
      {R"({"type":"pointerDown","x":1.5,"y":2})", R"({"type":"pointerDown","x":1.5,"y":2})"},
      {R"({"type":"scroll","x":1,"y":2,"deltaY":-3,"mod":true,"precise":true})",
       R"({"type":"scroll","x":1,"y":2,"deltaX":0,"deltaY":-3,"mod":true,"shift":false,"precise":true})"},
      {R"({"type":"key","key":"Enter","shift":true})", R"({"type":"key","key":"Enter","mod":false,"shift":true})"},
      {R"({"type":"appearance","mode":"dark"})", R"({"type":"appearance","mode":"dark"})"},
      {R"({"type":"hover","x":1,"y":1})", nullptr},
      {R"({"type":"pointerMove","x":2000000,"y":1})", nullptr},
      {R"({"type":"scroll","x":1,"y":1,"deltaX":1000001})", nullptr},
      {R"({"type":"key"})", nullptr},
      {R"({"type":"key","key":7})", nullptr},
      {R"({"type":"activate","id":""})", nullptr},
      {R"({"type":"appearance","mode":"Dark"})", nullptr},
      {R"({"type":"pointerUp","x":"1","y":1})", nullptr},
  };
  for (const Case &c : cases) {
    // Each case starts from an empty recorder, so exactly one event or none is expected.
    canvas->emitEvent(*parseJson(QString::fromUtf8(c.event)));
    EXPECT_EQ(recorder.take(), c.delivered ? QStringList{QString::fromUtf8(c.delivered)} : QStringList()) << c.event;
  }
  // The last emit runs with no handler installed, exercising delivery with nobody to receive it.
  canvas->setOnEvent(nullptr);
  canvas->emitEvent(*parseJson(QStringLiteral(R"({"type":"cancel"})")));
}

TEST_F(CanvasTest, KeysMapOnlyWithoutControlOrOption) {
  Recorder recorder(*canvas);
  key(Qt::Key_Escape, Qt::NoModifier);
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  key(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("+"));
  key(Qt::Key_Tab, Qt::NoModifier);
  key(Qt::Key_Enter, Qt::KeypadModifier);
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_Escape, Qt::AltModifier);
  key(Qt::Key_Escape, Qt::MetaModifier);
  key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  // Escape, Ctrl+Shift+Z, Ctrl+Shift+Plus, Tab and keypad Enter arrive as keys, with Shift
  // reported as shift and Control as mod. Ctrl+A, Alt+Escape, Meta+Escape and a plain a produce
  // nothing.
  EXPECT_EQ(recorder.take(), (QStringList{R"({"type":"key","key":"Escape","mod":false,"shift":false})",
                                          R"({"type":"key","key":"z","mod":true,"shift":true})",
                                          R"({"type":"key","key":"+","mod":true,"shift":true})",
                                          R"({"type":"key","key":"Tab","mod":false,"shift":false})",
                                          R"({"type":"key","key":"Enter","mod":false,"shift":false})"}));
  // Tab is delivered as a key and leaves the focus on the canvas.
  EXPECT_TRUE(canvas->hasFocus());
}

TEST_F(CanvasTest, PressesEndWithTheirReleaseACancelOrEscape) {
  Recorder recorder(*canvas);
  mouse(QEvent::MouseButtonPress, {60, 70}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {61, 71}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {62, 72}, Qt::LeftButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton, Qt::NoButton);
  // The right-button press and release produce nothing; only the left-button sequence is reported.
  EXPECT_EQ(recorder.take(), (QStringList{R"({"type":"pointerDown","x":60,"y":70})", R"({"type":"pointerMove","x":61,"y":71})",
                                          R"({"type":"pointerUp","x":62,"y":72})"}));
  // A move without the button while pressed: the release never came.
  mouse(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
  // A move reporting no buttons during a press yields a cancel before the move itself.
  mouse(QEvent::MouseMove, {2, 2}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(recorder.take(), (QStringList{R"({"type":"pointerDown","x":1,"y":1})", R"({"type":"cancel"})",
                                          R"({"type":"pointerMove","x":2,"y":2})"}));
  // Escape ends a press: its release is no pointerUp.
  mouse(QEvent::MouseButtonPress, {3, 3}, Qt::LeftButton, Qt::LeftButton);
  // Escape during a press ends it, so the following release reports nothing.
  key(Qt::Key_Escape, Qt::NoModifier);
  mouse(QEvent::MouseButtonRelease, {3, 3}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(recorder.take(), (QStringList{R"({"type":"pointerDown","x":3,"y":3})",
                                          R"({"type":"key","key":"Escape","mod":false,"shift":false})"}));
  // Losing the focus cancels active input once; a canvas that took no part stays silent.
  canvas->clearFocus();
  // Clearing the focus and then an explicit cancelInput must deliver exactly one cancel between
  // them.
  canvas->cancelInput();
  EXPECT_EQ(recorder.take(), QStringList{R"({"type":"cancel"})"});
}

TEST_F(CanvasTest, ScrollNotchesAreLinesAndPixelDeltasArePrecise) {
  Recorder recorder(*canvas);
  QWheelEvent notch({5, 6}, canvas->mapToGlobal(QPointF(5, 6)), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &notch);
  QWheelEvent pixels({5, 6}, canvas->mapToGlobal(QPointF(5, 6)), QPoint(3, 0), QPoint(0, 0), Qt::NoButton,
                     Qt::ControlModifier, Qt::ScrollUpdate, false);
  QApplication::sendEvent(canvas, &pixels);
  // An angle delta of -240 is two 120-unit notches, so the first event carries deltaY -2 with
  // precise false. The pixel delta (3, 0) passes through as precise, with Control reported as mod.
  EXPECT_EQ(recorder.take(),
            (QStringList{R"({"type":"scroll","x":5,"y":6,"deltaX":0,"deltaY":-2,"mod":false,"shift":true,"precise":false})",
                         R"({"type":"scroll","x":5,"y":6,"deltaX":3,"deltaY":0,"mod":true,"shift":false,"precise":true})"}));
}

TEST_F(CanvasTest, AccessibilityPressesAndSliderSteps) {
  Recorder recorder(*canvas);
  ASSERT_TRUE(show(*canvas, frameOf(QString(), kSemantics)));
  // Pressing the enabled button emits activate. Incrementing or decrementing the slider emits
  // activate followed by ArrowRight or ArrowLeft.
  EXPECT_TRUE(canvas->elementWithId(QStringLiteral("b"))->performPress());
  EXPECT_TRUE(canvas->elementWithId(QStringLiteral("s"))->performIncrement());
  EXPECT_TRUE(canvas->elementWithId(QStringLiteral("s"))->performDecrement());
  // The disabled button, the role-less group and an increment on a button are refused and emit
  // nothing.
  EXPECT_FALSE(canvas->elementWithId(QStringLiteral("off"))->performPress());
  EXPECT_FALSE(canvas->elementWithId(QStringLiteral("g"))->performPress());
  EXPECT_FALSE(canvas->elementWithId(QStringLiteral("b"))->performIncrement());
  EXPECT_EQ(recorder.take(), (QStringList{R"({"type":"activate","id":"b"})", R"({"type":"activate","id":"s"})",
                                          R"({"type":"key","key":"ArrowRight","mod":false,"shift":false})",
                                          R"({"type":"activate","id":"s"})",
                                          R"({"type":"key","key":"ArrowLeft","mod":false,"shift":false})"}));
  canvas->setOnEvent(nullptr);
  // Without an event handler even the enabled button's press is refused.
  EXPECT_FALSE(canvas->elementWithId(QStringLiteral("b"))->performPress());

  // What assistive technology reads: elements in entry order, then the owner's text inputs.
  auto *input = new QSSharedTextInputView(canvas);
  input->show();
  QAccessibleInterface *root = QAccessible::queryAccessibleInterface(canvas);
  ASSERT_EQ(root->role(), QAccessible::Grouping);
  // The four semantic elements come in entry order, and the shown text input follows as the fifth
  // child.
  ASSERT_EQ(root->childCount(), 5);
  QAccessibleInterface *slider = root->child(1);
  EXPECT_EQ(slider->role(), QAccessible::Slider);
  EXPECT_EQ(slider->text(QAccessible::UserText), QStringLiteral("s"));
  EXPECT_EQ(slider->valueInterface()->currentValue().toDouble(), 5);
  EXPECT_EQ(slider->valueInterface()->maximumValue().toDouble(), 10);
  // Element rectangles are reported in global coordinates, mapped from the canvas-local 60, 10.
  EXPECT_EQ(slider->rect(), QRect(canvas->mapToGlobal(QPoint(60, 10)), QSize(80, 20)));
  EXPECT_TRUE(root->child(2)->state().disabled);
  EXPECT_EQ(root->child(3)->role(), QAccessible::Grouping);
  EXPECT_EQ(root->child(4)->role(), QAccessible::EditableText);
  EXPECT_EQ(root->indexOfChild(slider), 1);
}

TEST_F(CanvasTest, ElementsAreKeptByIdentifierAndChangesAnnounced) {
  Recorder recorder(*canvas);
  // A slider entry whose id is also its label and tooltip; focused is given as the number 0 or 1.
  auto entry = [](const char *id, double value, int focused, double x = 0) {
    return Json(JsonObject{{u"role", Json(u"slider")}, {u"id", json(id)}, {u"label", json(id)}, {u"tooltip", json(id)},
                           {u"enabled", Json(1)}, {u"focused", Json(focused)}, {u"x", Json(x)}, {u"y", Json(0)},
                           {u"width", Json(10)}, {u"height", Json(10)}, {u"value", Json(value)}});
  };
  canvas->applySemanticDescriptors({entry("a", 1, 0), entry("b", 1, 1)});
  auto *a = canvas->elementWithId(QStringLiteral("a"));
  // The first application announces the focused element b and then a layout change.
  EXPECT_EQ(recorder.takeNotifications(), (QStringList{"focus:b", "reorder"}));
  // The same entries again: nothing to announce.
  canvas->applySemanticDescriptors({entry("a", 1, 0), entry("b", 1, 1)});
  // The same entries again announce nothing.
  EXPECT_TRUE(recorder.takeNotifications().isEmpty());
  // A changed value, a focus that moves, the same layout.
  canvas->applySemanticDescriptors({entry("a", 2, 1), entry("b", 1, 0)});
  // Changed values and a moved focus are announced per element, without a reorder while the layout
  // is unchanged.
  EXPECT_EQ(recorder.takeNotifications(), (QStringList{"value:a", "focus:a"}));
  // Element objects are reused by identifier, so the pointer taken earlier is still the one
  // returned.
  EXPECT_EQ(canvas->elementWithId(QStringLiteral("a")), a);
  // A moved element is a layout change; a missing one is detached.
  canvas->applySemanticDescriptors({entry("a", 2, 1, 5)});
  // Moving a to x 5 counts as a layout change. b, absent from the list, is no longer found.
  EXPECT_EQ(recorder.takeNotifications(), QStringList{"reorder"});
  EXPECT_EQ(canvas->elementWithId(QStringLiteral("b")), nullptr);
  EXPECT_EQ(canvas->semanticElements().size(), 1u);
}

TEST_F(CanvasTest, OnlyValidFirstEntriesBecomeElementsAndTooltips) {
  auto entry = [](const char *id, double x, double width, const char *label, std::optional<const char *> tooltip) {
    JsonObject d{{u"role", Json(u"button")}, {u"id", json(id)}, {u"label", json(label)}, {u"x", Json(x)},
                 {u"y", Json(0)}, {u"width", Json(width)}, {u"height", Json(20)}};
    if (tooltip) d.set(u"tooltip", json(*tooltip));
    return Json(std::move(d));
  };
  // The second "one" is ignored as a duplicate, and the negative width and the NaN x are rejected.
  // "quiet", with an empty tooltip, becomes an element without a tooltip region. "edge" at x 310
  // with width 40 is cut to the 320-wide canvas.
  canvas->applySemanticDescriptors({entry("one", 0, 40, "First", std::nullopt), entry("one", 100, 40, "Again", std::nullopt),
                                    entry("neg", 0, -1, "Negative", std::nullopt),
                                    entry("nan", std::nan(""), 10, "NaN", std::nullopt),
                                    entry("quiet", 50, 20, "Quiet", ""), entry("two", 20, 40, "Second", "Tip"),
                                    entry("edge", 310, 40, "Edge", std::nullopt)});
  canvas->updateTooltips();
  QStringList ids;
  for (auto *e : canvas->semanticElements()) ids << e->identifier();
  EXPECT_EQ(ids, (QStringList{"one", "quiet", "two", "edge"}));
  // Three regions remain: "First" from its label, "Tip" from its tooltip, and "Edge" 10 wide.
  ASSERT_EQ(canvas->tooltipRegions().size(), 3u);
  EXPECT_EQ(canvas->tooltipRegions()[0], (QSSharedCanvasView::TooltipRegion{QRectF(0, 0, 40, 20), "First"}));
  EXPECT_EQ(canvas->tooltipRegions()[2], (QSSharedCanvasView::TooltipRegion{QRectF(310, 0, 10, 20), "Edge"}));
  // The later of two overlapping regions wins; none during a press.
  EXPECT_EQ(canvas->tooltipAt({30, 10}), QStringLiteral("Tip"));
  EXPECT_EQ(canvas->tooltipAt({5, 10}), QStringLiteral("First"));
  EXPECT_EQ(canvas->tooltipAt({55, 10}), QStringLiteral("Tip"));
  mouse(QEvent::MouseButtonPress, {30, 10}, Qt::LeftButton, Qt::LeftButton);
  // While the left button is held no tooltip is offered.
  EXPECT_EQ(canvas->tooltipAt({30, 10}), QString());
}

TEST_F(CanvasTest, TheVideoSurfaceShowsOnlyAPlayerAtAVideoRectangle) {
  struct Player : QSCanvasVideoPlayer {
    QImage currentFrame() const override { return QImage(); }
  } player;
  // Both surfaces let the mouse through to the canvas beneath.
  EXPECT_TRUE(canvas->videoSurface()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(canvas->overlaySurface()->testAttribute(Qt::WA_TransparentForMouseEvents));
  ASSERT_TRUE(show(*canvas, frameOf(QString(), QStringLiteral(R"("videoRect":{"x":10,"y":20,"width":160,"height":90})"))));
  // A video rectangle alone does not show the surface; a player must also be set.
  EXPECT_TRUE(canvas->videoSurface()->isHidden());
  canvas->setVideoPlayer(&player);
  EXPECT_FALSE(canvas->videoSurface()->isHidden());
  EXPECT_EQ(canvas->videoSurface()->geometry(), QRect(10, 20, 160, 90));
  // A zero-width rectangle hides the surface again even with a player set.
  ASSERT_TRUE(show(*canvas, frameOf(QString(), QStringLiteral(R"("videoRect":{"x":10,"y":20,"width":0,"height":90})"))));
  EXPECT_TRUE(canvas->videoSurface()->isHidden());
  canvas->setVideoPlayer(nullptr);
  // 100 × 50 fitted into 40 × 40 scales by 0.4 to 40 × 20, centred vertically at y 10.
  EXPECT_EQ(QSCanvasVideoSurface::letterbox({100, 50}, {0, 0, 40, 40}), QRectF(0, 10, 40, 20));
  // The surfaces are never accessibility children.
  EXPECT_TRUE(canvas->accessibleChildWidgets().empty());
}
