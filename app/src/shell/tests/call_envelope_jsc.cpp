#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <utility>

#include "call_envelope.h"

namespace vandrel::app {
namespace {

// Messages are made the way the page makes them: as values of a JavaScript
// context. One context for the whole program, never released. The engine keeps
// its allocations where the leak checker cannot see them, so these tests run
// in the plain build only.
class CallEnvelope : public ::testing::Test {
 protected:
  static JSCContext* context() {
    static JSCContext* const shared = jsc_context_new();
    return shared;
  }
  std::expected<CommandCall, std::string> decode(const char* script) {
    JSCValue* value = jsc_context_evaluate(context(), script, -1);
    auto call = decode_call(value);
    g_object_unref(value);
    return call;
  }
};

TEST_F(CallEnvelope, DecodesCommandAndArguments) {
  struct Case {
    const char* script;
    const char* command;
    std::optional<std::string> args;
  };
  const Case cases[] = {
      {"({command: 'list_apfs_dir', args: {volumeIndex: 0, path: '/'}})", "list_apfs_dir",
       R"({"volumeIndex":0,"path":"/"})"},
      {"({command: 'get_app_info'})", "get_app_info", "{}"},
      {"({command: 'x', args: [1, 'a']})", "x", R"([1,"a"])"},
      {"({command: 'x', args: null})", "x", "null"},
      {"({command: 'x', args: new Uint8Array([1, 2])})", "x", std::nullopt},
      {"({command: 'x', args: new ArrayBuffer(4)})", "x", std::nullopt},
      {"({command: 'x', args: {p: 'a\\u0000\"b'}})", "x", R"({"p":"a\u0000\"b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto call = decode(c.script);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args_json, c.args);
  }
}

TEST_F(CallEnvelope, RefusesWhatIsNotACall) {
  const std::string bad_envelope = "invalid command call: expected an object {command, args} with a text command";
  const std::pair<const char*, std::string> cases[] = {
      {"'get_app_info'", bad_envelope},
      {"42", bad_envelope},
      {"null", bad_envelope},
      {"[{command: 'x'}]", bad_envelope},
      {"({args: {}})", bad_envelope},
      {"({command: 7, args: {}})", bad_envelope},
      {"({command: {toString() { return 'x'; }}})", bad_envelope},
      {"({command: 'x', args: {f() {}, n: 1n}})", "invalid command call: the arguments cannot be written as JSON"},
  };
  for (const auto& [script, error] : cases) {
    SCOPED_TRACE(script);
    const auto call = decode(script);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), error);
  }
}

}  // namespace
}  // namespace vandrel::app
