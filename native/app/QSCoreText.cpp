/*
 * Moves text across the core boundary, where a core string keeps its unit count in the 4 bytes
 * just before its UTF-16 units.
 */
#include "native/app/QSCoreText.h"

#include <cstring>

using qs::platform::Json;

CoreString QSReleaseString(const QString &text) {
  CoreString s = core_make_string(static_cast<int32_t>(text.size()));
  if (!text.isEmpty()) std::memcpy(s, text.utf16(), static_cast<size_t>(text.size()) * sizeof(uint16_t));
  return s;
}

std::u16string_view QSStringUnits(CoreString text) {
  if (!text) return {};
  int32_t count;
  // memcpy reads the length prefix byte by byte rather than through a cast pointer.
  std::memcpy(&count, reinterpret_cast<const char *>(text) - 4, 4);
  return std::u16string_view(reinterpret_cast<const char16_t *>(text), static_cast<size_t>(count));
}

QString QSTakeString(CoreString text) {
  if (!text) return QString();
  QString out = qs::platform::qstring(QSStringUnits(text));
  core_release(text);
  return out;
}

std::optional<Json> QSCallCoreJSON(CoreString (*operation)(CoreString), const Json &request) {
  CoreString in = QSReleaseString(qs::platform::toText(request));
  // The request text is released only after the operation returns, and the reply is taken and
  // released by QSTakeString.
  QString reply = QSTakeString(operation(in));
  core_release(in);
  return qs::platform::parseJson(reply);
}
