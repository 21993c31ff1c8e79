// The user's trash: entries move with an info record that names where they came from.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/trash.h"

using namespace qs::platform;

namespace {
// Reads a whole file; a file that cannot be opened gives empty bytes, so the record comparison
// then fails.
QByteArray read(const QString &path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}
}  // namespace

TEST(Trash, AFolderMovesWithItsRecordAndNamesNeverCollide) {
  QTemporaryDir root;
  const QString data = root.filePath(QStringLiteral("share"));
  const QDateTime when(QDate(2025, 4, 5), QTime(6, 7, 8));
  // The same folder path is created and trashed twice, so the second move has to take the name
  // with " 2" appended while the first entry is still in place.
  for (int i = 0; i < 2; ++i) {
    QString folder = root.filePath(QStringLiteral("apps/quobi snap"));
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QString inTrash, error;
    ASSERT_TRUE(moveToTrash(folder, data, when, &inTrash, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    QString name = i == 0 ? QStringLiteral("quobi snap") : QStringLiteral("quobi snap 2");
    EXPECT_EQ(inTrash, data + QStringLiteral("/Trash/files/") + name);
    EXPECT_TRUE(QFileInfo(inTrash + QStringLiteral("/bin")).isDir());
    // The expected Path is the absolute source with only spaces percent-encoded, which holds only
    // while the temporary folder's path has no other characters that need encoding.
    EXPECT_EQ(read(data + QStringLiteral("/Trash/info/") + name + QStringLiteral(".trashinfo")),
              "[Trash Info]\nPath=" + QFile::encodeName(root.path()).replace(" ", "%20") +
                  "/apps/quobi%20snap\nDeletionDate=2025-04-05T06:07:08\n");
  }
  // The trash folder must deny reading to group and others, as makePrivateFolder creates it with
  // mode 0700.
  EXPECT_EQ(QFile(data + QStringLiteral("/Trash")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST(Trash, RefusalsMoveNothing) {
  QTemporaryDir root;
  const QString data = root.filePath(QStringLiteral("share"));
  QString error;
  EXPECT_FALSE(moveToTrash(root.filePath(QStringLiteral("missing")), data, QDateTime(), nullptr, &error));
  EXPECT_FALSE(error.isEmpty());
  // The data folder itself (holding the trash) never goes into it.
  QDir().mkpath(data);
  // Trashing dataHome hits the overlap refusal, because the trash lies inside it; the checks below
  // show that nothing moved and no info record was left behind.
  EXPECT_FALSE(moveToTrash(data, data, QDateTime(), nullptr, &error));
  EXPECT_TRUE(QFileInfo(data).isDir());
  EXPECT_TRUE(QDir(data + QStringLiteral("/Trash/info")).isEmpty());
}
