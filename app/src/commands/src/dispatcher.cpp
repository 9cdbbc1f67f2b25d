/*
 * Routes a named command to its preparing function, then runs the resulting body in one of two
 * places. Quick commands run at once on the calling thread; the rest run on a worker pool. Pooled
 * results reach the caller's ReplyFn through a closure posted to the reply loop, not from the
 * worker. The argument text is wiped once the reader has been built, and a pooled body is released
 * before its reply is posted. Destroying the dispatcher stops the pool.
 */
#include "vandrel/app/commands/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "args.h"
#include "command_table.h"
#include "vandrel/host/secure_zeroize.h"
#include "vandrel/os/attached_mounts.h"
#include "worker_pool.h"

namespace vandrel::app {
namespace {

std::string background_error(std::string_view what) { return fmt::format("Background task error: {}", what); }

// Runs a body and writes its reply. A body that throws (allocation failure,
// a library's own exception) fails as a job, never as the process.
CommandReply run_body(Body& body) {
  try {
    BodyResult result = body();
    // A body's own error text passes through unchanged; only thrown failures get the "Background
    // task error:" prefix.
    if (!result) return {.ok = false, .text = std::move(result).error()};
    return {.ok = true, .text = std::move(result->text)};
  } catch (const std::exception& error) {
    return {.ok = false, .text = background_error(error.what())};
  } catch (...) {
    return {.ok = false, .text = background_error("the command ended with an unknown failure")};
  }
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<ReplyLoop> loop)
    : state_(std::move(state)), loop_(std::move(loop)), pool_(std::make_unique<WorkerPool>()) {}

// The destructor body runs before any member is destroyed, so the pool stops while state_ and
// loop_ are still held.
Dispatcher::~Dispatcher() { pool_->stop(); }

bool Dispatcher::dispatch(std::string_view name, std::string args_json, ReplyFn reply) {
  const bool handled = dispatch_payload(name, std::optional<std::string>(std::move(args_json)), std::move(reply));
  return handled;
}

// With no argument text, the ArgReader gets nullopt and there is nothing to wipe.
bool Dispatcher::dispatch_bytes(std::string_view name, ReplyFn reply) {
  return dispatch_payload(name, std::nullopt, std::move(reply));
}

bool Dispatcher::dispatch_payload(std::string_view name, std::optional<std::string> args_json, ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    // The unused argument text is still wiped over its whole capacity before the reply.
    if (args_json) host::secure_zeroize(args_json->data(), args_json->capacity());
    reply({.ok = false, .text = fmt::format("Command {} not found", name)});
    // This is the only false return, meaning the name matched no command; every other path returns
    // true, even when it answers an error.
    return false;
  }
  std::expected<Body, std::string> prepared;
  {
    // The reader lives only inside this block, so it is gone before any body runs.
    const ArgReader args(spec->name, args_json ? std::optional<std::string_view>(*args_json) : std::nullopt);
    // The argument text may hold a passphrase; the decoded values are wiped
    // by their own holders.
    if (args_json) host::secure_zeroize(args_json->data(), args_json->capacity());
    prepared = spec->prepare(args, state_);
  }
  if (!prepared) {
    reply({.ok = false, .text = std::move(prepared).error()});
    // A failure to decode or to take a session is answered at once, and no body exists to run.
    return true;
  }
  if (spec->runs == RunsOn::main_loop) {
    // Quick commands run and reply synchronously on the calling thread.
    reply(run_body(*prepared));
    return true;
  }
  struct PooledCall {
    Body body;
    ReplyFn reply;
  };
  // The state is shared so that both the job and the failure path below reach the same body and
  // reply.
  auto call = std::make_shared<PooledCall>(std::move(*prepared), std::move(reply));
  WorkerPool::Job job = [call, loop = loop_]() mutable {
    CommandReply answer = run_body(call->body);
    call->body = nullptr;  // what the body holds (a source, a passphrase) goes before the reply
    loop->post([call = std::move(call), answer = std::move(answer)]() mutable { call->reply(std::move(answer)); });
  };
  // If the pool refuses the job, the body is dropped and the caller gets the error directly, on
  // this thread.
  if (!pool_->submit(std::move(job))) {
    call->body = nullptr;
    call->reply({.ok = false, .text = background_error("the worker pool is not running")});
  }
  return true;
}

void Dispatcher::on_exit() {
  // The system's mounts are detached before the drives they point at stop, the same order
  // stop_webdav_drive keeps.
  os::attached_mounts().detach_all();
  state_->mounts()->stop_all();
}

}  // namespace vandrel::app
