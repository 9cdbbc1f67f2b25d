#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "vandrel/drive/connection_set.h"
#include "vandrel/drive/webdav_source.h"

namespace vandrel::drive {

// The most time a client has to send its whole request head.
inline constexpr std::chrono::seconds kRequestHeadDeadline{10};
// The most bytes of a file read per step of a GET body.
inline constexpr std::uint64_t kReadStep = 262'144;

using CredentialDigest = std::array<std::byte, 32>;

// One admitted connection, as a connection thread serves it.
struct ConnectionContext {
  ConnectionSlot slot;  // first member: released last, after the source copy
  WebDavSource source;
  bool require_auth = false;
  CredentialDigest credential_digest{};
  std::uint16_t port = 0;  // the drive's own, for the Origin check
};

// Reads one request, checks Host, Origin and the credential, answers it from
// the source read-only, and closes the connection. Write errors end the
// handling silently; the slot is released however it ends. After the
// drive's stop no answer begins; one under way goes on to its end.
// Listings (PROPFIND, folder pages) are sent in chunks as they are made.
void handle_connection(ConnectionContext context);

}  // namespace vandrel::drive
