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
//   old-checkpoint       an older superblock copy than the newest fails its
//                        checksum (block 0 when the ring holds one checkpoint)
//   newest-omap          the newest checkpoint names an object map of its own
//                        that fails its checksum; the older ones stay intact
//   omap-node            the container object map's root node fails its checksum
//   volume-omap-node     volume 0's object map root node fails its checksum
//   fs-leaf              the last leaf of volume 0's file-system tree fails
//                        its checksum
//   volume-superblock    volume 0's superblock fails its checksum
//   foreign-node         volume 0's object map sends the leaf that holds the
//                        first file extent to a node of another tree (the
//                        object map's own root), whose checksum is sound
//   bad-key-offset       the middle entry of volume 0's first leaf of three or
//                        more entries takes the first entry's key offset
//   moved-extent         a file's data extent is keyed to the next object id,
//                        as a record of type 0 when that id follows at once,
//                        so the leaf stays in order
//   xattr-short-record   the first attribute record of volume 0's tree keeps
//                        2 bytes of its value, too short to parse
//   size-past-alloc      the first file with data claims one byte more than
//                        is allocated to it
//   xfield-type          that file's data-stream extra field has bit 0 of its
//                        type flipped (8 becomes the reserved 9)
//   decmpfs-name         the first "com.apple.decmpfs" attribute has bit 0 of
//                        its name's last letter flipped
//   fext-foreign-node    the root of volume 0's sealed file-extent tree is
//                        overwritten by the root node of the volume object map
// The checksum kinds leave their block unsealed (its stored checksum is
// flipped); every other damaged block is resealed, so readers meet the damage
// itself rather than a checksum failure.
[[nodiscard]] std::expected<void, std::string> mutate_image(const std::string& kind, const std::string& in,
                                                            const std::string& out);

}  // namespace vandrel::fixture
