// The self-test of "--capture-smoke": a whole editor without a user. It runs without an event
// loop, so everything it checks happens synchronously.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include "native/capture/QSEditorCore.h"
#include "native/capture/QSImageEditorController.h"
#include "platform/files.h"
#include "platform/images.h"

using namespace qs::platform;

namespace {

// Parses one entry of the annotation table below; the entries are fixed literals.
Json annotation(const char *json) { return *parseJson(QString::fromUtf8(json)); }

// Gives -1 when the document has no annotations array, so the later comparisons with 3 and 4 fail
// instead of matching.
int annotationCount(const Json &document) {
  const Json *a = document.find(u"annotations");
  return a && a->is_array() ? static_cast<int>(a->as_array().size()) : -1;
}

// Builds a 320 by 200 opaque image whose top 100 rows are white and whose bottom 100 rows are blue
// (0, 0, 255); the pixel checks after rendering rely on these two bands.
QImage generatedImage() {
  QImage image(320, 200, QImage::Format_RGBA8888);
  for (int y = 0; y < 200; ++y) {
    uchar *row = image.scanLine(y);
    for (int x = 0; x < 320; ++x) {
      uchar *p = row + 4 * x;
      bool white = y < 100;
      p[0] = white ? 255 : 0;
      p[1] = white ? 255 : 0;
      p[2] = 255;
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace

bool QSImageEditorController::runSmokeInDirectory(const QString &directory, QSError *error) {
  QSError failure = QSEditorError(QStringLiteral("截图编辑器验证未通过。"));
  // Keeps an earlier error only when it carries a message, else reports the generic failure; it
  // always returns false.
  auto failed = [&](const std::optional<QSError> &earlier = std::nullopt) {
    if (error) *error = earlier && !earlier->message.isEmpty() ? *earlier : failure;
    return false;
  };
  // The generated pixels are encoded to PNG first, so creation goes through the image-bytes path.
  std::optional<QByteArray> source = encodePng(generatedImage());
  if (!source) return failed();
  QSError e;
  std::unique_ptr<QSImageEditorController> editor = create(*source, &e);
  if (!editor) return failed(e);
  editor->show();

  const char *const table[] = {
      R"({"id":"rect","type":"rect","x":20,"y":20,"width":100,"height":50,"color":"#ff0000","stroke":4,"opacity":1})",
      R"({"id":"arrow","type":"arrow","x":140,"y":30,"x2":240,"y2":70,"color":"#00aa00","stroke":4,"opacity":1})",
      R"({"id":"text","type":"text","x":20,"y":125,"width":200,"height":45,"color":"#ffffff","text":"中文标注 ✅","fontSize":24,"stroke":3,"opacity":1})",
      R"({"id":"mask","type":"redact","x":250,"y":130,"width":50,"height":45,"color":"#000000","stroke":3,"opacity":1})"};
  bool applied = true;
  // applyAnnotation is evaluated before `applied`, so every entry is still applied after one is
  // refused.
  for (const char *a : table) applied = editor->applyAnnotation(annotation(a)) && applied;

  bool checks = applied;
  // Undo drops the last annotation, 4 to 3, and redo restores it to 4; both still run when an
  // annotation was refused, and then the checks fail.
  editor->undo();
  if (applied) {
    checks = annotationCount(editor->document()) == 3;
    editor->redo();
    checks = checks && annotationCount(editor->document()) == 4;
  } else {
    editor->redo();
    checks = false;
  }

  // The editor as the user sees it now, with its properties strip: output commits the open
  // properties edit, after which the strip has no fields until the next one opens.
  QImage picture;
  if (QWidget *window = editor->window()) {
    window->ensurePolished();
    picture = window->grab().toImage();
  }

  std::optional<QSError> outputError;
  std::optional<QByteArray> png = editor->renderPNGData(&e);
  if (!png) {
    outputError = e;
    checks = false;
  } else {
    QImage result;
    result.loadFromData(*png, "PNG");
    // (5,5) lies in the white band outside every annotation, (5,195) in the blue band, and
    // (275,150) inside the redact rectangle (250 to 300, 130 to 175), which must come out opaque
    // black.
    result = result.convertToFormat(QImage::Format_ARGB32);
    auto at = [&](int x, int y) { return result.pixelColor(x, y); };
    checks = checks && result.size() == QSize(320, 200) && at(5, 5).redF() > 0.9 && at(5, 195).blueF() > 0.9 &&
             at(5, 195).redF() < 0.1 && at(275, 150).redF() < 0.05 && at(275, 150).alphaF() > 0.99;
  }

  QSPrivatePasteboard board;
  if (editor->copyToPasteboard(board, &e)) {
    if (checks) checks = !board.dataForType(QStringLiteral("image/png")).isEmpty();
  } else {
    // Keeps the first output error, so a render failure is reported ahead of a clipboard failure.
    if (!outputError) outputError = e;
    checks = false;
  }

  if (png && !directory.isEmpty()) {
    makeFolders(directory);
    QString writeError;
    // A failed write of annotated.png fails the self-test; the editor.png write below is not
    // checked.
    if (!writeFileAtomically(directory + QStringLiteral("/annotated.png"), *png, &writeError)) checks = false;
    if (!picture.isNull()) {
      if (std::optional<QByteArray> bytes = encodePng(picture.convertToFormat(QImage::Format_ARGB32)))
        writeFileAtomically(directory + QStringLiteral("/editor.png"), *bytes);
    }
  }

  editor->cancel();
  bool closed = editor->window() == nullptr;
  // Success needs both the passed checks and a closed window after cancel.
  if (checks && closed) return true;
  return failed(outputError);
}
