// Tesseract behind QSTextRecognizer. The engine is loaded once and kept warm for the process;
// it runs only on the recognition queue, so it needs no lock of its own.
#include <tesseract/baseapi.h>

#include <dlfcn.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include "native/capture_tools/QSTextRecognitionService.h"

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
    if (!threadsLimited_) {
      // One engine thread: recognitions already run one at a time, and a team of OpenMP threads
      // spinning beside a busy desktop makes a recognition several times slower, not faster.
      threadsLimited_ = true;
      if (auto limit = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) limit(1);
    }
    if (!api_ || joined != loaded_) {
      api_ = std::make_unique<tesseract::TessBaseAPI>();
      if (api_->Init(folder_.toLocal8Bit().constData(), joined.toUtf8().constData(), tesseract::OEM_DEFAULT) != 0) {
        api_.reset();
        loaded_.clear();
        outcome.failed = true;
        return outcome;
      }
      api_->SetVariable("preserve_interword_spaces", "1");
      api_->SetVariable("debug_file", "/dev/null");
      loaded_ = joined;
    }
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    api_->SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
    // No progress monitor: with one, Tesseract recognises word by word and a page takes several
    // times longer. A cancel is seen before and after the engine's run; its outcome is then
    // replaced by the cancellation.
    if (cancelled()) {
      outcome.failed = true;
      return outcome;
    }
    int status = api_->Recognize(nullptr);
    if (status != 0 || cancelled()) {
      api_->Clear();
      outcome.failed = true;
      return outcome;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        QString line = QString::fromUtf8(text.get());
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        outcome.lines.push_back(line);
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api_->Clear();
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
  bool threadsLimited_ = false;
  QString folder_;
  std::vector<std::pair<QString, QString>> installed_;  // tag, data name
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  QString loaded_;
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

std::shared_ptr<QSTextRecognizer> QSTesseractRecognizer() {
  static std::shared_ptr<QSTextRecognizer> engine = std::make_shared<TesseractRecognizer>();
  return engine;
}
