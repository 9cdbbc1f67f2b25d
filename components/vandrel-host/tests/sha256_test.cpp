/*
 * Checks Sha256Stream against known SHA-256 digests, feeding each input in different cuttings,
 * including no pieces and an empty piece, so the digest must not depend on the boundaries.
 */
#include "vandrel/host/sha256.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vandrel::host {
namespace {

// Views the text's characters as bytes without copying, so the text must outlive the result.
Bytes bytes_of(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

TEST(Sha256Stream, DigestDoesNotDependOnHowTheInputIsCut) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::string_view digest;
  };
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    auto stream = Sha256Stream::start();
    ASSERT_TRUE(stream) << stream.error();
    // Splitting "abc" as "a", "" and "bc" must give the same digest as hashing it whole.
    for (const std::string_view piece : c.pieces) stream->update(bytes_of(piece));
    EXPECT_EQ(stream->finish(), c.digest);
  }
}

}  // namespace
}  // namespace vandrel::host
