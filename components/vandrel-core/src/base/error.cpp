/*
 * Builds ApfsError values and turns them into text. Each factory starts from a default error with
 * only its kind set, then fills just the fields that kind's texts read: a text, an OS error
 * number, a block with two checksums, an object id with a transaction, or a compression type.
 * message() gives the sentence shown to a user, and diagnostic() a compact form that names the
 * kind. A block-layer error is kept whole and hands both texts to its own BlockError.
 */
#include "vandrel/core/base/error.h"

#include <utility>

#include "vandrel/host/os_error.h"

namespace vandrel::core {
namespace {

// Every factory starts here, so the fields a kind does not use keep the defaults of a
// default-constructed ApfsError.
ApfsError make(ApfsErrorKind kind) {
  ApfsError error;
  error.kind = kind;
  return error;
}

// For the kinds whose only detail is one text (a path, a name or a description), which both
// renderings print as stored.
ApfsError make_text(ApfsErrorKind kind, std::string text) {
  ApfsError error = make(kind);
  error.text = std::move(text);
  return error;
}

}  // namespace

// The wrapped BlockError is kept as it is; message() and diagnostic() defer to it rather than to
// any field set here.
ApfsError::ApfsError(block::BlockError error) : kind(ApfsErrorKind::block), block_error(std::move(error)) {}

ApfsError ApfsError::io(int error_number) {
  ApfsError error = make(ApfsErrorKind::io);
  error.os_errno = error_number;
  return error;
}

// A non-empty text replaces the operating-system description of the number in both renderings,
// though os_errno is still stored.
ApfsError ApfsError::io(int error_number, std::string text) {
  ApfsError error = io(error_number);
  error.text = std::move(text);
  return error;
}

ApfsError ApfsError::invalid_structure(std::string text) {
  return make_text(ApfsErrorKind::invalid_structure, std::move(text));
}

// message() prints expected and actual as 16 hex digits, so 255 reads 0x00000000000000ff, while
// diagnostic() prints the same value as decimal 255.
ApfsError ApfsError::checksum_mismatch(std::uint64_t block, std::uint64_t expected, std::uint64_t actual) {
  ApfsError error = make(ApfsErrorKind::checksum_mismatch);
  error.block = block;
  error.expected = expected;
  error.actual = actual;
  return error;
}

// message() shows `xid` as an upper bound on the transaction, e.g. oid 42 at xid 7 reads "Object
// not found: OID 42 (xid <= 7)".
ApfsError ApfsError::object_not_found(std::uint64_t oid, std::uint64_t xid) {
  ApfsError error = make(ApfsErrorKind::object_not_found);
  error.oid = oid;
  error.xid = xid;
  return error;
}

ApfsError ApfsError::volume_not_found(std::string text) {
  return make_text(ApfsErrorKind::volume_not_found, std::move(text));
}
ApfsError ApfsError::path_not_found(std::string path) {
  return make_text(ApfsErrorKind::path_not_found, std::move(path));
}
ApfsError ApfsError::not_a_directory(std::string path) {
  return make_text(ApfsErrorKind::not_a_directory, std::move(path));
}
ApfsError ApfsError::not_a_file(std::string path) { return make_text(ApfsErrorKind::not_a_file, std::move(path)); }
ApfsError ApfsError::volume_locked() { return make(ApfsErrorKind::volume_locked); }
ApfsError ApfsError::decryption_failed() { return make(ApfsErrorKind::decryption_failed); }

ApfsError ApfsError::unsupported_compression(std::uint32_t type) {
  ApfsError error = make(ApfsErrorKind::unsupported_compression);
  error.compression_type = type;
  return error;
}

ApfsError ApfsError::unsafe_path(std::string path) { return make_text(ApfsErrorKind::unsafe_path, std::move(path)); }
ApfsError ApfsError::cancelled() { return make(ApfsErrorKind::cancelled); }

std::string ApfsError::message() const {
  switch (kind) {
    case ApfsErrorKind::block:
      return block_error.message();
    case ApfsErrorKind::io:
      // With no text, the number is turned into the operating system's description of it.
      return fmt::format("I/O error: {}", text.empty() ? host::os_error_text(os_errno) : text);
    case ApfsErrorKind::invalid_structure:
      return fmt::format("Invalid APFS structure: {}", text);
    case ApfsErrorKind::checksum_mismatch:
      return fmt::format("Fletcher-64 checksum mismatch at block {}: expected 0x{:016x}, got 0x{:016x}", block,
                         expected, actual);
    case ApfsErrorKind::object_not_found:
      return fmt::format("Object not found: OID {} (xid <= {})", oid, xid);
    case ApfsErrorKind::volume_not_found:
      return fmt::format("Volume not found: {}", text);
    case ApfsErrorKind::path_not_found:
      return fmt::format("Path not found in APFS volume: {}", text);
    case ApfsErrorKind::not_a_directory:
      return fmt::format("Not a directory: {}", text);
    case ApfsErrorKind::not_a_file:
      return fmt::format("Not a regular file: {}", text);
    case ApfsErrorKind::volume_locked:
      return "Volume is encrypted and locked. Unlock with a valid passphrase first.";
    case ApfsErrorKind::decryption_failed:
      return "Incorrect passphrase or unsupported APFS keybag encryption method.";
    case ApfsErrorKind::unsupported_compression:
      return fmt::format("Unsupported APFS compression type: {}", compression_type);
    case ApfsErrorKind::unsafe_path:
      return fmt::format("Unsafe output path rejected (path traversal protection): {}", text);
    case ApfsErrorKind::cancelled:
      return "Operation cancelled by user";
  }
  // Reached only when `kind` holds a value that is none of the enumerators, since every case
  // returns.
  return "unknown APFS error";
}

// The kind in CamelCase, its text fields formatted with {:?}, which writes them quoted and
// escaped, so path_not_found("/a b") gives PathNotFound("/a b").
std::string ApfsError::diagnostic() const {
  switch (kind) {
    case ApfsErrorKind::block:
      return fmt::format("Block({})", block_error.diagnostic());
    case ApfsErrorKind::io:
      return fmt::format("Io({})", text.empty() ? host::os_error_text(os_errno) : text);
    case ApfsErrorKind::invalid_structure:
      return fmt::format("InvalidStructure({:?})", text);
    case ApfsErrorKind::checksum_mismatch:
      // Doubled braces print literal ones: ChecksumMismatch { block: 5, expected: 255, actual: 0
      // }.
      return fmt::format("ChecksumMismatch {{ block: {}, expected: {}, actual: {} }}", block, expected, actual);
    case ApfsErrorKind::object_not_found:
      return fmt::format("ObjectNotFound {{ oid: {}, xid: {} }}", oid, xid);
    case ApfsErrorKind::volume_not_found:
      return fmt::format("VolumeNotFound({:?})", text);
    case ApfsErrorKind::path_not_found:
      return fmt::format("PathNotFound({:?})", text);
    case ApfsErrorKind::not_a_directory:
      return fmt::format("NotADirectory({:?})", text);
    case ApfsErrorKind::not_a_file:
      return fmt::format("NotAFile({:?})", text);
    case ApfsErrorKind::volume_locked:
      return "VolumeLocked";
    case ApfsErrorKind::decryption_failed:
      return "DecryptionFailed";
    case ApfsErrorKind::unsupported_compression:
      return fmt::format("UnsupportedCompression({})", compression_type);
    case ApfsErrorKind::unsafe_path:
      return fmt::format("UnsafePath({:?})", text);
    case ApfsErrorKind::cancelled:
      return "Cancelled";
  }
  // As in message(), only a value outside the enumerators gets here.
  return "Unknown";
}

}  // namespace vandrel::core
