// Tesseract behind QSTextRecognizer. Each recognition runs in a quobi-text-engine process of its
// own, started from the recognition queue with OMP_THREAD_LIMIT=1 (OpenMP reads it only when it
// loads, so it cannot be set for an engine inside this process) and killed to cancel: the work
// stops at once, wherever the engine is, and the queue is free again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "native/capture_tools/QSTextRecognitionService.h"

extern char **environ;

namespace {

QString dataFolder() {
  QStringList candidates;
  QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
  if (!prefix.isEmpty()) candidates << prefix << prefix + QStringLiteral("/tessdata");
  candidates << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata")
             << QStringLiteral("/usr/share/tessdata") << QStringLiteral("/usr/local/share/tessdata");
  for (const QString &c : candidates)
    if (QFileInfo(c + QStringLiteral("/eng.traineddata")).exists() || !QDir(c).entryList({"*.traineddata"}).isEmpty())
      return c;
  return QString();
}

std::mutex &enginePathLock() {
  static std::mutex m;
  return m;
}
QString &enginePathOverride() {
  static QString path;
  return path;
}

// One engine run: the input and the pixels to the program's standard input, its standard output
// back; nothing when it fails, exits badly or the run is cancelled. A cancel kills the process
// within one 20 ms poll; it is reaped here, on the recognition queue.
std::optional<QByteArray> runEngine(const QString &program, const QByteArray &header, const QImage &rgb,
                                    const std::function<bool()> &cancelled) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return std::nullopt;
  int mine = sockets[0], theirs = sockets[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The engine's environment: this process's, with OpenMP held to one thread.
  std::vector<QByteArray> env;
  for (char **e = environ; e && *e; ++e)
    if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0) env.emplace_back(*e);
  env.emplace_back("OMP_THREAD_LIMIT=1");
  std::vector<char *> envp;
  for (QByteArray &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  QByteArray path = QFile::encodeName(program);
  char *argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (spawned != 0) {
    close(mine);
    return std::nullopt;
  }
  fcntl(mine, F_SETFL, fcntl(mine, F_GETFL) | O_NONBLOCK);

  // What to send: the header, then each row of pixels.
  const qsizetype rowBytes = rgb.bytesPerLine();
  const qsizetype total = header.size() + rowBytes * rgb.height();
  qsizetype sent = 0;
  QByteArray output;
  bool ok = true, outputClosed = false;
  while (!outputClosed) {
    if (cancelled()) {
      ok = false;
      break;
    }
    pollfd p{mine, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
    int ready = poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (ready <= 0) continue;
    if ((p.revents & POLLOUT) && sent < total) {
      const char *from;
      qsizetype size;
      if (sent < header.size()) {
        from = header.constData() + sent;
        size = header.size() - sent;
      } else {
        qsizetype offset = sent - header.size();
        from = reinterpret_cast<const char *>(rgb.constBits()) + offset;
        size = total - sent;
      }
      ssize_t n = send(mine, from, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
        if (sent == total) shutdown(mine, SHUT_WR);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ok = false;
        break;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      ssize_t n = recv(mine, buffer, sizeof buffer, 0);
      if (n > 0) {
        output.append(buffer, n);
        // Far more than any page holds: the engine has gone wrong.
        if (output.size() > 64 * 1024 * 1024) {
          ok = false;
          break;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        outputClosed = true;
      }
    }
  }
  close(mine);
  if (!ok) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || sent != total) return std::nullopt;
  return output;
}

class TesseractRecognizer final : public QSTextRecognizer {
 public:
  QStringList supportedLanguages() override {
    scan();
    QStringList tags;
    for (const auto &[tag, name] : installed_) tags.push_back(tag);
    return tags;
  }

  QSRecognizerOutcome recognize(const QImage &image, const QStringList &languages,
                                const std::function<bool()> &cancelled) override {
    QSRecognizerOutcome outcome;
    scan();
    QStringList names;
    for (const QString &tag : languages)
      for (const auto &[t, name] : installed_)
        if (t == tag) names.push_back(name);
    if (names.isEmpty()) {
      // No choice fits: English when installed, else whatever data there is.
      for (const auto &[t, name] : installed_)
        if (name == QStringLiteral("eng")) names.push_back(name);
      if (names.isEmpty() && !installed_.empty()) names.push_back(installed_.front().second);
    }
    if (names.isEmpty() || folder_.isEmpty()) {
      outcome.failed = true;  // no usable engine
      return outcome;
    }
    QString joined = names.join(QLatin1Char('+'));
    QString program = QSTextEnginePath();
    if (program.isEmpty()) {
      outcome.failed = true;
      return outcome;
    }
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray input = folder_.toLocal8Bit() + '\n' + joined.toUtf8() + '\n' +
                       QByteArray::number(rgb.width()) + ' ' + QByteArray::number(rgb.height()) + ' ' +
                       QByteArray::number(static_cast<qint64>(rgb.bytesPerLine())) + '\n';
    std::optional<QByteArray> output = runEngine(program, input, rgb, cancelled);
    if (!output) {
      outcome.failed = true;
      return outcome;
    }
    QList<QByteArray> records = output->split('\0');
    records.removeLast();  // what follows the last NUL
    for (const QByteArray &record : records) {
      QString line = QString::fromUtf8(record);
      while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
      outcome.lines.push_back(line);
    }
    return outcome;
  }

 private:
  void scan() {
    if (scanned_) return;
    scanned_ = true;
    folder_ = dataFolder();
    if (folder_.isEmpty()) return;
    QStringList files = QDir(folder_).entryList({QStringLiteral("*.traineddata")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
      QString name = file.chopped(12);
      QString tag = QSTesseractTag(name);
      if (!tag.isEmpty()) installed_.push_back({tag, name});
    }
  }

  bool scanned_ = false;
  QString folder_;
  std::vector<std::pair<QString, QString>> installed_;  // tag, data name
};

}  // namespace

QString QSTesseractTag(const QString &name) {
  static const std::pair<const char *, const char *> known[] = {
      {"eng", "en-US"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"jpn", "ja-JP"}, {"kor", "ko-KR"},
      {"fra", "fr-FR"}, {"deu", "de-DE"},       {"spa", "es-ES"},       {"por", "pt-BR"}, {"ita", "it-IT"}};
  for (const auto &[n, tag] : known)
    if (name == QLatin1String(n)) return QString::fromLatin1(tag);
  // Scripts, orientation and equation data are not languages.
  if (name == QStringLiteral("osd") || name == QStringLiteral("equ") || name.contains(QLatin1Char('/'))) return QString();
  QLocale::Language language = QLocale::codeToLanguage(name.section(QLatin1Char('_'), 0, 0), QLocale::ISO639Part2);
  if (language == QLocale::AnyLanguage || language == QLocale::C) return QString();
  return QLocale::languageToCode(language, QLocale::ISO639Part1);
}

QString QSTextEnginePath() {
  {
    std::lock_guard<std::mutex> lock(enginePathLock());
    if (!enginePathOverride().isEmpty()) return enginePathOverride();
  }
  // Beside this program, in the build tree as installed.
  QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  QString beside = QFileInfo(self).absolutePath() + QStringLiteral("/quobi-text-engine");
  if (QFileInfo(beside).isExecutable()) return beside;
  return QStandardPaths::findExecutable(QStringLiteral("quobi-text-engine"));
}

void QSSetTextEnginePathForTesting(const QString &path) {
  std::lock_guard<std::mutex> lock(enginePathLock());
  enginePathOverride() = path;
}

std::shared_ptr<QSTextRecognizer> QSTesseractRecognizer() {
  static std::shared_ptr<QSTextRecognizer> engine = std::make_shared<TesseractRecognizer>();
  return engine;
}
