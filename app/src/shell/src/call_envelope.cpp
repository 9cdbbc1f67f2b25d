/*
 * Turns one page message into a CommandCall. The message must be a non-array object whose
 * "command" is a string. Absent or undefined arguments become "{}", binary arguments leave
 * args_json empty, and anything else is written out as JSON.
 */
#include "call_envelope.h"

#include <glib.h>

#include "vandrel/host/secure_zeroize.h"

namespace vandrel::app {
namespace {

constexpr const char* kBadEnvelope = "invalid command call: expected an object {command, args} with a text command";

// Owns one JSCValue reference.
struct ValueRef {
  JSCValue* value;
  ~ValueRef() {
    if (value != nullptr) g_object_unref(value);
  }
};

}  // namespace

std::expected<CommandCall, std::string> decode_call(JSCValue* message) {
  // A JavaScript array is also an object, so arrays have to be excluded separately.
  if (message == nullptr || !jsc_value_is_object(message) || jsc_value_is_array(message))
    return std::unexpected(kBadEnvelope);
  const ValueRef command{jsc_value_object_get_property(message, "command")};
  if (command.value == nullptr || !jsc_value_is_string(command.value)) return std::unexpected(kBadEnvelope);
  gchar* name = jsc_value_to_string(command.value);
  // Arguments default to "{}", so a call without args reads as an empty object.
  CommandCall call{.command = name != nullptr ? name : "", .args_json = std::string("{}")};
  g_free(name);

  const ValueRef args{jsc_value_object_get_property(message, "args")};
  if (args.value == nullptr || jsc_value_is_undefined(args.value)) return call;
  if (jsc_value_is_array_buffer(args.value) || jsc_value_is_typed_array(args.value)) {
    // An empty args_json marks a raw-bytes payload, which the bridge sends to dispatch_bytes.
    call.args_json.reset();
    return call;
  }
  gchar* json = jsc_value_to_json(args.value, 0);
  if (json == nullptr) return std::unexpected("invalid command call: the arguments cannot be written as JSON");
  call.args_json = std::string(json);
  // The text may hold a passphrase; the dispatcher wipes its own copy.
  host::secure_zeroize(json, std::char_traits<char>::length(json));
  g_free(json);
  return call;
}

}  // namespace vandrel::app
