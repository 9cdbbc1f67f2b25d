#pragma once

#include <expected>
#include <string>

namespace vandrel::fixture {

// Copies the raw container IN to OUT with one kind of damage:
//   checkpoint-checksum  the newest checkpoint's superblock in the ring fails
//                        its checksum and block 0 holds the one before
//   block-size           block 0 records a block size of 6000
//   btree-cycle          an index node of volume 0's file-system tree points
//                        back at the root
//   shared-subtree       along the first path of that tree every index entry
//                        points at the same child, so one subtree is reached
//                        through many paths, many levels deep
//   address-past-end     the first data extent of volume 0 points past the end
//   truncated            the image is cut to 60% of its length
//   huge-count           the root node of volume 0's file-system tree claims
//                        0xFFFFFFFF entries
//   huge-size            the first file with data claims a size of 2^62 bytes
//   no-snapshot-tree     volume 0's superblock names no snapshot metadata tree
//   snapshot-child-checksum  a child of the snapshot tree's root fails its checksum
//   snapshot-tree-cycle  the snapshot tree root's last child is the root itself
//   snapshot-equal-xids  the second snapshot record takes the first one's transaction
//   snapshot-short-record    the second snapshot record's value is 40 bytes long
//   snapshot-sblock-zero, snapshot-sblock-free, snapshot-sblock-foreign
//                        every snapshot record's superblock address becomes 0, a
//                        free (zero) block, or volume 1's live superblock
// Every damaged block but the checksum one is resealed, so readers meet the
// damage itself rather than a checksum failure.
[[nodiscard]] std::expected<void, std::string> mutate_image(const std::string& kind, const std::string& in,
                                                            const std::string& out);

}  // namespace vandrel::fixture
