// Draft files and plan translation, and the editor window's close and termination paths that
// the black-box cases cannot reach on time: a close while the save panel is still on its way, a
// termination whose draft save fails, and the preparation for termination.
#include "native/video_editor/QSVideoEditor.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <filesystem>

#include "native/video_editor/QSVideoDraft.h"
#include "native/video_editor/QSWaitUntil.h"
#include "platform/media/testing/media_fixtures.h"
#include "platform/presenter.h"
#include "quobi/core.h"

using namespace qs::platform;
namespace fixtures = qs::platform::media::testing;

inline void PrintTo(const QString &text, std::ostream *out) { *out << text.toStdString(); }

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A draft folder holding a copy of the shared source.
QString draftIn(const fixtures::TempFolder &folder) {
  QString dir = q(folder.file("draft"));
  QDir().mkpath(dir);
  std::filesystem::copy_file(fixtures::patternFiles().source, QFile::encodeName(dir + QStringLiteral("/source.mp4")).toStdString());
  return dir;
}

TEST(QSReadDraft, OnlyARegularUtf8ObjectOfTheExpectedVersionReads) {
  fixtures::TempFolder folder;
  const QString damaged = QStringLiteral("edit-v2.json 无法读取或格式损坏，未回退或覆盖。原片和编辑文件已保留。");
  struct Case {
    const char *name;
    QByteArray bytes;
    bool reads;
  } cases[] = {
      {"version 2", R"({"schemaVersion":2})", true},
      {"version 2.0", R"({"schemaVersion":2.0,"x":1})", true},
      {"version true", R"({"schemaVersion":true})", false},
      {"version 2.5", R"({"schemaVersion":2.5})", false},
      {"version text", R"({"schemaVersion":"2"})", false},
      {"no version", R"({"x":2})", false},
      {"not an object", "[2]", false},
      {"not JSON", "{", false},
      {"empty", "", false},
      {"invalid UTF-8", "{\"schemaVersion\":2,\"x\":\"\xC0\xAF\"}", false},
  };
  const QString path = q(folder.file("edit-v2.json"));
  for (const Case &c : cases) {
    writeFile(path, c.bytes);
    QSDraftFile read = QSReadDraft(path, 2);
    EXPECT_TRUE(read.found) << c.name;
    EXPECT_EQ(read.text.has_value(), c.reads) << c.name;
    if (c.reads) {
      EXPECT_EQ(read.text->toUtf8(), c.bytes) << c.name;  // the text unchanged
    } else {
      EXPECT_EQ(read.error.message, damaged) << c.name;
    }
  }
  // A link is not followed and a folder is not a draft; a missing file is simply absent.
  QFile::remove(path);
  writeFile(q(folder.file("real.json")), R"({"schemaVersion":2})");
  QFile::link(q(folder.file("real.json")), path);
  EXPECT_FALSE(QSReadDraft(path, 2).text);
  QFile::remove(path);
  QDir().mkpath(path);
  EXPECT_FALSE(QSReadDraft(path, 2).text);
  QSDraftFile missing = QSReadDraft(q(folder.file("none.json")), 2);
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.text, QString());
}

// A draft that is a FIFO, a device or larger than any draft the core reads is refused at once
// with the damaged-file message, without blocking or reading it whole; the file stays as it was.
TEST(QSReadDraft, SpecialAndOversizedFilesAreRefusedAtOnce) {
  fixtures::TempFolder folder;
  const QString damaged = QStringLiteral("edit-v2.json 无法读取或格式损坏，未回退或覆盖。原片和编辑文件已保留。");
  const QString path = q(folder.file("edit-v2.json"));
  auto check = [&](const char *what) {
    QSDraftFile read = QSReadDraft(path, 2);
    EXPECT_TRUE(read.found) << what;
    EXPECT_FALSE(read.text) << what;
    EXPECT_EQ(read.error.message, damaged) << what;
  };
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  check("FIFO");
  QFile::remove(path);
  // A device behind the name itself (a link to one is not followed either way).
  if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) check("device");
  QFile::remove(path);
  // The core reads at most 524,288 units: a longer file is not read at all, sparse or not.
  QFile big(path);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(R"({"schemaVersion":2,"x":")");
  ASSERT_TRUE(big.resize(100LL * 1024 * 1024));
  big.close();
  check("100 MiB");
  EXPECT_EQ(QFileInfo(path).size(), 100LL * 1024 * 1024);
  // Just inside the bound, a long document still reads.
  QByteArray fits = R"({"schemaVersion":2,"x":")" + QByteArray(3 * 524288 - 64, 'a') + "\"}";
  writeFile(path, fits);
  EXPECT_TRUE(QSReadDraft(path, 2).text);
}

TEST(QSOpenDraft, ADamagedCurrentDraftNeverFallsBackAndTheCoreDecidesTheRest) {
  fixtures::TempFolder folder;
  const QString dir = draftIn(folder);
  QSError error;
  auto media = QSVideoMedia::open(dir + QStringLiteral("/source.mp4"), &error);
  ASSERT_TRUE(media);
  auto opened = QSOpenDraft(dir, media->metadata(), &error);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->initialUnsaved);
  EXPECT_TRUE(opened->initialDraft.isEmpty());

  writeFile(dir + QStringLiteral("/edit.json"), R"({"schemaVersion":1,"trim":{"startMs":0,"endMs":1000},"muted":false,"preset":"share"})");
  writeFile(dir + QStringLiteral("/edit-v2.json"), R"({"schemaVersion":true})");
  EXPECT_FALSE(QSOpenDraft(dir, media->metadata(), &error));
  EXPECT_EQ(error.message, QStringLiteral("edit-v2.json 无法读取或格式损坏，未回退或覆盖。原片和编辑文件已保留。"));
  // A current draft the core refuses names the core's reason.
  writeFile(dir + QStringLiteral("/edit-v2.json"), R"({"schemaVersion":2})");
  EXPECT_FALSE(QSOpenDraft(dir, media->metadata(), &error));
  EXPECT_TRUE(error.message.endsWith(QStringLiteral(" 原片和编辑草稿已保留。"))) << error.message.toStdString();
  // The legacy draft alone migrates.
  QFile::remove(dir + QStringLiteral("/edit-v2.json"));
  opened = QSOpenDraft(dir, media->metadata(), &error);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->initialUnsaved);
  EXPECT_EQ(opened->initialState.find(u"document")->find(u"schemaVersion")->as_number(), 2);
}

TEST(QSExecutionPlan, TranslationsOfOnePlanCompareEqualAndMustMatchTheSource) {
  fixtures::TempFolder folder;
  QSError error;
  auto media = QSVideoMedia::open(q(fixtures::patternFiles().source), &error);
  ASSERT_TRUE(media);
  CoreString source = QSVideoString(QSVideoJSON(media->metadata()));
  CoreString empty = QSVideoString(QString());
  QSJson reply = QSVideoDecode(video_project_open(source, empty));
  core_release(source);
  core_release(empty);
  const int32_t session = static_cast<int32_t>(reply.find(u"session")->as_number());
  const int32_t a = video_media_plan_open(session), b = video_media_plan_open(session);
  std::optional<QSJson> first = QSExecutionPlan(a, media->metadata()), second = QSExecutionPlan(b, media->metadata());
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first == *second);
  EXPECT_TRUE(media->applyPlan(*first, &error)) << error.message.toStdString();
  QSJson wider = media->metadata();
  wider.set(u"width", QSJson(321));
  EXPECT_FALSE(QSExecutionPlan(a, wider));
  EXPECT_FALSE(QSExecutionPlan(0, media->metadata()));
  video_media_plan_close(a);
  video_media_plan_close(b);
  video_project_close(session);
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = draftIn(folder);
    QSError error;
    editor = QSVideoEditor::open(dir, presenter, &error);
    ASSERT_TRUE(editor) << error.message.toStdString();
    editor->buildWindow();
    ASSERT_TRUE(QSWaitUntil([&] { return editor->mediaSynchronized(); }, 10));
  }
  void activate(const char16_t *id) {
    editor->sendUIEvent(QSJson(JsonObject{{u"type", QSJson(u"activate")}, {u"id", QSJson(id)}}));
  }

  fixtures::TempFolder folder;
  QString dir;
  ScriptedPresenter presenter;
  std::shared_ptr<QSVideoEditor> editor;
};

TEST_F(EditorTest, AClosedWindowWhileThePanelIsOnItsWayCancelsItAndCloses) {
  bool closedCalled = false;
  editor->onClose = [&] { closedCalled = true; };
  activate(u"export");  // the save panel is presented on a later turn
  ASSERT_TRUE(editor->choosingDestination());
  EXPECT_FALSE(editor->windowShouldClose());
  EXPECT_TRUE(QSWaitUntil([&] { return editor->closed(); }, 10));
  EXPECT_TRUE(closedCalled);
  EXPECT_TRUE(presenter.panels().empty());  // never shown
  EXPECT_TRUE(editor->windowShouldClose());
}

TEST_F(EditorTest, ATerminationWhoseDraftSaveFailsKeepsTheEditorOpen) {
  // The draft file can no longer be replaced, so an edit leaves the draft dirty.
  QFile::remove(dir + QStringLiteral("/edit-v2.json"));
  QDir().mkpath(dir + QStringLiteral("/edit-v2.json"));
  activate(u"project-mute");
  ASSERT_TRUE(editor->draftDirty());
  std::optional<std::optional<QSError>> answer;
  editor->requestTermination([&](std::optional<QSError> error) { answer = error; });
  ASSERT_TRUE(QSWaitUntil([&] { return answer.has_value(); }, 10));
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE((*answer)->message.startsWith(QStringLiteral("草稿保存失败，编辑仍保留在内存中。"))) << (*answer)->message.toStdString();
  EXPECT_FALSE(editor->closed());
  EXPECT_TRUE(editor->draftDirty());

  QSError error;
  EXPECT_FALSE(editor->prepareForTermination(&error));
  // Once the draft can be written again, preparing saves it.
  QDir(dir + QStringLiteral("/edit-v2.json")).removeRecursively();
  EXPECT_TRUE(editor->prepareForTermination(&error)) << error.message.toStdString();
  EXPECT_FALSE(editor->draftDirty());
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/edit-v2.json")));
}

// The application's quit answered by the window's own close, which is still draining: the
// termination waits for that close, and the loop that the answer ends lets go of the editor
// before it returns. An editor left to the application's teardown joins its preview worker
// while Qt holds the lock the worker needs to post its frame. A reply that never comes hangs
// here (ctest's timeout).
TEST_F(EditorTest, AQuitDuringTheWindowsOwnCloseEndsTheLoopWithTheEditorReleased) {
  for (bool previewReady : {true, false}) {
    SCOPED_TRACE(previewReady ? "preview ready" : "first picture still decoding");
    if (!previewReady) {
      QSError error;
      editor = QSVideoEditor::open(dir, presenter, &error);
      ASSERT_TRUE(editor) << error.message.toStdString();
      editor->buildWindow();
    }
    std::weak_ptr<QSVideoEditor> weak = editor;
    QSVideoEditor *opened = std::exchange(editor, nullptr).get();
    bool closedCalled = false;
    opened->onClose = [&] { closedCalled = true; };
    EXPECT_FALSE(opened->windowShouldClose());
    std::optional<std::optional<QSError>> answer;
    opened->requestTermination([&](std::optional<QSError> error) {
      answer = error;
      QCoreApplication::exit(0);
    });
    if (!answer) QCoreApplication::exec();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value()) << (*answer)->message.toStdString();
    EXPECT_TRUE(closedCalled);
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(EditorTest, ExportsOnRequestCopyTheFileAndRefuseWhileClosed) {
  std::optional<QString> written;
  std::optional<QSError> failure;
  bool ended = false;
  const QString out = q(folder.file("copy.mp4"));
  editor->exportToURL(out, true, [&](std::optional<QString> w, std::optional<QSError> e) {
    ended = true;
    written = w;
    failure = e;
  });
  EXPECT_TRUE(editor->exporting());
  ASSERT_TRUE(QSWaitUntil([&] { return ended; }, 60));
  EXPECT_FALSE(failure) << failure->message.toStdString();
  EXPECT_EQ(written, out);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls().value(0).toLocalFile(), out);

  editor->windowShouldClose();
  ASSERT_TRUE(QSWaitUntil([&] { return editor->closed(); }, 10));
  editor->exportToURL(out, false, [&](std::optional<QString>, std::optional<QSError> e) { failure = e; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, QStringLiteral("编辑器已关闭或正在保存。"));
}

}  // namespace
