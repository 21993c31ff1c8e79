/*
 * Sends editor requests to core functions as JSON text and reads the JSON reply back. A reply
 * counts only when it is an object with ok set to true; anything else becomes an editor error
 * carrying the reply's message or a fixed sentence.
 */
#include "native/capture/QSEditorCore.h"

#include "native/app/QSCoreText.h"

using namespace qs::platform;

const char *const kQSAnnotationRefused = "无法应用这个标注，请重试。";

CoreString QSEditJSON(const std::optional<QSJson> &value) { return QSReleaseString(toText(value ? *value : Json())); }

std::optional<QSJson> QSEditRead(CoreString text) { return parseJson(QSTakeString(text)); }

QSError QSEditorError(const QString &message) {
  return QSError{QStringLiteral("dev.quobisnap.image-editor"), 1, message};
}

std::optional<QSJson> QSCallCore(CoreString (*function)(CoreString), const QSJson &request, QSError *error) {
  QString text = toText(request);
  // Text of 0x7fffffff UTF-16 units or more is refused before anything is handed to the core.
  if (text.size() >= 0x7fffffff) {
    if (error) *error = QSEditorError(QStringLiteral("标注内容过大。"));
    return std::nullopt;
  }
  CoreString in = QSReleaseString(text);
  std::optional<QSJson> reply = QSEditRead(function(in));
  // Only the request string is released here; the reply was already taken and released by
  // QSEditRead.
  core_release(in);
  if (!reply || !reply->is_object()) {
    if (error) *error = QSEditorError(QStringLiteral("无法读取编辑结果。"));
    return std::nullopt;
  }
  const Json *ok = reply->find(u"ok");
  if (ok && ok->is_bool() && ok->as_bool()) return reply;
  if (error) {
    const Json *e = reply->find(u"error");
    QString message = e ? stringOf(*e, u"message") : QString();
    *error = QSEditorError(message.isEmpty() ? QString::fromUtf8(kQSAnnotationRefused) : message);
  }
  return std::nullopt;
}
