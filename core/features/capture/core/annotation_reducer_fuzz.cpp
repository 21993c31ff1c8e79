// Fuzzes the whole-document operations: any request must answer a well-formed reply envelope,
// and a document the reducer answers must go through a further undo and redo without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "features/capture/core/reducer.h"
#include "features/capture/core/selection.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;
namespace capture = qs::features::capture::core;

namespace {

Value reply_of(const std::u16string &reply) {
  auto value = parse_json(reply, ParseOptions{reply.size(), 64, true});
  if (!value || !value->is_object() || value->find(u"ok") == nullptr) std::abort();
  return *value;
}

}  // namespace

// The first byte picks the operation; the rest is the request as 8-bit text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::u16string request(data + 1, data + size);
  auto run = [&](Result<Value> (*handler)(const Value &)) {
    return response_text([&]() -> Result<Value> {
      QS_TRY(object, capture::image_request(request));
      return handler(object);
    });
  };
  switch (data[0] % 4) {
    case 0: {
      Value reply = reply_of(capture::image_apply_text(request));
      if (!reply.find(u"ok")->as_bool()) break;
      const Value &document = *reply.find(u"document");
      for (const char16_t *type : {u"undo", u"redo"}) {
        Result<Value> next = capture::apply_command(document, Value(Object{{u"type", Value(type)}}));
        if (next.ok()) to_json(*next);
      }
      break;
    }
    case 1: reply_of(run(capture::image_create_request)); break;
    case 2: reply_of(run(capture::image_finalize_request)); break;
    default: reply_of(run(capture::image_selection)); break;
  }
  return 0;
}
