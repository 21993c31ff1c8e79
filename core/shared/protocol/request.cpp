/*
 * Parses request texts into values and maps each parse failure to an error the caller chooses. It
 * also reads typed fields out of a parsed object, with messages that name the field, and turns a
 * handler's result into reply text. read_json is the common reader, and request_object fixes its
 * limits and messages for requests. response_text runs a handler and writes either its value or an
 * error envelope through to_json.
 */
#include "shared/protocol/request.h"

#include <cmath>

#include "runtime/boundary.h"

namespace qs::shared::protocol {

Result<Value> read_json(std::u16string_view text, const ParseOptions &options, const ReaderMessages &messages) {
  // Starts as Invalid so that any failure left unclassified is reported with the invalid message.
  ParseFailure failure = ParseFailure::Invalid;
  std::optional<Value> value = parse_json(text, options, &failure);
  if (!value) return failure == ParseFailure::TooLarge ? messages.too_large : messages.invalid;
  if (!messages.not_object.code.empty() && !value->is_object()) return messages.not_object;
  return std::move(*value);
}

Result<Value> request_object(std::u16string_view text) {
  static const ReaderMessages kMessages{
      invalid_input(u"Request is too large"),
      {u"invalid_json", u"Expected a valid JSON object"},
      invalid_input(u"Expected a JSON object"),
  };
  return read_json(text, ParseOptions{65536, 16, true}, kMessages);
}

Result<Value> request_object(CoreString text) { return request_object(runtime::view(text)); }

Result<double> integer_field(const Value &object, std::u16string_view name, double min, double max) {
  const Value *field = object.find(name);
  if (field == nullptr || !field->is_number()) return invalid_input(std::u16string(name) + u" must be a number");
  double v = field->as_number();
  // NaN fails both comparisons and is refused; the floor test rejects fractions, so 3.5 fails
  // while 3.0 and 1e2 pass.
  if (v >= min && v <= max && std::floor(v) == v) return v;
  // Bounds are formatted by number_text, so a bound of 32768 reads as 32768 with no decimals.
  return invalid_input(std::u16string(name) + u" must be an integer between " + number_text(min) + u" and " +
                       number_text(max));
}

Result<Value> object_field(const Value &object, std::u16string_view name) {
  const Value *field = object.find(name);
  if (field == nullptr || !field->is_object()) return invalid_input(std::u16string(name) + u" must be an object");
  return *field;
}

std::u16string response_text(const std::function<Result<Value>()> &handler) {
  Result<Value> result = handler();
  if (result.ok()) return to_json(result.value());
  // Members are written in the order they are appended: code before message, and ok before error
  // in the envelope.
  Object error;
  error.append(u"code", Value(result.error().code));
  error.append(u"message", Value(result.error().message));
  Object envelope;
  envelope.append(u"ok", Value(false));
  envelope.append(u"error", Value(std::move(error)));
  return to_json(Value(std::move(envelope)));
}

CoreString response(const std::function<Result<Value>()> &handler) { return runtime::make_text(response_text(handler)); }

Object ok_object() {
  Object o;
  o.append(u"ok", Value(true));
  return o;
}

}  // namespace qs::shared::protocol
