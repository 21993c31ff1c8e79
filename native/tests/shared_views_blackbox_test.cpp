// The shared views in the installed program under X: the test canvas window drawn as a person
// sees it (screenshots), real pointer and key input (xdotool), accessibility actions, the text
// input with an input method and the clipboard, and the colour panel's leases.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>

#include "blackbox_support.h"

using namespace qs::platform;
// Not the whole namespace: this file's own xdotool checks each call and lets the input settle.
using blackbox::at;
using blackbox::kTestInfo;
using blackbox::s;
using blackbox::text;
using blackbox::writeFile;

// Readable failures: texts as texts.
inline void PrintTo(const QString &text, std::ostream *out) { *out << text.toStdString(); }

namespace {

// Red fill, an uncoloured rect, a blue stroke, a green line and a 100 × 50 asset.
const char *const kDrawing = R"({"ok":true,"commands":[
  {"type":"rect","x":10,"y":10,"width":20,"height":20,"fill":"#ff0000"},
  {"type":"rect","x":40,"y":10,"width":20,"height":20},
  {"type":"rect","x":70,"y":10,"width":40,"height":40,"stroke":"#0000ff","lineWidth":4},
  {"type":"line","x1":10,"y1":60,"x2":110,"y2":60,"color":"#00ff00","lineWidth":4},
  {"type":"asset","x":130,"y":80,"width":40,"height":40,"assetId":"pic"}],
 "semantics":[{"id":"go","role":"button","label":"Go","x":10,"y":10,"width":50,"height":50},
              {"id":"over","role":"button","label":"Over","tooltip":"Later label","x":30,"y":30,"width":50,"height":50}],
 "cursor":"crosshair"})";

// Gives the text form of each element. A value that is not an array gives an empty list, so the
// size checks report a wrong count rather than reading past the end.
QStringList texts(const Json &array) {
  QStringList out;
  if (array.is_array())
    for (const Json &v : array.as_array()) out << toText(v);
  return out;
}

// Cases that read the screen or send xdotool input skip when this is false. The cases that only
// run script steps run without it.
bool underX() { return blackbox::hasDisplay(); }

// Fills a 100 × 50 picture with magenta and saves it as PNG. The ASSERT only returns from this
// helper, so a caller goes on after a failed save and fails later on the pixels.
void writeAsset(const QString &path) {
  QImage asset(100, 50, QImage::Format_RGB32);
  asset.fill(QColor(255, 0, 255));
  ASSERT_TRUE(asset.save(path, "PNG"));
}

// One run of the program with its script; a person acts while it waits (between "ready" and
// "go" files), then it dumps and quits.
class SharedViewsRun {
 public:
  // kTestInfo gives the test identity. The shell cases show that a released identity ignores the
  // script and refuses self-tests.
  SharedViewsRun(const QString &name) : app(name, kTestInfo) {}

  // A script path written "@/name" and path("name") name the same file. That is how the marker
  // files below pass between the test and the program.
  QString path(const QString &relative) const { return app.path(relative); }
  // Installs the script and launches with no arguments without waiting. It must come before
  // waitForFile, signal or finish, which all act on the running process.
  void start(const QString &script) {
    app.setScript(blackbox::scriptIn(app, script));
    app.start({});
  }
  // The 20 s default is for later markers. The canvas cases pass 60 s for the first drawn frame.
  bool waitForFile(const QString &relative, int ms = 20000) { return blackbox::waitForFile(path(relative), ms); }
  // An empty file is enough, because a waitFor step only looks for the file to appear.
  void signal(const QString &relative) { writeFile(path(relative), QByteArray()); }
  // Waits up to 60 s for the exit. Failures are EXPECTs, so a bad exit still shows its stderr. A
  // missing dump gives an empty object, so the caller's lookups fail on content instead of
  // stopping here.
  Json finish() {
    RunResult r = app.finish(60000);
    EXPECT_TRUE(r.finished) << s(r.err);
    EXPECT_EQ(r.status, 0) << s(r.err);
    auto dump = app.readJson(QStringLiteral("dump.json"));
    EXPECT_TRUE(dump.has_value()) << s(r.err);
    return dump.value_or(Json(JsonObject()));
  }
  // Used for scripts that need no person acting between steps.
  Json run(const QString &script) {
    start(script);
    return finish();
  }

  BlackboxApp app;
};

// A failing call stops the caller with the command line in the report. The 100 ms pause keeps the
// event order in the dump the same as the order sent, which the input case compares exactly.
void xdotool(const QStringList &arguments) {
  ASSERT_TRUE(blackbox::xdotool(arguments)) << s(arguments.join(' '));
  QThread::msleep(100);
}

}  // namespace

TEST(SharedCanvas, DrawsFramesAsTheCoreDescribesThem) {
  if (!underX()) GTEST_SKIP() << "needs an X display";
  SharedViewsRun run(QStringLiteral("canvas-drawing"));
  writeFile(run.path(QStringLiteral("frame.json")), kDrawing);
  writeFile(run.path(QStringLiteral("bad.json")), R"({"ok":true,"commands":[{"type":"oval"}]})");
  writeAsset(run.path(QStringLiteral("pic.png")));
  QString many;
  // Seventy copies of the good frame, each with its trailing comma, so %1 fits in before the dump
  // step. All seventy must be accepted after the refusals.
  for (int i = 0; i < 70; ++i) many += QStringLiteral(R"({"canvasFrame": "@/frame.json"},)");
  // Script order: draw and mark "drawn", wait for "read". Then send a frame whose only command has
  // the unknown type "oval", and a frame file that does not exist. The waitUntil needs two
  // results, the good one and the refused one, before it marks "refused".
  run.start(QStringLiteral(R"([
    {"canvasFrame": "@/frame.json", "assets": {"pic": "@/pic.png"}}, {"mark": "@/drawn"}, {"waitFor": "@/read"},
    {"canvasFrame": "@/bad.json"}, {"canvasFrame": "@/missing.json"}, {"waitUntil": {"path": "canvas.results", "count": 2}},
    {"mark": "@/refused"}, {"waitFor": "@/read-again"},
    %1
    {"dump": "@/dump.json"}, {"quit": true}])")
                .arg(many));
  // A screen point and the exact colour it must have.
  struct Probe {
    int x, y;
    QRgb color;
  };
  const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255), green = qRgb(0, 255, 0);
  // Why each colour holds. (68,8) is blue because the 4 px stroke on the rect edge at 70 reaches 2
  // px outside. (90,30) is white because a stroke does not fill. (8,60) and (111,60) are white
  // because the line covers 10..110 and nothing past its ends. The 100 × 50 asset fitted into the
  // 40 × 40 rect becomes 40 × 20 over y 90..110, so (150,87) is white and (150,100) is magenta.
  const Probe probes[] = {{15, 15, red},    {50, 20, white},  {68, 8, blue},     {70, 30, blue},
                          {90, 30, white},  {8, 60, white},   {111, 60, white},  {150, 87, white},
                          {60, 60, green},  {150, 100, qRgb(255, 0, 255)}};
  // The screen is read once the frame is drawn (or the wait ends), as another client sees it.
  ASSERT_TRUE(run.waitForFile(QStringLiteral("drawn"), 60000));
  // Polls until every probe matches, so a slow first paint does not fail the case.
  QImage first = blackbox::waitForScreen([&](const QImage &screen) {
    return std::all_of(std::begin(probes), std::end(probes), [&](const Probe &p) { return screen.pixel(p.x, p.y) == p.color; });
  });
  ASSERT_FALSE(first.isNull());
  // Checks each probe again so that a failure names the point that differs.
  for (const Probe &p : probes) EXPECT_EQ(first.pixel(p.x, p.y), p.color) << p.x << "," << p.y;
  // Lets the script go on to the refused and missing frames.
  run.signal(QStringLiteral("read"));
  ASSERT_TRUE(run.waitForFile(QStringLiteral("refused"), 60000));
  // Checked pixel for pixel: a refused or missing frame leaves the previous drawing on screen.
  EXPECT_EQ(blackbox::grabScreen(), first);
  run.signal(QStringLiteral("read-again"));
  Json dump = run.finish();

  const Json &canvas = at(dump, u"canvas");
  QStringList results = texts(at(canvas, u"results"));
  // 72 = the first frame + the refused "oval" frame + 70 repeats. The missing file gives a script
  // error, not a result.
  ASSERT_EQ(results.size(), 72);
  EXPECT_EQ(results.mid(0, 2), (QStringList{"true", "false"}));
  EXPECT_EQ(results.mid(2).count(QStringLiteral("true")), 70);
  // The oval frame is counted as a false result, not as a script error.
  EXPECT_EQ(texts(at(dump, u"scriptErrors")).size(), 1);  // the missing file
  EXPECT_EQ(text(at(canvas, u"cursor")), QStringLiteral("crosshair"));
  // 320 × 240 at scale 1. The next case expects twice this.
  EXPECT_EQ(toText(at(canvas, u"screenRect")), QStringLiteral("[0,0,320,240]"));
  EXPECT_EQ(at(canvas, u"scale").as_number(), 1);
  EXPECT_GT(at(canvas, u"windowId").as_number(), 0);
  // One entry per semantics region. The tooltips list also has two, though only "over" sets a
  // tooltip.
  EXPECT_EQ(at(canvas, u"accessibility").as_array().size(), 2u);
  EXPECT_EQ(at(canvas, u"tooltips").as_array().size(), 2u);
}

TEST(SharedCanvas, DrawsInDevicePixelsAtTwiceTheScale) {
  if (!underX()) GTEST_SKIP() << "needs an X display";
  SharedViewsRun run(QStringLiteral("canvas-scale"));
  // A Qt scale factor of 2, so each logical pixel covers 2 × 2 device pixels.
  run.app.setEnv(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  writeFile(run.path(QStringLiteral("frame.json")), kDrawing);
  writeAsset(run.path(QStringLiteral("pic.png")));
  run.start(QStringLiteral(R"([{"canvasFrame": "@/frame.json", "assets": {"pic": "@/pic.png"}},
    {"mark": "@/drawn"}, {"waitFor": "@/read"}, {"dump": "@/dump.json"}, {"quit": true}])"));
  const QRgb red = qRgb(255, 0, 0);
  ASSERT_TRUE(run.waitForFile(QStringLiteral("drawn"), 60000));
  QImage shot = blackbox::waitForScreen([&](const QImage &screen) {
    // The red fill at logical 10..30 becomes device 20..60. So 20 and 59 are red, and 19 and 60
    // are not.
    return screen.pixel(20, 20) == red && screen.pixel(59, 59) == red && screen.pixel(60, 60) != red;
  });
  run.signal(QStringLiteral("read"));
  Json dump = run.finish();
  ASSERT_FALSE(shot.isNull());
  for (int v : {20, 40, 59}) EXPECT_EQ(shot.pixel(v, v), red) << v;
  for (int v : {19, 60}) EXPECT_NE(shot.pixel(v, v), red) << v;
  EXPECT_EQ(at(at(dump, u"canvas"), u"scale").as_number(), 2);
  // Double the 320 × 240 of scale 1.
  EXPECT_EQ(toText(at(at(dump, u"canvas"), u"screenRect")), QStringLiteral("[0,0,640,480]"));
}

TEST(SharedCanvas, PointerKeysAndTooltipsFromTheDesktop) {
  if (!underX()) GTEST_SKIP() << "needs an X display";
  SharedViewsRun run(QStringLiteral("canvas-input"));
  writeFile(run.path(QStringLiteral("frame.json")), kDrawing);
  writeAsset(run.path(QStringLiteral("pic.png")));
  run.start(QStringLiteral(R"([{"canvasFrame": "@/frame.json", "assets": {"pic": "@/pic.png"}},
    {"mark": "@/ready"}, {"waitFor": "@/go"}, {"waitUntil": {"path": "canvas.tooltip.visible", "equals": true}},
    {"dump": "@/dump.json"}, {"quit": true}])"));
  // Input is sent only once the red fill is on screen. Events sent before the window shows would
  // not reach it.
  ASSERT_TRUE(run.waitForFile(QStringLiteral("ready")));
  // The input goes to the window once X shows it.
  ASSERT_EQ(blackbox::waitForScreen([](const QImage &screen) { return screen.pixel(15, 15) == qRgb(255, 0, 0); }).pixel(15, 15),
            qRgb(255, 0, 0));
  xdotool({"mousemove", "60", "70"});
  // A left click gives the first pointerDown and pointerUp at (60,70).
  xdotool({"click", "1"});
  // Gives the key event for "z" with mod and shift set.
  xdotool({"key", "ctrl+shift+z"});
  // None of these keys, nor the right click after them, appears in the expected events. The canvas
  // passes none of them on.
  xdotool({"key", "ctrl+a", "alt+Escape", "super+Escape"});
  xdotool({"click", "3"});
  // The expected list has this press and the Escape, but no pointerUp for the release after the
  // Escape.
  xdotool({"mousedown", "1"});
  xdotool({"key", "Escape"});
  xdotool({"mouseup", "1"});
  // Over the overlap of two regions, until the tooltip shows.
  xdotool({"mousemove", "40", "40"});
  // The script then waits for the tooltip to become visible before it dumps.
  run.signal(QStringLiteral("go"));
  Json dump = run.finish();
  const Json &canvas = at(dump, u"canvas");
  QStringList events = texts(at(canvas, u"events"));
  QStringList expected = {R"({"type":"pointerDown","x":60,"y":70})", R"({"type":"pointerUp","x":60,"y":70})",
                          R"({"type":"key","key":"z","mod":true,"shift":true})", R"({"type":"pointerDown","x":60,"y":70})",
                          R"({"type":"key","key":"Escape","mod":false,"shift":false})",
                          R"({"type":"pointerMove","x":40,"y":40})"};
  // Hover moves at (60,70) are removed before the comparison, since the test does not fix how many
  // X delivers.
  QStringList withoutHover = events;
  withoutHover.removeAll(QStringLiteral(R"({"type":"pointerMove","x":60,"y":70})"));
  EXPECT_EQ(withoutHover, expected) << s(events.join('\n'));
  // At (40,40) both regions apply. The text shown is "Later label", the tooltip of "over", which
  // comes later in the semantics list.
  EXPECT_EQ(toText(at(canvas, u"tooltip")), QStringLiteral(R"({"visible":true,"text":"Later label"})"));
}

TEST(SharedCanvas, AccessibilityActionsNotificationsAndFrameRequests) {
  // No display check: accessibility, appearance and size steps are script actions and need no X
  // input.
  SharedViewsRun run(QStringLiteral("canvas-accessibility"));
  // Builds a frame with the slider at the given value and with button "b" focused or not. "g" has
  // no role, and "off" is disabled.
  auto frame = [](int value, bool focused) {
    return QStringLiteral(R"({"ok":true,"commands":[],"semantics":[
      {"id":"b","role":"button","label":"Go","focused":%2,"x":10,"y":10,"width":40,"height":40},
      {"id":"s","role":"slider","label":"Size","value":%1,"min":0,"max":10,"x":60,"y":10,"width":80,"height":20},
      {"id":"off","role":"button","label":"Off","enabled":false,"x":150,"y":10,"width":20,"height":20},
      {"id":"g","label":"Group","x":0,"y":0,"width":300,"height":200}]})")
        .arg(value)
        .arg(focused ? "true" : "false")
        .toUtf8();
  };
  writeFile(run.path(QStringLiteral("a.json")), frame(5, false));
  writeFile(run.path(QStringLiteral("b.json")), frame(6, true));
  // b.json moves the slider from 5 to 6 and focuses "b". It is sent twice. The six size and need
  // steps test which ones ask for a new frame.
  Json dump = run.run(QStringLiteral(R"([{"canvasFrame": "@/a.json"},
    {"a11y": "press", "id": "b"}, {"a11y": "increment", "id": "s"},
    {"a11y": "press", "id": "off"}, {"a11y": "press", "id": "g"}, {"a11y": "increment", "id": "b"},
    {"canvasFrame": "@/b.json"}, {"canvasFrame": "@/b.json"},
    {"appearance": "dark"},
    {"canvasSize": [320, 240]}, {"canvasSize": [320, 240]}, {"canvasSize": [300, 150]},
    {"canvasFrameNeeded": true}, {"canvasSize": [0, 150]}, {"canvasSize": [300, 150]},
    {"dump": "@/dump.json"}, {"quit": true}])"));
  const Json &canvas = at(dump, u"canvas");
  // Incrementing the slider reports its activation followed by an ArrowRight key. Dark appearance
  // arrives as its own event.
  EXPECT_EQ(texts(at(canvas, u"events")),
            (QStringList{R"({"type":"activate","id":"b"})", R"({"type":"activate","id":"s"})",
                         R"({"type":"key","key":"ArrowRight","mod":false,"shift":false})",
                         R"({"type":"appearance","mode":"dark"})"}));
  // Three steps are refused. The press on disabled "off", the press on "g" and the increment on
  // button "b" add no events.
  EXPECT_EQ(texts(at(dump, u"scriptErrors")).size(), 3);
  // The focus on "b" and the value change of "s" from b.json show up as a focus notification and a
  // valueChanged notification.
  EXPECT_EQ(texts(at(canvas, u"a11yEvents")),
            (QStringList{R"({"event":"reorder","id":null})", R"({"event":"focus","id":"b"})",
                         R"({"event":"valueChanged","id":"s"})"}));
  // Three requests from six steps. The repeated 320 × 240 asks for nothing, and the zero-width
  // size asks for no frame.
  EXPECT_EQ(toText(at(canvas, u"frameNeeded")), QStringLiteral("[[320,240],[300,150],[300,150]]"));
  // Index 1 is the slider. It carries b.json's value 6, and its label becomes both name and
  // description.
  const Json &slider = at(canvas, u"accessibility").as_array().at(1);
  EXPECT_EQ(toText(slider), QStringLiteral(
                                R"({"role":"Slider","id":"s","name":"Size","description":"Size","value":6,"min":0,"max":10,"enabled":true,"focused":false,"checked":false,"rect":[60,10,80,20]})"));
  // The region without a role is reported as a Grouping.
  EXPECT_EQ(text(at(at(canvas, u"accessibility").as_array().at(3), u"role")), QStringLiteral("Grouping"));
}

TEST(SharedTextInput, TypingComposingAndPastingGoThroughTheOwner) {
  if (!underX()) GTEST_SKIP() << "needs an X display";
  SharedViewsRun run(QStringLiteral("text-input"));
  writeFile(run.path(QStringLiteral("frame.json")), R"({"ok":true,"commands":[]})");
  // Version 3: taking the focus selects, which the owner counts, so typing starts at version 4.
  run.start(QStringLiteral(R"([{"canvasFrame": "@/frame.json"},
    {"textField": {"id": "f1", "token": 1, "version": 3, "raw": "abc", "selection": {"kind": "undirected", "anchor": 3, "focus": 3},
                   "focused": true, "x": 10, "y": 200, "width": 200, "height": 24, "fontSize": 14, "color": "#000000"}, "maxLength": 4},
    {"waitUntil": {"path": "textInput.edits", "count": 1}}, {"mark": "@/ready"}, {"waitFor": "@/typed"},
    {"waitUntil": {"path": "textInput.edits", "count": 3}}, {"dump": "@/typed.json"},
    {"textField": {"id": "f2", "token": 2, "version": 0, "raw": "", "selection": {"kind": "undirected", "anchor": 0, "focus": 0},
                   "focused": true, "x": 10, "y": 200, "width": 200, "height": 24, "fontSize": 14, "color": "#000000", "canUndo": true}},
    {"waitUntil": {"path": "textInput.edits", "count": 1}}, {"compose": {"preedit": "ni"}}, {"dump": "@/composing.json"},
    {"compose": {"commit": "ni"}}, {"clipboardText": "x\r\ny"}, {"mark": "@/composed"}, {"waitFor": "@/pasted"},
    {"waitUntil": {"path": "textInput.text", "equals": "nix\ny"}}, {"dump": "@/dump.json"}, {"quit": true}])"));
  // Field f1 holds "abc" with the caret at 3 and maxLength 4.
  ASSERT_TRUE(run.waitForFile(QStringLiteral("ready")));
  xdotool({"type", "a"});
  // With maxLength 4 only "a" lands in the text, giving "abca". The script still waits for a third
  // edit before writing typed.json.
  xdotool({"type", "d"});
  run.signal(QStringLiteral("typed"));
  ASSERT_TRUE(run.waitForFile(QStringLiteral("composed")));
  xdotool({"key", "ctrl+v"});
  run.signal(QStringLiteral("pasted"));
  Json dump = run.finish();

  Json typed = run.app.readJson(QStringLiteral("typed.json")).value_or(Json());
  const Json &first = at(typed, u"textInput");
  EXPECT_EQ(text(at(first, u"text")), QStringLiteral("abca"));
  QStringList edits = texts(at(first, u"edits"));
  ASSERT_EQ(edits.size(), 3);
  // Typing "a" at caret 3 replaces the empty range 3..3 and moves the caret to 4.
  EXPECT_EQ(edits[1], QStringLiteral(
                          R"({"type":"field","id":"f1","token":1,"expectedVersion":4,"edit":{"type":"replace","start":3,"end":3,"text":"a","selection":{"kind":"undirected","anchor":4,"focus":4}}})"));

  Json composing = run.app.readJson(QStringLiteral("composing.json")).value_or(Json());
  // The preedit "ni" is marked over 0..2 of the empty field f2.
  EXPECT_EQ(toText(at(at(composing, u"textInput"), u"marked")), QStringLiteral("[0,2]"));
  // f2 was given canUndo, but composing reports false.
  EXPECT_FALSE(at(at(composing, u"textInput"), u"canUndo").as_bool());

  const Json &last = at(dump, u"textInput");
  QStringList changes;
  // Keeps only the "edit" object of each request. mid(1) skips f2's first edit, the one the script
  // waits for before composing.
  for (const QString &e : texts(at(last, u"edits"))) changes << toText(at(*parseJson(e), u"edit"));
  EXPECT_EQ(changes.mid(1),
            (QStringList{R"({"type":"compositionStart","start":0,"end":0,"selection":{"kind":"undirected","anchor":0,"focus":0}})",
                         R"({"type":"compositionUpdate","text":"ni","selection":{"kind":"undirected","anchor":2,"focus":2}})",
                         R"({"type":"compositionCommit","text":"ni","selection":{"kind":"undirected","anchor":2,"focus":2}})",
                         R"({"type":"replace","start":2,"end":2,"text":"x\ny","selection":{"kind":"undirected","anchor":5,"focus":5}})"}));
  EXPECT_EQ(text(at(last, u"text")), QStringLiteral("nix\ny"));
  EXPECT_EQ(toText(at(last, u"results")), QStringLiteral("[true,true]"));
  // Once the composition is committed, canUndo reads true again.
  EXPECT_TRUE(at(last, u"canUndo").as_bool());
}

TEST(SharedColorPanel, OnlyTheNewestLivingLeaseHearsThePick) {
  SharedViewsRun run(QStringLiteral("color-panel"));
  // A and B both begin leases. Only B, the newer one, is live, so the first pick reaches B's
  // handler alone. Once B is dropped, the second pick changes the panel colour but calls no
  // handler.
  Json dump = run.run(QStringLiteral(R"([
    {"color": {"op": "begin", "owner": "A", "color": "#ff0000", "alpha": true}},
    {"color": {"op": "begin", "owner": "B", "color": "#0000ff", "alpha": false}},
    {"color": {"op": "show"}},
    {"color": {"op": "pick", "color": "#00ff00"}},
    {"color": {"op": "update", "owner": "B", "color": "#123456"}},
    {"dump": "@/leased.json"},
    {"color": {"op": "dropOwner", "owner": "B"}},
    {"color": {"op": "pick", "color": "#abcdef"}},
    {"dump": "@/dump.json"}, {"quit": true}])"));
  Json leased = run.app.readJson(QStringLiteral("leased.json")).value_or(Json());
  // The panel shows B's updated colour and B's alpha setting, and A's lease is already not live.
  EXPECT_EQ(toText(at(leased, u"colorPanel")),
            QStringLiteral(R"({"visible":true,"color":"#123456","showsAlpha":false,"leases":{"A":false,"B":true},"handlerCalls":[{"owner":"B","color":"#00ff00"}]})"));
  EXPECT_EQ(toText(at(dump, u"colorPanel")),
            QStringLiteral(R"({"visible":true,"color":"#abcdef","showsAlpha":false,"leases":{"A":false,"B":false},"handlerCalls":[{"owner":"B","color":"#00ff00"}]})"));
}
