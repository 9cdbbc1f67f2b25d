/*
 * Tests the child-process runners on real programs under /bin, always named by absolute path.
 * run_child captures standard output and the exit status, with an optional time-out and output
 * cap. run_and_wait only waits for the status. run_child_with adds an explicit environment,
 * optional standard input and capture of standard error.
 */
#include "vandrel/host/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace vandrel::host {
namespace {

using namespace std::chrono_literals;

TEST(RunChild, CapturesOutputAndStatus) {
  // Shell metacharacters in the arguments come back unchanged in the output, which shows that no
  // shell expands them.
  const auto echo = run_child("/bin/echo", {"a b", "$HOME;|"});
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->success());
  EXPECT_EQ(echo->out, "a b $HOME;|\n");  // arguments reach it verbatim, no shell

  const auto status = run_child("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_status, 3);
  EXPECT_FALSE(status->success());

  // Standard input is empty and standard error is discarded: a child that
  // floods standard error cannot fill a pipe and stall.
  const auto quiet = run_child("/bin/sh", {"-c", "cat; head -c 4000000 /dev/zero >&2; echo done"});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->out, "done\n");
}

TEST(RunChild, NotStarted) {
  const auto missing = run_child("/nonexistent/tool", {});
  ASSERT_FALSE(missing);
  // The error text has the os_error_text form, here for ENOENT.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A bare program name is refused rather than looked up.
  EXPECT_FALSE(run_child("echo", {"relative paths are refused"}));
}

TEST(RunAndWait, GivesTheExitStatusOrWhyItCouldNotStart) {
  const auto ok = run_and_wait("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 0);
  EXPECT_EQ(*run_and_wait("/bin/sh", {"-c", "exit 4"}), 4);
  // A child killed by a signal has no exit status and is reported as -1.
  EXPECT_EQ(*run_and_wait("/bin/sh", {"-c", "kill -9 $$"}), -1);
  const auto missing = run_and_wait("/nonexistent/opener", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(run_and_wait("sh", {}));
}

TEST(RunChild, HungChildIsKilled) {
  // The grandchild keeps the output pipe open; the whole group goes.
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits standard output. Waiting for end of output alone would stall for
  // 30 s, so the 300 ms time-out has to kill the whole process group.
  const auto hung = run_child("/bin/sh", {"-c", "echo partial; sleep 30 & sleep 30"}, 300ms);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);
  EXPECT_FALSE(hung->success());
  EXPECT_EQ(hung->out, "partial\n");
  // The 20 s bound sits well below the 30 s sleeps, so passing shows the kill happened.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // Output that closes early while the child lingers also ends at the time-out.
  const auto lingering = run_child("/bin/sh", {"-c", "exec >/dev/null; sleep 30"}, 300ms);
  ASSERT_TRUE(lingering);
  EXPECT_TRUE(lingering->timed_out);
  EXPECT_FALSE(lingering->success());
}

TEST(RunChild, TooMuchOutputFails) {
  // The output cap is 1000 bytes against 100,000 produced. The run counts as a failure and keeps
  // no more than the cap.
  const auto flood = run_child("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 10s, 1000);
  ASSERT_TRUE(flood);
  EXPECT_FALSE(flood->success());
  EXPECT_LE(flood->out.size(), 1000u);
}

// Builds options with only standard input set, leaving every other field at its default.
ChildOptions with_input(std::string input) {
  ChildOptions options;
  options.input = std::move(input);
  return options;
}

ChildOptions with_environment(std::string entry) {
  ChildOptions options;
  options.environment = {std::move(entry)};
  return options;
}

TEST(RunChildWith, PassesEnvironmentAndCapturesBothStreams) {
  ::setenv("VANDREL_CHILD_TEST", "inherited", 1);
  // In "s3cr=et" only the first '=' separates name from value, so the rest belongs to the value.
  const ChildOptions options{.environment = {"VANDREL_CHILD_TEST=replaced", "VANDREL_SECRET=s3cr=et"},
                             .capture_error = true,
                             .input = std::nullopt,
                             .timeout = std::nullopt,
                             .max_output = kMaxChildOutput};
  const auto result = run_child_with(
      "/bin/sh", {"-c", "printf '%s|%s' \"$VANDREL_CHILD_TEST\" \"$VANDREL_SECRET\"; echo oops >&2; exit 3"}, options);
  ::unsetenv("VANDREL_CHILD_TEST");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output.out, "replaced|s3cr=et");
  EXPECT_EQ(result->err, "oops\n");
  EXPECT_EQ(result->output.exit_status, 3);

  // Standard error stays uncaptured unless asked for.
  const auto quiet = run_child_with("/bin/sh", {"-c", "echo oops >&2"}, ChildOptions{});
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(quiet->err, "");

  const auto fed = run_child_with("/bin/cat", {}, with_input("secret\n"));
  ASSERT_TRUE(fed) << fed.error();
  EXPECT_EQ(fed->output.out, "secret\n");
  // A child that never reads its input is no trouble.
  EXPECT_TRUE(run_child_with("/bin/true", {}, with_input(std::string(kMaxChildInput, 'x'))));
  // One byte over the limit is refused.
  EXPECT_FALSE(run_child_with("/bin/true", {}, with_input(std::string(kMaxChildInput + 1, 'x'))));

  // An entry with no '=' and one with an empty name are both refused.
  for (const char* bad : {"NOEQUALS", "=value"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(run_child_with("/bin/true", {}, with_environment(bad)));
  }
}

}  // namespace
}  // namespace vandrel::host
