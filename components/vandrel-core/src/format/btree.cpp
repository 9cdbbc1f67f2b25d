#include "vandrel/core/format/btree.h"

#include <algorithm>

#include "vandrel/host/try.h"

namespace vandrel::core {

KeyOrder order_of(host::Bytes key, std::uint64_t oid, RecordType type) {
  if (key.size() < 8) return KeyOrder::before;
  const std::uint64_t word = host::load_le<std::uint64_t>(key, 0);
  const std::uint64_t key_oid = word & kObjectIdMask;
  const auto key_type = static_cast<std::uint8_t>(word >> kRecordTypeShift);
  const auto target_type = std::to_underlying(type);
  if (key_oid < oid || (key_oid == oid && key_type < target_type)) return KeyOrder::before;
  if (key_oid == oid && key_type == target_type) return KeyOrder::match;
  return KeyOrder::after;
}

namespace {

using Order = KeyOrder;

// The range of every record of one object and type.
auto records_of(std::uint64_t oid, RecordType type) {
  return [oid, type](host::Bytes key) { return order_of(key, oid, type); };
}

// Index of the first entry that is not before the target, or the entry
// count; an unreadable entry met by the search is an error.
template <typename Range>
ApfsResult<std::uint32_t> first_not_before(const BTreeNode& node, const BTreeInfo& info, const Range& range) {
  std::uint32_t low = 0;
  std::uint32_t high = node.key_count();
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const BTreeEntry entry = VANDREL_TRY(node.entry(middle, info));
    if (range(entry.key) == Order::before) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// A sink that keeps a copy of every record it is handed.
struct CopySink {
  std::vector<RawRecord>& out;
  ApfsResult<void> operator()(host::Bytes key, host::Bytes value) const {
    out.push_back(RawRecord{.key = host::Buffer(key.begin(), key.end()),
                            .value = host::Buffer(value.begin(), value.end())});
    return {};
  }
};

template <typename Range, typename Sink>
ApfsResult<void> scan_leaf(const BTreeNode& node, const BTreeInfo& info, const Range& range, const Sink& sink) {
  const std::uint32_t start = VANDREL_TRY(first_not_before(node, info, range));
  for (std::uint32_t index = start; index < node.key_count(); ++index) {
    const BTreeEntry entry = VANDREL_TRY(node.entry(index, info));
    const Order order = range(entry.key);
    if (order == Order::before) continue;
    if (order == Order::after) break;
    VANDREL_TRY_VOID(sink(entry.key, entry.value));
  }
  return {};
}

template <typename Range, typename Sink>
ApfsResult<void> scan_range_node(const BTreeNode& node, const BTreeInfo& info, const NodeLoader& loader,
                                 const Range& range, const Sink& sink, WalkState& state, std::uint32_t depth) {
  if (depth > kMaxTreeDepth) return corrupt("B-tree depth exceeded safety limit (32)");
  if (node.key_count() == 0) return {};
  if (node.is_leaf()) return scan_leaf(node, info, range, sink);

  // Start at the last entry before the target: its child may hold the first
  // matching records.
  const std::uint32_t first = VANDREL_TRY(first_not_before(node, info, range));
  const std::uint32_t start = first == 0 ? 0 : first - 1;
  for (std::uint32_t index = start; index < node.key_count(); ++index) {
    const BTreeEntry entry = VANDREL_TRY(node.entry(index, info));
    if (range(entry.key) == Order::after) break;
    if (entry.value.size() < 8) return corrupt("B-tree index value shorter than 8 bytes");
    const std::uint64_t child_oid = host::load_le<std::uint64_t>(entry.value, 0);
    if (!state.visited.insert(child_oid))
      return corrupt("B-tree node {:#x} is reached twice (loop or shared subtree)", child_oid);
    if (++state.loads > state.budget)
      return corrupt("B-tree walk exceeded its budget of {} nodes", state.budget);
    const BTreeNode child = VANDREL_TRY(loader(child_oid));
    if (!state.visited_blocks.insert(child.address()))
      return corrupt("B-tree block {:#x} is reached twice (loop or shared subtree)", child.address());
    VANDREL_TRY_VOID(scan_range_node(child, info, loader, range, sink, state, depth + 1));
  }
  return {};
}

template <typename Range, typename Sink>
ApfsResult<void> visit_range_from_root(const BTreeNode& root, const NodeLoader& loader, const Range& range,
                                       const Sink& sink) {
  if (!root.info()) return corrupt("B-tree root missing btree_info_t");
  WalkState state;
  state.visited.insert(root.header().oid);
  state.visited_blocks.insert(root.address());
  state.loads = 1;
  return scan_range_node(root, *root.info(), loader, range, sink, state, 0);
}

template <typename Range>
ApfsResult<std::vector<RawRecord>> scan_range_from_root(const BTreeNode& root, const NodeLoader& loader,
                                                        const Range& range) {
  std::vector<RawRecord> out;
  VANDREL_TRY_VOID(visit_range_from_root(root, loader, range, CopySink{out}));
  return out;
}

}  // namespace

bool VisitedSet::insert(std::uint64_t id) {
  const auto end = inline_.begin() + static_cast<std::ptrdiff_t>(inline_count_);
  if (std::find(inline_.begin(), end, id) != end) return false;
  if (overflow_.contains(id)) return false;
  if (inline_count_ < kInline) {
    inline_[inline_count_++] = id;
    return true;
  }
  return overflow_.insert(id).second;
}

ApfsResult<void> scan_node(const BTreeNode& node, const BTreeInfo& info, const NodeLoader& loader, std::uint64_t oid,
                           RecordType type, std::vector<RawRecord>& out, WalkState& state, std::uint32_t depth) {
  return scan_range_node(node, info, loader, records_of(oid, type), CopySink{out}, state, depth);
}

std::optional<ApfsResult<void>> visit_bracketing_leaf(const BTreeNode& leaf, const BTreeInfo& info,
                                                      std::uint64_t oid, RecordType type,
                                                      const RecordVisitor& visit) {
  if (!leaf.is_leaf() || leaf.key_count() < 2) return std::nullopt;
  const auto first = leaf.entry(0, info);
  const auto last = leaf.entry(leaf.key_count() - 1, info);
  if (!first || !last || order_of(first->key, oid, type) != Order::before ||
      order_of(last->key, oid, type) != Order::after)
    return std::nullopt;
  return scan_leaf(leaf, info, records_of(oid, type), visit);
}

ApfsResult<void> visit_records(const BTreeNode& root, const NodeLoader& loader, std::uint64_t oid, RecordType type,
                               const RecordVisitor& visit) {
  return visit_range_from_root(root, loader, records_of(oid, type), visit);
}

ApfsResult<std::vector<RawRecord>> scan_records(const BTreeNode& root, const NodeLoader& loader, std::uint64_t oid,
                                                RecordType type) {
  return scan_range_from_root(root, loader, records_of(oid, type));
}

ApfsResult<std::vector<RawRecord>> scan_key_range(const BTreeNode& root, const NodeLoader& loader,
                                                  const KeyRange& range) {
  return scan_range_from_root(root, loader, range);
}

}  // namespace vandrel::core
