#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "vandrel/core/format/btree_node.h"
#include "vandrel/core/base/error.h"
#include "vandrel/host/try.h"

namespace vandrel::core {

// The deepest a tree may be: a root and 31 levels below it.
inline constexpr std::uint32_t kMaxTreeDepth = 32;
// Nodes one walk may load. Far beyond any real directory or file (a million
// 4 KiB leaves), and it bounds the work a crafted tree can ask for even
// before the visited set catches it.
inline constexpr std::uint64_t kMaxWalkNodes = std::uint64_t{1} << 20;

// Record types of file-system tree keys (top 4 bits of the first key word).
enum class RecordType : std::uint8_t {
  // Keys of a sealed volume's file-extent tree begin with a bare private id:
  // their top four bits, read as a type, are 0.
  sealed_file_extent = 0,
  snapshot_metadata = 1,
  inode = 3,
  xattr = 4,
  file_extent = 8,
  dir_record = 9,
};

inline constexpr std::uint64_t kObjectIdMask = 0x0fffffffffffffff;
inline constexpr unsigned kRecordTypeShift = 60;

// A copy of one record's key and value bytes.
struct RawRecord {
  host::Buffer key;
  host::Buffer value;
};

// Gives the node of a child's virtual object id (for file-system trees: the
// volume object map, the block read, checksum and decryption).
using NodeLoader = std::function<ApfsResult<BTreeNode>(std::uint64_t oid)>;

// A set of 64-bit ids that keeps its first few members inline: most walks
// load a handful of nodes, and this keeps them free of allocations.
class VisitedSet {
 public:
  // True when `id` was not in the set yet.
  bool insert(std::uint64_t id);

 private:
  static constexpr std::size_t kInline = 16;
  std::array<std::uint64_t, kInline> inline_{};
  std::size_t inline_count_ = 0;
  std::unordered_set<std::uint64_t> overflow_;
};

// What one walk has seen: every node it loaded, by object id and by the block
// it was read from, and how many. A node reached twice means a loop or a
// shared subtree, neither of which a sound tree has (several virtual ids that
// a damaged object map sends to one block count as one node); the budget caps
// a walk over a huge but acyclic tree.
struct WalkState {
  VisitedSet visited;
  VisitedSet visited_blocks;
  std::uint64_t loads = 0;
  std::uint64_t budget = kMaxWalkNodes;
  // Where a walk that can judge partial results notes that a leaf's keys are
  // out of order where records it wants may lie; when null, that is an error.
  std::optional<ApfsError>* doubt = nullptr;
};

// Where a key stands against the records a walk wants. Trees are sorted, so
// the keys a range calls a match sit side by side.
enum class KeyOrder : std::uint8_t { before, match, after };
using KeyRange = std::function<KeyOrder(host::Bytes key)>;

// Where a file-system tree key stands against the records of one object id
// and type; keys too short to carry an id sort first.
[[nodiscard]] KeyOrder order_of(host::Bytes key, std::uint64_t oid, RecordType type);

// Every record whose key `range` calls a match, in key order, visiting only
// the nodes whose keys can hold one: a seek rather than a scan of a whole
// object's records. Carries the same checks and budget as scan_records.
[[nodiscard]] ApfsResult<std::vector<RawRecord>> scan_key_range(const BTreeNode& root, const NodeLoader& loader,
                                                                const KeyRange& range);

// Appends every record of object id `oid` and type `type` below `node`, in key
// order, to `out`. `info` is the tree information of the tree's root, `depth`
// the node's depth (0 for the root). The first error ends the walk.
[[nodiscard]] ApfsResult<void> scan_node(const BTreeNode& node, const BTreeInfo& info, const NodeLoader& loader,
                                         std::uint64_t oid, RecordType type, std::vector<RawRecord>& out,
                                         WalkState& state, std::uint32_t depth);

// Receives the records of a walk as views into the node that holds them,
// valid only during the call; an error it returns ends the walk.
using RecordVisitor = std::function<ApfsResult<void>(host::Bytes key, host::Bytes value)>;

// scan_records without the copies: each record of `oid` and `type` goes to
// `visit`, in key order, as it is found.
[[nodiscard]] ApfsResult<void> visit_records(const BTreeNode& root, const NodeLoader& loader, std::uint64_t oid,
                                             RecordType type, const RecordVisitor& visit);

// When `leaf` holds keys strictly before and strictly after the target, every
// record of the target lies inside it: those records (perhaps none) go to
// `visit`. Nothing when the leaf does not bracket the target, or is not a leaf.
[[nodiscard]] std::optional<ApfsResult<void>> visit_bracketing_leaf(const BTreeNode& leaf, const BTreeInfo& info,
                                                                    std::uint64_t oid, RecordType type,
                                                                    const RecordVisitor& visit);

// A walk forward along one leaf whose keys are all in order, for records
// asked for in ascending key order (the inodes of a folder's children, say):
// each is found by stepping on from where the one before was found, not by a
// search of the whole leaf. It answers what visit_bracketing_leaf would.
class LeafCursor {
 public:
  // Nothing unless `leaf` is a leaf of at least two entries with no key out
  // of order, whose first and last entries read.
  [[nodiscard]] static std::optional<LeafCursor> over(BTreeNode leaf, BTreeInfo info);

  // The value of the first record of `oid` and `type` when the leaf holds
  // keys strictly before and strictly after it and the record is there;
  // nothing otherwise, or when an entry on the way does not read. The view
  // lives as long as the cursor. A target before the one asked last starts
  // again from the leaf's first entry.
  [[nodiscard]] std::optional<host::Bytes> find(std::uint64_t oid, RecordType type);

  [[nodiscard]] const BTreeNode& leaf() const { return leaf_; }
  [[nodiscard]] const BTreeInfo& info() const { return info_; }

 private:
  LeafCursor(BTreeNode leaf, BTreeInfo info, host::Bytes first, host::Bytes last)
      : leaf_(std::move(leaf)), info_(info), first_(first), last_(last) {}

  BTreeNode leaf_;
  BTreeInfo info_;
  host::Bytes first_;
  host::Bytes last_;
  std::uint32_t position_ = 0;
};

// The child of index node `index` whose keys begin strictly before the
// records of `oid` and `type`: the one whose leaf holds them when they do
// not begin a leaf of their own. Nothing for a leaf, an index node with keys
// out of order, a target before every key, or an entry that does not read.
[[nodiscard]] std::optional<std::uint64_t> child_before(const BTreeNode& index, const BTreeInfo& info,
                                                        std::uint64_t oid, RecordType type);

// The walk from a root node: checks that it carries the tree information and
// starts a fresh WalkState that already counts the root.
[[nodiscard]] ApfsResult<std::vector<RawRecord>> scan_records(const BTreeNode& root, const NodeLoader& loader,
                                                              std::uint64_t oid, RecordType type);

// The records of `oid` and `type` that trusted keys hold, and, when a leaf on
// the way has keys out of order where more of them may lie, the error that
// says so. For a caller that can tell from the records it has whether any is
// missing; every other walk fails at such a leaf.
struct RecordsInDoubt {
  std::vector<RawRecord> records;
  std::optional<ApfsError> doubt;
};
[[nodiscard]] ApfsResult<RecordsInDoubt> scan_records_in_doubt(const BTreeNode& root, const NodeLoader& loader,
                                                               std::uint64_t oid, RecordType type);

}  // namespace vandrel::core
