// The image editor of the installed program: the self-test, opened images with their toolbar
// and layout, undo and redo, copy, save through the save panel, refused images, the overlay's
// region and floating panel, and repeated open-and-cancel cycles.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "blackbox_support.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

// Renders a JSON value as a std::string, so an assertion can print it when it fails.
std::string dumped(const Json &v) { return s(toText(v)); }

bool onX() { return hasDisplay(); }

// A dump the program never wrote comes back as an empty Json rather than an optional, so callers
// can chain at() and count() on the result directly.
Json dumpOf(const BlackboxApp &app, const QString &name) { return app.readJson(name).value_or(Json()); }

// Writes a solid RGB32 PNG into the app's folder and returns its path. A failed save is only a
// non-fatal expectation, and the path is returned anyway.
QString writePng(const BlackboxApp &app, const QString &name, int w, int h, const QColor &color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QString path = app.path(name);
  EXPECT_TRUE(image.save(path, "PNG"));
  return path;
}

const Json &editor0(const Json &dump) { return at(at(dump, u"editors"), 0); }
double annotationCount(const Json &dump) { return static_cast<double>(count(at(at(editor0(dump), u"document"), u"annotations"))); }

}  // namespace

TEST(ImageEditor, SelfTestWritesTheAnnotatedImageAndThePictureOfTheEditor) {
  // This test is skipped entirely without X because the self-test renders the editor picture. The
  // other tests guard only their checks that need a display.
  if (!onX()) GTEST_SKIP() << "needs an X server";
  BlackboxApp app(QStringLiteral("editor-smoke"), kTestInfo);
  // The self-test writes annotated.png and editor.png into the folder this variable names.
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  RunResult r = app.run({"--capture-smoke"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << s(r.err);
  EXPECT_EQ(s(r.out), "Native capture editor smoke passed.\n");
  QImage annotated(app.path(QStringLiteral("out/annotated.png")));
  ASSERT_EQ(annotated.size(), QSize(320, 200));
  EXPECT_EQ(annotated.pixelColor(5, 5), QColor(255, 255, 255));
  EXPECT_EQ(annotated.pixelColor(5, 195), QColor(0, 0, 255));
  EXPECT_EQ(annotated.pixelColor(275, 150), QColor(0, 0, 0));
  EXPECT_EQ(annotated.pixelColor(70, 20).red(), 255);  // the rectangle's red stroke
  // The editor picture is 1100 × 700, the same as the contentSize the open-image test expects.
  EXPECT_EQ(QImage(app.path(QStringLiteral("out/editor.png"))).size(), QSize(1100, 700));

  // An output path that is a regular file fails the self-test.
  QFile blocker(app.path(QStringLiteral("file")));
  // Opening write-only creates an empty regular file. Its name alone then blocks the self-test
  // from using that path as a folder.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Only the variable changes; the first run's outputs stay in "out".
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("file")));
  r = app.run({"--capture-smoke"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s(r.out), "Native capture editor smoke FAILED.\n");
}

TEST(ImageEditor, OpenedImageShowsToolbarUndoesRedoesAndCopiesOnConfirm) {
  BlackboxApp app(QStringLiteral("editor-open"), kTestInfo);
  // Pure (0, 200, 0) green lets the screen check below count pixels by exact colour match.
  QString png = writePng(app, QStringLiteral("in.png"), 240, 160, QColor(0, 200, 0));
  // The screen is read once the editor's properties strip is laid out; the script waits for it.
  app.setScript(scriptIn(app, QStringLiteral(R"([
      {"waitUntil": {"path": "editors.0.frames.properties", "exists": true}}, {"dump": "@/open.json"},
      {"mark": "@/shown"}, {"waitFor": "@/go"},
      {"editorAnnotate": {"id": "r1", "type": "redact", "x": 10, "y": 10, "width": 40, "height": 30, "color": "#000000", "stroke": 3, "opacity": 1}},
      {"dump": "@/added.json"},
      {"editorToolbar": "host.undo"}, {"dump": "@/undone.json"},
      {"editorToolbar": "host.redo"}, {"dump": "@/redone.json"},
      {"editorToolbar": "host.confirm"}, {"waitUntil": {"path": "editors", "count": 0}},
      {"clipboard": "@/copied.png"}, {"dump": "@/closed.json"},
      {"quit": true}])")));
  // start returns at once. The script's "shown" mark gates the screen read, and the "go" file
  // releases the annotate, undo, redo and confirm steps.
  app.start({"--open-image", png});
  ASSERT_TRUE(waitForFile(app.path(QStringLiteral("shown")), 60000));
  // The screen shows the image (scaled into the canvas) below the toolbar band.
  auto greenOnScreen = [](const QImage &screen) {
    int green = 0;
    for (int y = 0; y < screen.height(); y += 4)
      for (int x = 0; x < screen.width(); x += 4) green += screen.pixelColor(x, y) == QColor(0, 200, 0);
    return green;
  };
  // Without X no screen is read and the image stays null. The pixel check below is guarded by the
  // same condition.
  QImage screen = onX() ? waitForScreen([&](const QImage &i) { return greenOnScreen(i) > 1000; }) : QImage();
  // "go" is touched only after the screen is read, so the editor does not change while it is
  // captured.
  touch(app.path(QStringLiteral("go")));
  RunResult r = app.finish(60000);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << s(r.err);
  Json open = dumpOf(app, QStringLiteral("open.json"));
  ASSERT_EQ(count(at(open, u"editors")), 1u) << dumped(open);
  const Json &e = editor0(open);
  // Geometry depends on a real window. The canvas starts at y 104 and takes the remaining 596 of
  // the 700-pixel height.
  if (onX()) {
    EXPECT_EQ(at(e, u"contentSize"), parse(QStringLiteral("[1100, 700]")));
    EXPECT_EQ(at(at(e, u"frames"), u"toolbar"), parse(QStringLiteral("[18, 14, 1064, 32]")));
    EXPECT_EQ(at(at(e, u"frames"), u"canvas"), parse(QStringLiteral("[0, 104, 1100, 596]")));
  }
  // An opened image has a null overlay and no floating panel. A --capture session instead reports
  // overlay 0 and gains a panel once a region is chosen.
  EXPECT_EQ(at(e, u"overlay"), Json());
  EXPECT_EQ(at(at(e, u"frames"), u"panel"), Json());
  EXPECT_EQ(text(at(e, u"activeToolIdentifier")), QStringLiteral("builtin.image.rectangle"));
  QStringList items;
  for (const Json &i : at(e, u"toolbarItems").as_array()) items << text(i);
  EXPECT_TRUE(items.contains(QStringLiteral("host.confirm"))) << s(items.join(','));
  EXPECT_FALSE(items.contains(QStringLiteral("builtin.capture.scroll")));
  // The capability mask arrives as a JSON number and is cast to int so that single bits can be
  // masked.
  int capabilities = static_cast<int>(at(at(e, u"toolbarContext"), u"capabilities").as_number());
  EXPECT_TRUE(capabilities & 8);
  EXPECT_FALSE(capabilities & 4);
  // Exactly eleven keys are expected, so adding or dropping a context field fails here.
  EXPECT_EQ(at(e, u"toolbarContext").as_object().size(), 11u);
  // The rectangle tool's defaults are open as a properties edit, with the strip shown.
  EXPECT_TRUE(at(e, u"edit").is_object()) << dumped(e);
  EXPECT_FALSE(at(at(e, u"frames"), u"properties").is_null());
  if (onX()) {
    EXPECT_GT(greenOnScreen(screen), 1000);
  }

  // Each dump is taken after one script step: adding gives one annotation, undo removes it, and
  // redo restores it.
  EXPECT_EQ(annotationCount(dumpOf(app, QStringLiteral("added.json"))), 1);
  EXPECT_EQ(annotationCount(dumpOf(app, QStringLiteral("undone.json"))), 0);
  EXPECT_EQ(annotationCount(dumpOf(app, QStringLiteral("redone.json"))), 1);

  Json closed = dumpOf(app, QStringLiteral("closed.json"));
  EXPECT_EQ(count(at(closed, u"editors")), 0u);
  EXPECT_TRUE(at(at(closed, u"clipboard"), u"formats").as_array().size() >= 1u);
  QImage copied(app.path(QStringLiteral("copied.png")));
  // The copy keeps the image's own size, not the scaled screen size. The redaction at (10, 10)
  // sized 40 × 30 covers (20, 20), so that pixel is black, while (100, 100) lies outside it and
  // stays green.
  ASSERT_EQ(copied.size(), QSize(240, 160));
  EXPECT_EQ(copied.pixelColor(20, 20), QColor(0, 0, 0));
  EXPECT_EQ(copied.pixelColor(100, 100), QColor(0, 200, 0));
  // An empty scriptErrors list shows that every scripted step ran as written.
  EXPECT_TRUE(at(closed, u"scriptErrors").as_array().empty()) << dumped(at(closed, u"scriptErrors"));
}

TEST(ImageEditor, SaveWritesThePngOrKeepsTheEditorOpen) {
  BlackboxApp app(QStringLiteral("editor-save"), kTestInfo);
  QString png = writePng(app, QStringLiteral("in.png"), 64, 48, Qt::white);
  // The folder exists beforehand, so only the last save step has a place it can write.
  QDir().mkpath(app.path(QStringLiteral("dir")));
  // A folder that cannot be made: its parent is a regular file (whoever runs the test).
  QFile locked(app.path(QStringLiteral("locked")));
  ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
  locked.close();
  // A null panel answer cancels the save. The path under the regular file "locked" makes the save
  // fail and show the status. The "dir" path saves and closes the editor. The answers omit ".png",
  // yet shot.png is expected.
  runScript(app, {"--open-image", png}, QStringLiteral(R"([
      {"panel": null}, {"editorToolbar": "host.save"}, {"dump": "@/cancelled.json"},
      {"panel": "@/locked/shot"}, {"editorToolbar": "host.save"},
      {"waitUntil": {"path": "editors.0.status.visible", "equals": true}}, {"dump": "@/refused.json"},
      {"panel": "@/dir/shot"}, {"editorToolbar": "host.save"}, {"waitUntil": {"path": "editors", "count": 0}},
      {"dump": "@/saved.json"},
      {"quit": true}])"));
  Json cancelled = dumpOf(app, QStringLiteral("cancelled.json"));
  EXPECT_EQ(count(at(cancelled, u"editors")), 1u) << dumped(at(cancelled, u"scriptErrors"));
  ASSERT_GE(count(at(cancelled, u"panels")), 1u);
  const Json &panel = at(at(cancelled, u"panels"), 0);
  EXPECT_EQ(text(at(panel, u"kind")), QStringLiteral("save"));
  // Only the shape of the proposed name is checked (prefix, eight digits, underscore, six digits,
  // .png), not its value.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^quobisnap_[0-9]{8}_[0-9]{6}\\.png$")).match(text(at(panel, u"proposedName"))).hasMatch())
      << dumped(panel);
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("locked/shot.png"))));

  // After the refused save the editor stays open and its status line is visible with text; this is
  // the state the script waited for.
  Json refused = dumpOf(app, QStringLiteral("refused.json"));
  ASSERT_EQ(count(at(refused, u"editors")), 1u);
  const Json &status = at(editor0(refused), u"status");
  EXPECT_EQ(at(status, u"visible"), Json(true)) << dumped(status);
  EXPECT_FALSE(text(at(status, u"text")).isEmpty());

  Json saved = dumpOf(app, QStringLiteral("saved.json"));
  EXPECT_EQ(count(at(saved, u"editors")), 0u);
  EXPECT_EQ(QImage(app.path(QStringLiteral("dir/shot.png"))).size(), QSize(64, 48));
  // Exactly one file in "dir" means no partial or temporary file is left beside shot.png.
  EXPECT_EQ(QDir(app.path(QStringLiteral("dir"))).entryList(QDir::Files), QStringList{QStringLiteral("shot.png")});
}

TEST(ImageEditor, OversizedHeadersAreRefusedAndSmallJpegsOpen) {
  BlackboxApp app(QStringLiteral("editor-refused"), kTestInfo);
  QFile big(app.path(QStringLiteral("big.png")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // 12,000 × 12,000 in the header, nothing after it.
  big.write(QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x2e\xe0\x00\x00\x2e\xe0\x08\x06\x00\x00\x00", 29));
  big.close();
  // The JPEG is opened in the same run, after the refusal, through the panel answer and the menu
  // entry.
  QImage jpeg(48, 32, QImage::Format_RGB32);
  jpeg.fill(Qt::red);
  ASSERT_TRUE(jpeg.save(app.path(QStringLiteral("small.jpg")), "JPEG"));
  runScript(app, {"--open-image", app.path(QStringLiteral("big.png"))}, QStringLiteral(R"([
      {"dump": "@/big.json"}, {"panel": "@/small.jpg"}, {"menu": "打开图片标注…"}, {"dump": "@/small.json"}, {"quit": true}])"));
  Json refused = dumpOf(app, QStringLiteral("big.json"));
  ASSERT_EQ(count(at(refused, u"alerts")), 1u) << dumped(refused);
  // Message and informative text are joined, so the sentence is found whichever field carries it.
  QString alert = text(at(at(at(refused, u"alerts"), 0), u"message")) + text(at(at(at(refused, u"alerts"), 0), u"informative"));
  EXPECT_TRUE(alert.contains(QStringLiteral("截图无法读取，或图片尺寸过大。"))) << s(alert);
  EXPECT_EQ(count(at(refused, u"editors")), 0u);
  Json small = dumpOf(app, QStringLiteral("small.json"));
  ASSERT_EQ(count(at(small, u"editors")), 1u) << dumped(at(small, u"scriptErrors"));
  // A width of 48 shows the JPEG's own pixels were decoded.
  EXPECT_EQ(at(at(editor0(small), u"document"), u"width"), Json(48));
}

TEST(ImageEditor, OverlayRegionIsMadeWholeAndConfirmCopiesIt) {
  BlackboxApp app(QStringLiteral("editor-overlay"), kTestInfo);
  QFile desktop(app.path(QStringLiteral("desktop.json")));
  ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
  // One 640 × 400 display filled with #336699, handed to the --capture run through
  // QUOBISNAP_FAKE_DESKTOP.
  desktop.write(R"({"displays": [{"id": 1, "frame": [0, 0, 640, 400], "background": "#336699"}]})");
  desktop.close();
  app.setEnv(QStringLiteral("QUOBISNAP_FAKE_DESKTOP"), app.path(QStringLiteral("desktop.json")));
  runScript(app, {"--capture"}, QStringLiteral(R"([
      {"waitUntil": {"path": "editors.0.overlay", "equals": 0}}, {"dump": "@/before.json"},
      {"editorRegion": [10.5, 20.25, 100.2, 50.6]}, {"waitUntil": {"path": "editors.0.frames.panel", "exists": true}},
      {"dump": "@/region.json"},
      {"editorToolbar": "host.confirm"}, {"waitUntil": {"path": "editors", "count": 0}},
      {"clipboard": "@/copied.png"}, {"dump": "@/done.json"},
      {"quit": true}])"));
  Json before = dumpOf(app, QStringLiteral("before.json"));
  ASSERT_EQ(count(at(before, u"editors")), 1u) << dumped(before);
  EXPECT_EQ(at(editor0(before), u"overlay"), Json(0));
  EXPECT_EQ(at(at(editor0(before), u"frames"), u"panel"), Json());
  Json region = dumpOf(app, QStringLiteral("region.json"));
  const Json &e = editor0(region);
  EXPECT_EQ(at(e, u"hasRegion"), Json(true));
  // Region edges are rounded outward. Left 10.5 becomes 10 and top 20.25 becomes 20. Right 10.5 +
  // 100.2 = 110.7 becomes 111, giving width 101. Bottom 20.25 + 50.6 = 70.85 becomes 71, giving
  // height 51.
  EXPECT_EQ(at(at(e, u"document"), u"viewport"), parse(QStringLiteral(R"({"x": 10, "y": 20, "width": 101, "height": 51})")));
  const Json &panel = at(at(e, u"frames"), u"panel");
  ASSERT_TRUE(panel.is_array()) << dumped(e);
  // The panel lies outside the selected region.
  double px = at(panel, 0).as_number(), py = at(panel, 1).as_number(), pw = at(panel, 2).as_number(), ph = at(panel, 3).as_number();
  // Rectangle intersection against x 10 to 111 and y 20 to 71. The panel overlaps only if it
  // crosses both spans.
  bool overlaps = px < 111 && px + pw > 10 && py < 71 && py + ph > 20;
  EXPECT_FALSE(overlaps) << dumped(panel);
  Json done = dumpOf(app, QStringLiteral("done.json"));
  EXPECT_EQ(count(at(done, u"editors")), 0u) << dumped(at(done, u"scriptErrors"));
  QImage copied(app.path(QStringLiteral("copied.png")));
  EXPECT_EQ(copied.size(), QSize(101, 51));
  // The copy has the rounded region's size, and its centre shows the display's background colour.
  EXPECT_EQ(copied.pixelColor(50, 25), QColor(0x33, 0x66, 0x99));
}

TEST(ImageEditor, TwentyOpenAndCancelCyclesLeaveTheNextOpenWorking) {
  BlackboxApp app(QStringLiteral("editor-cycles"), kTestInfo);
  writePng(app, QStringLiteral("in.png"), 80, 60, Qt::gray);
  // One cycle: answer the open panel with in.png, choose the menu entry, then cancel the editor.
  QString cycle = QStringLiteral(R"({"panel": "@/in.png"}, {"menu": "打开图片标注…"}, {"editorToolbar": "host.cancel"}, )");
  // After twenty cycles a last open is left showing and dumped. An editor or error left over from
  // any cycle would show in the editor count or in scriptErrors.
  QString script = QStringLiteral("[") + cycle.repeated(20) +
                   QStringLiteral(R"({"panel": "@/in.png"}, {"menu": "打开图片标注…"}, {"dump": "@/dump.json"}, {"quit": true}])");
  runScript(app, {}, script);
  Json dump = dumpOf(app, QStringLiteral("dump.json"));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << dumped(at(dump, u"scriptErrors"));
  ASSERT_EQ(count(at(dump, u"editors")), 1u);
  // A width of 80 shows the remaining editor holds the freshly opened in.png.
  EXPECT_EQ(at(at(editor0(dump), u"document"), u"width"), Json(80));
}
