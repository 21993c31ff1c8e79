// C interface of the plug-in application.
#include <string>

#include "app/plugins/application.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"
#include "shared/protocol/utf.h"

namespace plugins = qs::app::plugins;
using qs::runtime::make_text;
using qs::runtime::view;
using qs::shared::protocol::response;

extern "C" CoreString plugin_application_open(CoreString index, CoreString archives, CoreString layout) {
  // view reads the caller's CoreString, and response turns the core call's result into the
  // returned text.
  return response([&] { return plugins::desktop_plugin_open(view(index), view(archives), view(layout)); });
}

extern "C" CoreString plugin_application_requirements(CoreString index) {
  return response([&] { return plugins::desktop_plugin_requirements(view(index)); });
}

extern "C" CoreString plugin_application_request(int32_t application, CoreString request) {
  return response([&] { return plugins::desktop_plugin_request(application, view(request)); });
}

// Returns 1 when close_application reports that the application was closed, and 0 otherwise.
extern "C" int32_t plugin_application_close(int32_t application) {
  return plugins::close_application(application) ? 1 : 0;
}

extern "C" CoreString plugin_application_reply_field(CoreString reply, CoreString key, int32_t index,
                                                     CoreString subkey, int32_t mode) {
  const std::u16string field = plugins::reply_field(view(reply), view(key), index, view(subkey), mode);
  // An empty field is returned as the runtime's empty text instead of a newly made one.
  return field.empty() ? qs::runtime::empty_text() : make_text(field);
}

// A text with an unpaired surrogate has no UTF-8 form: the answer is null, which callers test
// for, rather than a stop of the whole process.
extern "C" CoreBytes plugin_application_encode_utf8(CoreString text) {
  std::string bytes;
  if (!qs::shared::protocol::utf16_to_utf8(view(text), bytes).ok()) return nullptr;
  return qs::runtime::make_bytes({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
}

extern "C" CoreString plugin_application_decode_utf8(CoreBytes bytes) {
  std::span<const uint8_t> input = qs::runtime::view_bytes(bytes);
  // A leading UTF-8 byte order mark (EF BB BF) is skipped before decoding.
  if (input.size() >= 3 && input[0] == 0xEF && input[1] == 0xBB && input[2] == 0xBF) input = input.subspan(3);
  std::u16string text;
  // Bytes that are not valid UTF-8 and input that decodes to nothing both give the empty text, so
  // callers cannot tell the two apart.
  if (!qs::shared::protocol::utf8_to_utf16({reinterpret_cast<const char *>(input.data()), input.size()}, text).ok() ||
      text.empty()) {
    return qs::runtime::empty_text();
  }
  return make_text(text);
}
