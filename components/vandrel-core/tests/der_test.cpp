// The bounded DER reader and the two wrapped-key blobs built on it.
#include "vandrel/core/crypto/der.h"

#include <gtest/gtest.h>

#include "crypto_vectors.h"

namespace vandrel::core {
namespace {

using Buffer = std::vector<std::byte>;
using test::concat;
using test::tlv;

Buffer filled(std::size_t n, std::uint8_t value) { return Buffer(n, std::byte{value}); }

Buffer from_bytes(std::initializer_list<int> values) {
  Buffer out;
  for (const int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A key-encryption blob as keybags hold one: a sequence holding a
// context-specific constructed item with the fields.
Buffer kek_blob(const Buffer& wrapped, const Buffer& iterations, const Buffer& salt) {
  // Inside the 0xa3 item, 0x81 holds 16 bytes of 0x11, which parse_vek_der returns as the uuid.
  // 0x83 holds the wrapped key, 0x84 the iteration count and 0x85 the salt.
  return tlv(0x30, concat({tlv(0x80, {std::byte{0}}), tlv(0xa3, concat({tlv(0x81, filled(16, 0x11)), tlv(0x83, wrapped),
                                                                        tlv(0x84, iterations), tlv(0x85, salt)}))}));
}

// Tags in the order parse_der_tlv_bounded returned the items.
std::vector<std::uint8_t> tags(const std::vector<DerItem>& items) {
  std::vector<std::uint8_t> out;
  for (const DerItem& item : items) out.push_back(item.tag);
  return out;
}

TEST(ParseDer, FlattensConstructedItemsAndStopsAtDamage) {
  const Buffer good = concat({tlv(0x80, filled(3, 1)),
                              tlv(0x30, concat({tlv(0x81, filled(2, 2)), tlv(0x82, filled(200, 3))})), tlv(0x83, {})});
  struct Case {
    const char* name;
    Buffer bytes;
    std::vector<std::uint8_t> tags;
  };
  // The 0x30 container itself is absent from the result; its children 0x81 and 0x82 take its
  // place. Each damaged row keeps the item parsed before the damage and drops everything from the
  // damaged item on.
  const Case cases[] = {
      {"nested, a long form length and an empty value", good, {0x80, 0x81, 0x82, 0x83}},
      {"five length bytes", concat({tlv(0x80, filled(1, 1)), from_bytes({0x81, 0x85, 0, 0, 0, 0, 1, 9})}), {0x80}},
      {"indefinite length 0x80", concat({tlv(0x80, filled(1, 1)), from_bytes({0x81, 0x80, 0, 0})}), {0x80}},
      {"value past the end", concat({tlv(0x80, filled(1, 1)), from_bytes({0x81, 0x05, 1, 2})}), {0x80}},
      {"length bytes past the end", concat({tlv(0x80, filled(1, 1)), from_bytes({0x81, 0x82, 1})}), {0x80}},
      {"a single byte", from_bytes({0x80}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tags(parse_der_tlv_bounded(c.bytes)), c.tags);
  }
  const auto items = parse_der_tlv_bounded(good);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2].value.size(), 200u);
  EXPECT_EQ(items[2].value.data(), good.data() + 17);  // points into the input
}

TEST(ParseDer, DepthAndItemLimits) {
  // Fifteen 0x30 wrappers around one octet string still yield that string, but sixteen yield
  // nothing at all.
  for (const auto& [levels, expected] : {std::pair{15, 1u}, std::pair{16, 0u}}) {
    SCOPED_TRACE(levels);
    Buffer bytes = tlv(0x04, filled(4, 9));
    for (int i = 0; i < levels; ++i) bytes = tlv(0x30, bytes);
    EXPECT_EQ(parse_der_tlv_bounded(bytes).size(), expected);
  }
  // 200 primitive items: a level reads 128.
  Buffer flat;
  for (int i = 0; i < 200; ++i) flat = concat({flat, tlv(0x04, {std::byte(i)})});
  EXPECT_EQ(parse_der_tlv_bounded(flat).size(), 128u);
  // 100 items, then a constructed one with 100 children: the children all
  // come in, and the level stops past its limit.
  Buffer children;
  for (int i = 0; i < 100; ++i) children = concat({children, tlv(0x04, {std::byte(i)})});
  Buffer mixed;
  for (int i = 0; i < 100; ++i) mixed = concat({mixed, tlv(0x04, {std::byte(i)})});
  mixed = concat({mixed, tlv(0x30, children), tlv(0x05, {})});
  // 100 primitive items plus the 100 children give 200, past the 128 of a flat level. The 0x05
  // after them is dropped.
  EXPECT_EQ(parse_der_tlv_bounded(mixed).size(), 200u);
}

TEST(ParseKekAndVek, UsableBlobsOnly) {
  const Buffer wrapped = filled(40, 0xaa);
  const Buffer salt = filled(16, 0x55);
  struct Case {
    const char* name;
    Buffer blob;
    std::optional<std::uint32_t> iterations;
  };
  // The count is big-endian, so 01 86 a0 is 100000. Of six bytes only the last four count: 00 00
  // 10 00 = 4096. A zero or empty count, an empty or missing salt, or a 23-byte wrapped key gives
  // no KEK.
  const Case cases[] = {
      {"usable", kek_blob(wrapped, from_bytes({0x01, 0x86, 0xa0}), salt), 100000},
      {"count of six bytes keeps the last four", kek_blob(wrapped, from_bytes({9, 9, 0, 0, 0x10, 0}), salt), 4096},
      {"zero count", kek_blob(wrapped, from_bytes({0, 0}), salt), std::nullopt},
      {"empty count", kek_blob(wrapped, {}, salt), std::nullopt},
      {"empty salt", kek_blob(wrapped, from_bytes({1}), {}), std::nullopt},
      {"wrapped key of 23 bytes", kek_blob(filled(23, 1), from_bytes({1}), salt), std::nullopt},
      {"no salt", tlv(0x30, concat({tlv(0x83, wrapped), tlv(0x84, from_bytes({1}))})), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kek = parse_kek_der(c.blob);
    ASSERT_EQ(kek.has_value(), c.iterations.has_value());
    if (!kek) continue;
    EXPECT_EQ(kek->iterations, *c.iterations);
    EXPECT_EQ(Buffer(kek->wrapped.begin(), kek->wrapped.end()), wrapped);
    EXPECT_EQ(Buffer(kek->salt.begin(), kek->salt.end()), salt);
  }

  // A VEK needs no count or salt: the same blob with both empty still parses, and its uuid comes
  // from the 16-byte 0x81 item.
  const Buffer vek_blob = kek_blob(wrapped, {}, {});
  const auto vek = parse_vek_der(vek_blob);
  ASSERT_TRUE(vek);
  EXPECT_EQ(vek->wrapped.size(), 40u);
  ASSERT_TRUE(vek->uuid);
  EXPECT_EQ(Buffer(vek->uuid->begin(), vek->uuid->end()), filled(16, 0x11));
  // Neither a lone 16-byte 0x83 item nor a lone 40-byte 0x84 item is enough for a VEK.
  EXPECT_FALSE(parse_vek_der(tlv(0x30, tlv(0x83, filled(16, 1)))));
  EXPECT_FALSE(parse_vek_der(tlv(0x30, tlv(0x84, filled(40, 1)))));
}

}  // namespace
}  // namespace vandrel::core
