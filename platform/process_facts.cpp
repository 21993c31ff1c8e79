/*
 * Reads this process's facts from Linux's /proc files: readProc loads a file as Latin-1 text,
 * empty when it cannot be opened, and procKilobytes picks a "Field:" line out of that text and
 * turns its kilobyte figure into bytes.
 */
#include "platform/process_facts.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace qs::platform {

namespace {
QString readProc(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(f.readAll());
}
}  // namespace

std::optional<uint64_t> procKilobytes(const QString &text, const QString &field) {
  for (const QString &line : text.split(QLatin1Char('\n'))) {
    if (!line.startsWith(field + QLatin1Char(':'))) continue;
    // The text after "Field:" is simplified before the split, so "VmRSS:   1234 kB" gives ["1234",
    // "kB"], and 1234 becomes 1234 * 1024 = 1263616 bytes.
    QStringList parts = line.mid(field.size() + 1).simplified().split(QLatin1Char(' '));
    bool ok = false;
    uint64_t kb = parts.value(0).toULongLong(&ok);
    // Only the first matching line counts; a figure that does not parse ends the search with
    // nothing.
    if (!ok) return std::nullopt;
    return kb * 1024;
  }
  return std::nullopt;
}

int64_t ProcProcessFacts::pid() const { return static_cast<int64_t>(::getpid()); }

std::optional<MemoryFacts> ProcProcessFacts::memory() const {
  auto rss = procKilobytes(readProc(QStringLiteral("/proc/self/status")), QStringLiteral("VmRSS"));
  auto pss = procKilobytes(readProc(QStringLiteral("/proc/self/smaps_rollup")), QStringLiteral("Pss"));
  if (!rss) return std::nullopt;
  // The resident size is required; when smaps_rollup cannot be read or has no Pss line, the
  // proportional figure falls back to the resident one.
  return MemoryFacts{*rss, pss.value_or(*rss)};
}

std::vector<int64_t> ProcProcessFacts::children() const {
  std::vector<int64_t> out;
  // Every thread keeps its own list of children.
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QString list = readProc(tasks.filePath(task) + QStringLiteral("/children"));
    for (const QString &p : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) out.push_back(p.toLongLong());
  }
  return out;
}

}  // namespace qs::platform
