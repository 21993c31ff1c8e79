/*
 * Translates text by running an external program, by default apertium, and reports the result
 * through a completion on the main thread. backend() names the program and its mode names, taking
 * a test override when one is set and otherwise scanning the disk. pairsOf turns each two-part
 * mode name into a source and target language tag through QSApertiumTag. translateText checks its
 * input, detects the source language with CLD2 when none is given, takes the first pair that
 * matches both ends, and pipes the text through a QProcess. A generation number held in current_
 * makes sure only the newest request reaches finish; cancel, hiding the bridge and destroying it
 * all drop the pending completion.
 */
#include "native/capture_tools/QSTranslationBridge.h"

#include <QCollator>
#include <QDir>
#include <QHideEvent>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

#include <cld2/public/compact_lang_det.h>

#include "native/capture_tools/QSSerialQueue.h"
#include "platform/main_thread.h"

namespace {

// The override is read and written only while holding this lock.
std::mutex &backendLock() {
  static std::mutex m;
  return m;
}
// When set, backend() returns it and never scans the mode folders.
std::optional<QSTranslationBackend> &backendOverride() {
  static std::optional<QSTranslationBackend> b;
  return b;
}

struct Pair {
  QString mode, source, target;
};

// For example, "eng-zho_Hans" splits into "eng" and "zho_Hans" and becomes en to zh-Hans. Modes
// without exactly two dash-separated ends, or with an end QSApertiumTag cannot map, are skipped.
std::vector<Pair> pairsOf(const QSTranslationBackend &backend) {
  std::vector<Pair> pairs;
  for (const QString &mode : backend.modes) {
    QStringList ends = mode.split(QLatin1Char('-'));
    if (ends.size() != 2) continue;
    QString s = QSApertiumTag(ends[0]), t = QSApertiumTag(ends[1]);
    if (s.isEmpty() || t.isEmpty()) continue;
    pairs.push_back({mode, s, t});
  }
  return pairs;
}

// For example, "zh-Hans" gives "zh", and "EN" gives "en".
QString primaryCode(const QString &tag) { return tag.section(QLatin1Char('-'), 0, 0).toLower(); }

bool validLanguage(const QString &id) {
  // Two to eight letters, then optional subtags joined by _ or -. An empty but non-null source
  // fails this test.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2,8}([_-][A-Za-z0-9]{1,8})*$"));
  return pattern.match(id).hasMatch();
}

}  // namespace

std::vector<QSTranslationPair> QSTranslationPairs(const QSTranslationBackend &backend) {
  std::vector<QSTranslationPair> list;
  for (const Pair &p : pairsOf(backend)) list.push_back({p.source, p.target});
  return list;
}

// "zh" matches "zh-Hans", because one side has no subtag. "zh-Hans" does not match "zh-Hant": the
// two strings differ, and both sides carry a subtag. An empty request never matches.
bool QSSameLanguage(const QString &pairEnd, const QString &asked) {
  if (asked.isEmpty()) return false;
  if (pairEnd.compare(asked, Qt::CaseInsensitive) == 0) return true;
  if (primaryCode(pairEnd) != primaryCode(asked)) return false;
  return !pairEnd.contains(QLatin1Char('-')) || !asked.contains(QLatin1Char('-'));
}

QString QSDetectLanguage(const QString &text) {
  QByteArray utf8 = text.toUtf8();
  bool reliable = false;
  CLD2::Language language = CLD2::DetectLanguage(utf8.constData(), static_cast<int>(utf8.size()), true, &reliable);
  // An unreliable guess is no answer: the text may be in any language.
  if (!reliable || language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return QString();
  QString code = QString::fromLatin1(CLD2::LanguageCode(language));
  // Mapped so that it matches the pair ends QSApertiumTag builds from zho_Hans.
  if (code == QStringLiteral("zh")) return QStringLiteral("zh-Hans");
  if (code.isEmpty() || code == QStringLiteral("un")) return QString();
  return code;
}

QString QSTranslationLanguageName(const QString &id) {
  if (id == QStringLiteral("zh-Hans")) return QStringLiteral("简体中文");
  if (id == QStringLiteral("en")) return QStringLiteral("English");
  // The native name from QLocale, else the identifier itself.
  QString name = QLocale(id).nativeLanguageName();
  return name.isEmpty() ? id : name;
}

QSError QSTranslationError(int code, const QString &message) { return QSError{kQSTranslationDomain, code, message}; }

QSTranslationBackend QSApertiumBackend() {
  QSTranslationBackend backend;
  backend.program = QStandardPaths::findExecutable(QStringLiteral("apertium"));
  QStringList folders = {QStringLiteral("/usr/share/apertium/modes"), QStringLiteral("/usr/local/share/apertium/modes")};
  for (const QString &folder : folders)
    for (const QString &file : QDir(folder).entryList({QStringLiteral("*.mode")}, QDir::Files, QDir::Name)) {
      // chopped(5) removes ".mode". Names are sorted within each folder, and a name found in both
      // folders is kept once, in its first position.
      QString mode = file.chopped(5);
      if (!backend.modes.contains(mode)) backend.modes.push_back(mode);
    }
  return backend;
}

QString QSApertiumTag(const QString &code) {
  QStringList parts = code.split(QLatin1Char('_'));
  if (parts.isEmpty() || parts[0].isEmpty()) return QString();
  // For example, "zho_Hans" gives Chinese, then "zh", which is joined back as "zh-Hans". When
  // there is no two-letter code, languageToCode's default code is used. An unknown code gives an
  // empty string.
  QLocale::Language language = QLocale::codeToLanguage(parts[0], QLocale::AnyLanguageCode);
  if (language == QLocale::AnyLanguage || language == QLocale::C) return QString();
  QString lang = QLocale::languageToCode(language, QLocale::ISO639Part1);
  if (lang.isEmpty()) lang = QLocale::languageToCode(language);
  parts[0] = lang;
  return parts.join(QLatin1Char('-'));
}

std::vector<QSTranslationLanguage> QSTranslationLanguages(const QSTranslationBackend &backend) {
  std::vector<QSTranslationLanguage> list;
  QStringList seen;
  for (const Pair &p : pairsOf(backend))
    for (const QString &id : {p.source, p.target}) {
      if (seen.contains(id)) continue;
      seen.push_back(id);
      QString name = QLocale(id).nativeLanguageName();
      list.push_back({id, name.isEmpty() ? id : name});
    }
  static const QStringList preferred = {QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("zh-Hant")};
  // zh-Hans, en and zh-Hant come first, in that order. Every other language ranks 3 and is ordered
  // by collated native name; stable_sort keeps ties in first-seen order.
  auto place = [](const QString &id) {
    qsizetype i = preferred.indexOf(id);
    return i < 0 ? 3 : static_cast<int>(i);
  };
  QCollator collator;
  std::stable_sort(list.begin(), list.end(), [&](const QSTranslationLanguage &a, const QSTranslationLanguage &b) {
    int pa = place(a.id), pb = place(b.id);
    if (pa != pb) return pa < pb;
    return collator.compare(a.name, b.name) < 0;
  });
  return list;
}

QSTranslationBridge::QSTranslationBridge(QWidget *parent) : QWidget(parent) {
  // translateText refuses to run unless the bridge sits inside another widget's window and is
  // visible, so it is embedded as a tiny widget that lets mouse events pass through.
  setFixedSize(1, 1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// No completion can run after the bridge is gone.
QSTranslationBridge::~QSTranslationBridge() { cancel(); }

void QSTranslationBridge::setBackendForTesting(std::optional<QSTranslationBackend> backend) {
  std::lock_guard<std::mutex> lock(backendLock());
  backendOverride() = std::move(backend);
}

QSTranslationBackend QSTranslationBridge::backend() {
  {
    std::lock_guard<std::mutex> lock(backendLock());
    if (backendOverride()) return *backendOverride();
  }
  return QSApertiumBackend();
}

void QSTranslationBridge::supportedLanguagesWithCompletion(
    std::function<void(std::vector<QSTranslationLanguage>)> completion) {
  qs::platform::requireMainThread("Translation languages are asked on the main thread");
  std::vector<QSTranslationLanguage> list = QSTranslationLanguages(backend());
  QSPerformOnMain([list, completion = std::move(completion)] { completion(list); });
}

void QSTranslationBridge::cancel() {
  // Zeroing current_ makes finish ignore any result still on its way.
  current_ = 0;
  completion_ = nullptr;
  if (process_) {
    QProcess *p = process_;
    process_ = nullptr;
    // Ended without waiting: the process is reaped when it reports its end, and the object
    // goes with it. It no longer belongs to the bridge, which may be gone by then.
    p->disconnect(this);
    p->setParent(nullptr);
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    // A process that is no longer running will not report its end, so it is deleted at once.
    if (p->state() == QProcess::NotRunning)
      p->deleteLater();
    else
      p->kill();
  }
}

void QSTranslationBridge::hideEvent(QHideEvent *event) {
  // Hiding the bridge cancels any pending translation without calling its completion.
  cancel();
  QWidget::hideEvent(event);
}

void QSTranslationBridge::translateText(const QString &text, const QString &source, const QString &target,
                                        Completion completion) {
  qs::platform::requireMainThread("The translation bridge is a main-thread object");
  // A new request replaces the old one, whose completion is dropped without being called.
  cancel();
  QByteArray utf8 = text.toUtf8();
  // The checks run in a fixed order. Codes: 1 for bad input, 2 when the bridge is not shown, 4
  // when no program is found, 5 when the language is not detected, 3 when no pair matches, and 7
  // when the process fails.
  if (utf8.size() > kQSTranslationMaxBytes) {
    completion(std::nullopt, std::nullopt, QSTranslationError(1, QStringLiteral("文字过长，请将内容缩短至 128 KiB 以内。")));
    return;
  }
  if (text.trimmed().isEmpty()) {
    completion(std::nullopt, std::nullopt, QSTranslationError(1, QStringLiteral("请输入需要翻译的文字。")));
    return;
  }
  if (!validLanguage(target) || (!source.isNull() && !validLanguage(source))) {
    completion(std::nullopt, std::nullopt, QSTranslationError(1, QStringLiteral("请选择有效的源语言和目标语言。")));
    return;
  }
  // window() == this means the bridge has no parent window.
  if (window() == this || !isVisible()) {
    completion(std::nullopt, std::nullopt, QSTranslationError(2, QStringLiteral("请先打开翻译结果窗口，再开始翻译。")));
    return;
  }
  QSTranslationBackend b = backend();
  if (b.program.isEmpty()) {
    completion(std::nullopt, std::nullopt,
               QSTranslationError(4, QStringLiteral("尚未下载所需语言。请在翻译窗口中重试，并允许系统下载语言。")));
    return;
  }
  // The source: the one asked for, else the language the text is written in.
  QString from = source;
  if (from.isNull()) {
    from = QSDetectLanguage(text);
    if (from.isEmpty()) {
      completion(std::nullopt, std::nullopt,
                 QSTranslationError(5, QStringLiteral("无法识别原文语言，请手动选择源语言后重试。")));
      return;
    }
  }
  std::vector<Pair> matches;
  for (const Pair &p : pairsOf(b))
    if (QSSameLanguage(p.target, target) && QSSameLanguage(p.source, from)) matches.push_back(p);
  if (matches.empty()) {
    QString message = QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。");
    if (source.isNull()) message += QStringLiteral("（识别到的原文语言：%1）").arg(QSTranslationLanguageName(from));
    completion(std::nullopt, std::nullopt, QSTranslationError(3, message));
    return;
  }
  // The first match wins, so the order of the modes decides between equal pairs.
  Pair pair = matches.front();
  // The handlers capture this generation, so a finished run of an older request is dropped in
  // finish.
  quint64 generation = ++generation_;
  current_ = generation;
  completion_ = std::move(completion);
  auto *process = new QProcess(this);
  process_ = process;
  process->setProgram(b.program);
  process->setArguments(b.arguments(pair.mode));
  bool endsWithNewline = text.endsWith(QLatin1Char('\n'));
  connect(process, &QProcess::finished, this,
          [this, process, generation, pair, endsWithNewline](int code, QProcess::ExitStatus status) {
            // A different process_ means this run was cancelled or replaced.
            if (process_ != process) return;
            process_ = nullptr;
            process->deleteLater();
            if (status != QProcess::NormalExit || code != 0) {
              finish(generation, std::nullopt, std::nullopt,
                     QSTranslationError(7, QStringLiteral("系统翻译暂时不可用，请稍后重试。")));
              return;
            }
            QString out = QString::fromUtf8(process->readAllStandardOutput());
            // The program's trailing newline is removed unless the input had one; for example,
            // "Hello" comes back as "Hello\n" and is reported as "Hello".
            if (!endsWithNewline && out.endsWith(QLatin1Char('\n'))) out.chop(1);
            finish(generation, out, pair.source, std::nullopt);
          });
  connect(process, &QProcess::errorOccurred, this, [this, process, generation](QProcess::ProcessError error) {
    // Only a failure to start is handled here; a crash or a non-zero exit is reported by the
    // finished handler.
    if (error != QProcess::FailedToStart || process_ != process) return;
    process_ = nullptr;
    process->deleteLater();
    finish(generation, std::nullopt, std::nullopt, QSTranslationError(7, QStringLiteral("系统翻译暂时不可用，请稍后重试。")));
  });
  process->start();
  process->write(utf8);
  // Closing stdin right after writing lets the program see the end of its input.
  process->closeWriteChannel();
}

void QSTranslationBridge::finish(quint64 generation, std::optional<QString> text, std::optional<QString> source,
                                 std::optional<QSError> error) {
  if (generation != current_) return;
  current_ = 0;
  // The completion is moved out and cleared before it is called, so a completion that starts a new
  // translation keeps its own new completion.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(std::move(text), std::move(source), std::move(error));
}
