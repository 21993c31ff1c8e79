/*
 * Unit tests of the shell's platform services: folder tokens, the on-disk defaults suite, the
 * manual clock, notifications, key codes and modifiers, screen geometry, presenters, window
 * levels, bundle and process facts, and bounded file reads. Each test builds its own objects, and
 * most keep their files in a QTemporaryDir, so no test depends on another's state.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>

#include "platform/bundle_facts.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/keys.h"
#include "platform/notification_center.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"
#include "platform/screen_geometry.h"
#include "platform/window_levels.h"

using namespace qs::platform;

TEST(FolderToken, Base64WithSlashAndPlusReplaced) {
  // The second and third names are chosen so their Base64 ends in the two replaced characters; the
  // expected tokens show the substitutes. The last case covers non-ASCII text.
  EXPECT_EQ(folderToken(QStringLiteral("x")), QStringLiteral("eA=="));
  EXPECT_EQ(folderToken(QStringLiteral("ab?")), QStringLiteral("YWI_"));
  EXPECT_EQ(folderToken(QStringLiteral("ab>")), QStringLiteral("YWI-"));
  EXPECT_EQ(folderToken(QStringLiteral("设置")), QStringLiteral("6K6-572u"));
}

TEST(DefaultsSuite, KeepsKindsApartAcrossAReloadAndNotifies) {
  QTemporaryDir dir;
  NotificationCenter centre;
  std::vector<QString> keys;
  // A null context keeps this observer alive for the whole test. Each change notification carries
  // the changed key under "key" in userInfo.
  centre.observe(notifications::kDefaultsDidChange, nullptr, nullptr,
                 [&](const Notification &n) { keys.push_back(stringOf(n.userInfo, u"key")); });
  {
    // The suite lives in a "sub" folder that does not exist yet, so set() must create it. The
    // inner scope destroys this suite before the reload below.
    DefaultsSuite suite(QStringLiteral("dev.example.suite"), dir.path() + QStringLiteral("/sub"), &centre);
    EXPECT_TRUE(suite.set(QStringLiteral("flag"), Json(false)));
    EXPECT_TRUE(suite.set(QStringLiteral("zero"), Json(0)));
    // A JSON null is a value of its own, stored and reloaded as null. It does not mean that the
    // key is absent.
    EXPECT_TRUE(suite.set(QStringLiteral("nothing"), Json()));
    EXPECT_TRUE(suite.set(QStringLiteral("text"), json("1")));
    // Removing a key that was never set still succeeds. It posts no notification, which is why the
    // expected key list ends at "text".
    EXPECT_TRUE(suite.remove(QStringLiteral("missing")));
  }
  // The reload is built without a notification centre.
  DefaultsSuite again(QStringLiteral("dev.example.suite"), dir.path() + QStringLiteral("/sub"));
  EXPECT_TRUE(again.value(QStringLiteral("flag"))->is_bool());
  EXPECT_TRUE(again.value(QStringLiteral("zero"))->is_number());
  EXPECT_TRUE(again.value(QStringLiteral("nothing"))->is_null());
  EXPECT_EQ(again.stringValue(QStringLiteral("text")), QStringLiteral("1"));
  // A stored number is not read as a bool, so boolValue answers nullopt, not false.
  EXPECT_EQ(again.boolValue(QStringLiteral("zero")), std::nullopt);
  EXPECT_FALSE(again.contains(QStringLiteral("missing")));
  EXPECT_EQ(keys, (std::vector<QString>{"flag", "zero", "nothing", "text"}));
}

TEST(DefaultsSuite, AnUnreadableFileIsReadAsEmptyAndNeverLost) {
  QTemporaryDir dir;
  DefaultsSuite probe(QStringLiteral("s"), dir.path());
  // The three cases are a top-level array, a truncated object and an invalid UTF-8 byte inside a
  // string.
  for (QByteArray bad : {QByteArray("[1, 2]"), QByteArray("{\"a\":"), QByteArray("{\"a\": \"\xff\"}")}) {
    SCOPED_TRACE(bad.toStdString());
    // The folder is wiped each round so that exactly one set-aside file can be counted.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    // The probe suite is used only for its file path. It is built before the bad file exists.
    QFile f(probe.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bad);
    f.close();
    DefaultsSuite suite(QStringLiteral("s"), dir.path());
    EXPECT_TRUE(suite.keys().isEmpty());
    // The first write moves the unreadable file aside under a name matching "*.unreadable-*". The
    // check below reads it back byte for byte.
    EXPECT_TRUE(suite.set(QStringLiteral("k"), Json(true)));
    QStringList aside = QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.path() + QLatin1Char('/') + aside.front());
    kept.open(QIODevice::ReadOnly);
    EXPECT_EQ(kept.readAll(), bad);
  }
}

TEST(ManualClock, FiresDueTimersInOrderIncludingOnesArmedOnTheWay) {
  ManualClock clock;
  std::vector<std::string> fired;
  auto *context = new QObject;
  // A null context means these timers end only by firing or by cancel().
  clock.after(2, nullptr, [&] { fired.push_back("b@" + std::to_string(clock.now())); });
  // The timer at 1 s arms one for 0.5 s later, at 1.5 s. That is still within the first advance,
  // so a2 must fire in the same call.
  clock.after(1, nullptr, [&] {
    fired.push_back("a");
    clock.after(0.5, nullptr, [&] { fired.push_back("a2"); });
  });
  // This timer is tied to context and must never fire, because context is deleted before the clock
  // moves.
  clock.after(1.2, context, [&] { fired.push_back("gone"); });
  Clock::TimerId cancelled = clock.after(1.7, nullptr, [&] { fired.push_back("cancelled"); });
  clock.cancel(cancelled);
  delete context;
  // After 1.9 s only a and a2 are due; gone and the cancelled timer are skipped, and b at 2 s
  // waits.
  clock.advance(1.9);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "a2"}));
  clock.advance(0.1);
  // b reads now() inside its own callback and sees exactly 2.0, so the clock stands at each
  // timer's due time when it fires.
  EXPECT_EQ(fired.back(), "b@" + std::to_string(2.0));
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(NotificationCenter, FiltersByObjectAndEndsWithItsContext) {
  NotificationCenter centre;
  int a = 0, any = 0, owned = 0;
  int poster = 0, other = 0;
  auto *context = new QObject;
  // The first observer hears only posts from poster, the second hears every post, and the third
  // ends when context is deleted.
  centre.observe(QStringLiteral("N"), &poster, nullptr, [&](const Notification &) { ++a; });
  NotificationCenter::Token token = centre.observe(QStringLiteral("N"), nullptr, nullptr, [&](const Notification &) { ++any; });
  centre.observe(QStringLiteral("N"), nullptr, context, [&](const Notification &) { ++owned; });
  centre.post(QStringLiteral("N"), &poster);
  // A post from other reaches any and owned but not a.
  centre.post(QStringLiteral("N"), &other);
  delete context;
  centre.remove(token);
  // By now only the poster-filtered observer remains. That is why a, any and owned all end at 2
  // and one observer is counted.
  centre.post(QStringLiteral("N"), &poster);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(any, 2);
  EXPECT_EQ(owned, 2);
  EXPECT_EQ(centre.observerCount(QStringLiteral("N")), 1u);
}

TEST(Keys, PhysicalKeysMapBothWaysWithoutClashes) {
  std::set<int> codes;
  // Each X11 keycode that maps to a code must map to a distinct code and back to itself. Keycodes
  // below 9 are not tried.
  for (int keycode = 9; keycode < 256; ++keycode) {
    auto code = keys::fromX11Keycode(keycode);
    if (!code) continue;
    EXPECT_TRUE(codes.insert(*code).second) << "code " << *code << " twice";
    EXPECT_EQ(keys::toX11Keycode(*code), keycode);
  }
  // A lower bound on mapped keys makes sure the table is not nearly empty.
  EXPECT_GE(codes.size(), 99u);
  // evdev: A is 30, 1 is 2, Escape is 1, left Ctrl (Command) is 29, left Super (Control) is 125.
  EXPECT_EQ(keys::fromEvdev(30), 0);
  EXPECT_EQ(keys::fromEvdev(2), 18);
  EXPECT_EQ(keys::fromEvdev(1), 53);
  EXPECT_EQ(keys::fromEvdev(29), 0x37);
  EXPECT_EQ(keys::fromEvdev(125), 0x3B);
}

TEST(Keys, ModifiersFollowTheLinuxConvention) {
  using namespace keys;
  // Qt's Control becomes the Command flag, and Qt's Meta with Alt becomes Control with Option, so
  // each Linux modifier takes the place of its counterpart.
  EXPECT_EQ(flagsFromQt(Qt::ControlModifier | Qt::ShiftModifier), kCommandFlag | kShiftFlag);
  EXPECT_EQ(flagsFromQt(Qt::MetaModifier | Qt::AltModifier), kControlFlag | kOptionFlag);
  // Each single flag and the whole mask must survive a round trip through the Qt, hot-key and X11
  // encodings.
  for (uint32_t f : {kShiftFlag, kControlFlag, kOptionFlag, kCommandFlag, kShortcutFlagsMask}) {
    EXPECT_EQ(flagsFromQt(qtFromFlags(f)), f);
    EXPECT_EQ(flagsFromHotKeyBits(hotKeyBitsFromFlags(f)), f);
    EXPECT_EQ(flagsFromX11Mask(x11MaskFromFlags(f)), f);
  }
  EXPECT_EQ(hotKeyBitsFromFlags(kCommandFlag | kShiftFlag), 0x300u);
  // Key codes 18, 7 and 43 show as "1", "X" and ",", with the modifiers named first and joined by
  // '+'.
  EXPECT_EQ(displayText(18, kCommandFlag | kShiftFlag), QStringLiteral("Ctrl+Shift+1"));
  EXPECT_EQ(displayText(7, kCommandFlag | kShiftFlag), QStringLiteral("Ctrl+Shift+X"));
  EXPECT_EQ(displayText(43, kCommandFlag), QStringLiteral("Ctrl+,"));
  // A code with no display text gives an empty string even without modifiers.
  EXPECT_EQ(displayText(0x34, 0), QString());
}

TEST(Keys, EventsWithoutAPhysicalKeyUseTheUsLayout) {
  // Events built by hand carry no native scan code, so the code comes from the Qt key. A shifted
  // "!" becomes the code of the 1 key.
  QKeyEvent shiftedOne(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(keys::codeOfEvent(shiftedOne), 18);
  QKeyEvent keypadFive(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier);
  // The keypad modifier selects the keypad code for 5, not that of the top-row digit.
  EXPECT_EQ(keys::codeOfEvent(keypadFive), 0x57);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(keys::codeOfEvent(escape), 53);
}

TEST(ScreenGeometry, YUpFromTheMainScreensBottomLeft) {
  // Needs a real screen; an empty main geometry stops the test before the conversions are checked.
  QRectF main = mainScreenGeometry();
  ASSERT_FALSE(main.isEmpty());
  QRectF topLeft(main.x(), main.y(), 10, 20);
  // A 10×20 rect at the main screen's top-left corner lands at y = height − 20 in y-up
  // coordinates, with x starting from 0.
  EXPECT_EQ(toGlobalUp(topLeft), QRectF(0, main.height() - 20, 10, 20));
  QRectF any(-50, 123, 33, 44);
  EXPECT_EQ(fromGlobalUp(toGlobalUp(any)), any);
  // The main screen's bottom-left point is the origin of the y-up space.
  EXPECT_EQ(toGlobalUp(QPointF(main.x(), main.y() + main.height())), QPointF(0, 0));
  // The first frame listed is the main screen, placed at the origin.
  EXPECT_EQ(screenFrames().front().frame, QRectF(0, 0, main.width(), main.height()));
}

TEST(Presenter, ScriptedAnswersAreTakenInOrderAndRecorded) {
  ScriptedPresenter presenter;
  // Answer 5 is outside the two buttons and must fall back to 0.
  presenter.queueAlertAnswer(1);
  presenter.queueAlertAnswer(5);
  presenter.queuePanelAnswer(QStringLiteral("/tmp/a.png"));
  // A null path queued as an answer stands for a cancelled panel. It still counts as a scripted
  // answer.
  presenter.queuePanelAnswer(QString());
  AlertRequest two{QStringLiteral("m"), QStringLiteral("i"), {QStringLiteral("a"), QStringLiteral("b")}};
  EXPECT_EQ(presenter.runAlert(two), 1);
  EXPECT_EQ(presenter.runAlert(two), 0);  // outside the buttons
  // With the alert queue empty the answer is 0, and the record is marked as not queued.
  EXPECT_EQ(presenter.runAlert(two), 0);  // nothing queued
  PanelRequest open;
  EXPECT_EQ(presenter.runPanel(open), QStringLiteral("/tmp/a.png"));
  int sheetAnswer = -1;
  std::optional<QString> sheetPanel = QStringLiteral("unset");
  // The sheet alert finds no queued answer left; the sheet panel takes the queued null path.
  presenter.showAlert(two, [&](int i) { sheetAnswer = i; });
  presenter.showPanel(open, [&](std::optional<QString> p) { sheetPanel = p; });
  EXPECT_EQ(sheetAnswer, -1);  // sheets complete on a later loop turn
  QCoreApplication::processEvents();
  EXPECT_EQ(sheetAnswer, 0);
  EXPECT_EQ(sheetPanel, std::nullopt);
  // Four alerts were recorded: three run and one shown. A panel record exists for each of the two
  // panel calls.
  ASSERT_EQ(presenter.alerts().size(), 4u);
  EXPECT_TRUE(presenter.alerts()[0].queued);
  EXPECT_FALSE(presenter.alerts()[2].queued);
  // The second panel's answer was scripted yet carries no path, which tells a scripted cancel
  // apart from an empty queue.
  EXPECT_EQ(presenter.panels()[1].queued, true);
  EXPECT_EQ(presenter.panels()[1].answer, std::nullopt);
}

TEST(WindowLevels, LeveledWindowsStayOnTop) {
  QWidget floating, overlay, plain;
  // A raised level sets the stays-on-top hint.
  setLevel(&floating, kFloatingWindowLevel);
  setLevel(&overlay, kOverlayWindowLevel);
  EXPECT_TRUE(floating.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The overlay level reads back as 1,000, and a window never given a level reads as 0.
  EXPECT_EQ(levelOf(&overlay), 1000);
  EXPECT_EQ(levelOf(&plain), 0);
  // Going back to the normal level clears the hint again.
  setLevel(&floating, kNormalWindowLevel);
  EXPECT_FALSE(floating.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(WindowLevels, WindowsOpenedFromAnOverlayComeAboveIt) {
  QWidget overlay, other, panel, plain;
  setLevel(&overlay, kOverlayWindowLevel);
  // Presenting from an overlay puts the panel one level above it and shows it.
  presentAbove(&panel, &overlay);
  EXPECT_EQ(levelOf(&panel), kOverlayWindowLevel + 1);
  EXPECT_TRUE(panel.isVisible());
  // From a normal window nothing changes; a window already above keeps its level.
  stackAbove(&plain, &other);
  EXPECT_EQ(levelOf(&plain), kNormalWindowLevel);
  stackAbove(&panel, &other);
  EXPECT_EQ(levelOf(&panel), kOverlayWindowLevel + 1);
  panel.hide();
}

// A name typed without ".png" gets it before the save dialog looks for an existing file, so the
// overwrite question comes before anything is replaced; declined, the dialog stays and the file
// is unchanged.
TEST(Presenter, SaveDialogAddsTheSuffixBeforeAskingToReplace) {
  QTemporaryDir dir;
  // The existing file holds "old", so the last check can tell whether it was overwritten.
  QString existing = dir.filePath(QStringLiteral("shot.png"));
  {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  QtPresenter presenter;
  PanelRequest request;
  request.kind = PanelRequest::Kind::Save;
  request.title = QStringLiteral("保存截图");
  request.directory = dir.path();
  // The title and filter are in Chinese to check that non-ASCII text reaches the dialog. The
  // proposed name is replaced below by a typed one without suffix.
  request.proposedName = QStringLiteral("quobisnap.png");
  request.nameFilters = QStringList{QStringLiteral("PNG 图片 (*.png)")};
  request.defaultSuffix = QStringLiteral(".png");
  int answers = 0;
  std::optional<QString> chosen;
  // The sheet variant returns at once, so the dialog can be driven from here before it answers.
  presenter.showPanel(request, [&](std::optional<QString> path) {
    ++answers;
    chosen = path;
  });
  QFileDialog *dialog = nullptr;
  // The dialog is found as the visible QFileDialog among top-level widgets; showPanel hands no
  // pointer back.
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) dialog = d;
  ASSERT_NE(dialog, nullptr);
  // Typing "shot" without ".png" is the case under test: the overwrite question must name
  // "shot.png".
  dialog->selectFile(QStringLiteral("shot"));
  QString question;
  // The question runs its own modal loop inside accept(): answered "No" from a timer.
  QTimer::singleShot(0, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
        question = box->text();
        box->button(QMessageBox::No)->click();
      }
  });
  // accept() is invoked directly, so the timer above runs inside the question's own loop and
  // clicks No there.
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  EXPECT_TRUE(question.contains(QStringLiteral("shot.png"))) << question.toStdString();
  // Declining leaves the dialog open; the callback has not run yet.
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(dialog->isVisible());
  // Rejecting finishes the dialog. The callback then reports no path, and the old file is left as
  // it was.
  dialog->reject();
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(chosen, std::nullopt);
  QFile f(existing);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("old"));
}

TEST(BundleFacts, IdentityAndProfileComeFromInfoJson) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + QStringLiteral("/bin"));
  QDir().mkpath(dir.path() + QStringLiteral("/share/quobi-snap"));
  QString exe = dir.path() + QStringLiteral("/bin/quobi-snap");
  // Without Info.json the facts fall back to the released identity and profile and record why in
  // infoError.
  BundleFacts missing = BundleFacts::load(exe);
  EXPECT_TRUE(missing.isReleasedIdentity());
  EXPECT_TRUE(missing.isReleasedProfile());
  EXPECT_FALSE(missing.infoError.isEmpty());
  QFile info(dir.path() + QStringLiteral("/share/quobi-snap/Info.json"));
  ASSERT_TRUE(info.open(QIODevice::WriteOnly));
  // The identifier "dev.x" is not the released one, while the profile "production" is the released
  // profile. The defaults domain is a number here, not a string.
  info.write(R"({"bundleIdentifier": "dev.x", "QuobiSnapBuildProfile": "production", "QuobiSnapDefaultsDomain": 3})");
  info.close();
  BundleFacts facts = BundleFacts::load(exe);
  EXPECT_EQ(facts.bundleIdentifier(), QStringLiteral("dev.x"));
  EXPECT_FALSE(facts.isReleasedIdentity());
  EXPECT_TRUE(facts.isReleasedProfile());
  // A key whose value is not a string answers nullopt.
  EXPECT_EQ(facts.infoString(QStringLiteral("QuobiSnapDefaultsDomain")), std::nullopt);
  // The worker's path is taken from the executable's bin folder, not from Info.json.
  EXPECT_EQ(facts.workerPath(), dir.path() + QStringLiteral("/bin/QuobiPluginWorker"));
}

TEST(ProcessFacts, ReadsKilobyteFieldsAndThisProcess) {
  // The kB value is read after the field name and its whitespace and multiplied by 1024; a
  // non-numeric value gives nullopt.
  EXPECT_EQ(procKilobytes(QStringLiteral("Name:\tx\nVmRSS:\t  1234 kB\n"), QStringLiteral("VmRSS")), 1234u * 1024);
  EXPECT_EQ(procKilobytes(QStringLiteral("VmRSS: x kB"), QStringLiteral("VmRSS")), std::nullopt);
  // Reads this test process itself: it must report resident memory and, having spawned nothing, no
  // children.
  ProcProcessFacts facts;
  auto memory = facts.memory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->residentBytes, 0u);
  EXPECT_TRUE(facts.children().empty());
}

// A value holding a lone surrogate is written as an escape (UTF-8 has no form for it) and reads
// back unit for unit, never as "?".
TEST(DefaultsSuite, KeepsLoneSurrogatesExactly) {
  QTemporaryDir dir;
  const QString odd = QStringLiteral("a") + QChar(char16_t(0xD800)) + QStringLiteral("b") + QChar(char16_t(0xDFFF)) +
                      QStringLiteral("😀");
  {
    DefaultsSuite suite(QStringLiteral("s"), dir.path());
    ASSERT_TRUE(suite.set(QStringLiteral("k"), json(odd)));
  }
  QFile f(DefaultsSuite(QStringLiteral("s"), dir.path()).filePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray bytes = f.readAll();
  // The surrogates must appear as escapes in the file; a '?' anywhere would mean they were
  // replaced.
  EXPECT_TRUE(bytes.contains("\\ud800b\\udfff")) << bytes.toStdString();
  EXPECT_FALSE(bytes.contains('?'));
  DefaultsSuite again(QStringLiteral("s"), dir.path());
  EXPECT_EQ(again.stringValue(QStringLiteral("k")), odd);
}

// Paths are bytes: every byte string survives the trip through a QString, and a valid UTF-8
// name reads as the text it spells.
TEST(Files, PathsRoundTripAsBytes) {
  const QByteArray names[] = {"/tmp/plain.png", "/tmp/\xe5\x9b\xbe.png", "/tmp/img-\xff.png", "/tmp/\xc0\xaf\xed\xa0\x80",
                              "/tmp/\xf4\x90\x80\x80-\xe2\x82", "/tmp/\xf0\x9f\x98\x80"};
  // Every name must come back as the same bytes, whatever they contain.
  for (const QByteArray &name : names) EXPECT_EQ(encodePath(decodePath(name)), name) << name.toHex().toStdString();
  EXPECT_EQ(decodePath("/tmp/\xe5\x9b\xbe.png"), QStringLiteral("/tmp/图.png"));
  // A byte that is not valid UTF-8 becomes a single code unit, here 0xDCFF for 0xFF, which
  // encodePath turns back into the byte.
  EXPECT_EQ(decodePath("a\xff"), QStringLiteral("a") + QChar(char16_t(0xDCFF)));
}

// Files the program reads for itself: a FIFO, a device or a folder is refused at once, a file
// over the bound is not read, and a regular file within it reads whole.
TEST(Files, OnlyBoundedRegularFilesAreRead) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  // A FIFO would block a plain open() until a writer appears, so it must be refused without
  // reading.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir.filePath(QStringLiteral("zero"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  const QString big = dir.filePath(QStringLiteral("big"));
  QFile b(big);
  // resize() makes a 100 MiB file without writing its contents. That is well over the 1 MiB bound
  // used below.
  ASSERT_TRUE(b.open(QIODevice::WriteOnly) && b.resize(100LL * 1024 * 1024));
  b.close();
  const QString small = dir.filePath(QStringLiteral("small-\xff"));
  QFile s(small);
  ASSERT_TRUE(s.open(QIODevice::WriteOnly));
  s.write("{\"a\": 1}");
  s.close();
  // The name holds a byte that is not valid UTF-8. It is written through ::open with raw bytes and
  // reached through decodePath.
  const QString odd = decodePath(QFile::encodeName(dir.path()) + "/odd-\xff.json");
  {
    int fd = ::open((QFile::encodeName(dir.path()) + "/odd-\xff.json").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{\"b\": 2}", 8), 8);
    ::close(fd);
  }
  struct Case {
    QString path;
    FileReadFailure failure;
  } cases[] = {{fifo, FileReadFailure::NotRegular},       {zero, FileReadFailure::NotRegular},
               {dir.path(), FileReadFailure::NotRegular}, {big, FileReadFailure::TooLarge},
               {dir.filePath("none"), FileReadFailure::Missing}};
  for (const Case &c : cases) {
    // The bound is 1 << 20 bytes, that is 1 MiB. Every failure must also leave the bytes empty and
    // make readJsonFile fail.
    FileRead read = readRegularFile(c.path, 1 << 20);
    EXPECT_EQ(read.failure, c.failure) << c.path.toStdString();
    EXPECT_TRUE(read.bytes.isEmpty());
    EXPECT_FALSE(readJsonFile(c.path));
  }
  // The small file is 8 bytes long: a bound of 8 reads it whole, so the bound is inclusive, and a
  // bound of 7 refuses it.
  EXPECT_EQ(readRegularFile(small, 8).bytes, QByteArray("{\"a\": 1}"));
  EXPECT_EQ(readRegularFile(small, 7).failure, FileReadFailure::TooLarge);
  auto parsed = readJsonFile(odd);
  ASSERT_TRUE(parsed);
  // toText writes compact JSON with no spaces.
  EXPECT_EQ(toText(*parsed), QStringLiteral(R"({"b":2})"));
  // A settings file of either kind is read as an empty suite, at once, and kept.
  for (const QString &target : {fifo, big}) {
    QTemporaryDir folder;
    DefaultsSuite probe(QStringLiteral("s"), folder.path());
    // The suite's file becomes a symlink to the FIFO or to the large file. Building the suite must
    // neither block nor read it.
    ASSERT_TRUE(QFile::link(target, probe.filePath()));
    DefaultsSuite suite(QStringLiteral("s"), folder.path());
    EXPECT_TRUE(suite.keys().isEmpty());
  }
}
