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

// The record that ties a file to its data stream; its key is the object id alone.
constexpr std::uint8_t kDstreamIdType = 6;

// The range of every record of one object and type.
auto records_of(std::uint64_t oid, RecordType type) {
  return [oid, type](host::Bytes key) { return order_of(key, oid, type); };
}

// Index of the first entry that is not before the target, or the entry
// count; an unreadable entry met by the search is an error. An entry of an
// untrusted run answers as the trusted entry after the run does (or as not
// before, at the end), which keeps the answers of the search in order.
template <typename Range>
ApfsResult<std::uint32_t> first_not_before(const BTreeNode& node, const BTreeInfo& info, const Range& range) {
  std::uint32_t low = 0;
  std::uint32_t high = node.key_count();
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    std::uint32_t probe = middle;
    if (const UntrustedRun* run = node.untrusted_run_of(middle)) probe = run->last + 1;
    bool before = false;
    if (probe < node.key_count()) {
      const BTreeEntry entry = VANDREL_TRY(node.entry(probe, info));
      before = range(entry.key) == Order::before;
    }
    if (before) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// A key that is its record's whole key: records of these types have no part
// past the object id and type, so such a key is the only one of its kind.
bool is_whole_key(host::Bytes key) {
  if (key.size() != 8) return false;
  const auto type = static_cast<std::uint8_t>(host::load_le<std::uint64_t>(key, 0) >> kRecordTypeShift);
  return type == std::to_underlying(RecordType::inode) || type == kDstreamIdType;
}

// Whether the records a range wants may lie among the entries of `run`: they
// can unless the range ends at or before the trusted key in front of the run,
// or starts at or after the one behind it.
template <typename Range>
ApfsResult<bool> may_lie_in(const BTreeNode& node, const BTreeInfo& info, const UntrustedRun& run, const Range& range) {
  if (run.first > 0) {
    const BTreeEntry below = VANDREL_TRY(node.entry(run.first - 1, info));
    const Order order = range(below.key);
    if (order == Order::after || (order == Order::match && is_whole_key(below.key))) return false;
  }
  if (run.last + 1 < node.key_count()) {
    const BTreeEntry above = VANDREL_TRY(node.entry(run.last + 1, info));
    const Order order = range(above.key);
    if (order == Order::before || (order == Order::match && is_whole_key(above.key))) return false;
  }
  return true;
}

// An error when the records a range wants may lie where the leaf's keys are
// out of order: a search there could miss them, or take a wrong record.
// With `doubt`, the walk goes on over the trusted entries and the error is
// noted there instead (the first one only).
template <typename Range>
ApfsResult<void> check_trusted_range(const BTreeNode& node, const BTreeInfo& info, const Range& range,
                                     std::optional<ApfsError>* doubt) {
  for (const UntrustedRun& run : node.untrusted_runs()) {
    if (!VANDREL_TRY(may_lie_in(node, info, run, range))) continue;
    auto error = corrupt("{}, where the records sought may lie", describe_untrusted_run(node, run));
    if (!doubt) return error;
    if (!*doubt) *doubt = std::move(error).error();
  }
  return {};
}

// A sink that keeps a copy of every record it is handed.
struct CopySink {
  std::vector<RawRecord>& out;
  ApfsResult<void> operator()(host::Bytes key, host::Bytes value) const {
    out.push_back(
        RawRecord{.key = host::Buffer(key.begin(), key.end()), .value = host::Buffer(value.begin(), value.end())});
    return {};
  }
};

template <typename Range, typename Sink>
ApfsResult<void> scan_leaf(const BTreeNode& node, const BTreeInfo& info, const Range& range, const Sink& sink,
                           std::optional<ApfsError>* doubt = nullptr) {
  VANDREL_TRY_VOID(check_trusted_range(node, info, range, doubt));
  const std::uint32_t start = VANDREL_TRY(first_not_before(node, info, range));
  for (std::uint32_t index = start; index < node.key_count(); ++index) {
    // The trusted entries ascend on either side of an untrusted run.
    if (const UntrustedRun* run = node.untrusted_run_of(index)) {
      index = run->last;
      continue;
    }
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
  if (node.is_leaf()) return scan_leaf(node, info, range, sink, state.doubt);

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
    if (++state.loads > state.budget) return corrupt("B-tree walk exceeded its budget of {} nodes", state.budget);
    const BTreeNode child = VANDREL_TRY(loader(child_oid));
    if (!state.visited_blocks.insert(child.address()))
      return corrupt("B-tree block {:#x} is reached twice (loop or shared subtree)", child.address());
    VANDREL_TRY_VOID(scan_range_node(child, info, loader, range, sink, state, depth + 1));
  }
  return {};
}

template <typename Range, typename Sink>
ApfsResult<void> visit_range_from_root(const BTreeNode& root, const NodeLoader& loader, const Range& range,
                                       const Sink& sink, std::optional<ApfsError>* doubt = nullptr) {
  if (!root.info()) return corrupt("B-tree root missing btree_info_t");
  WalkState state;
  state.doubt = doubt;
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

std::optional<ApfsResult<void>> visit_bracketing_leaf(const BTreeNode& leaf, const BTreeInfo& info, std::uint64_t oid,
                                                      RecordType type, const RecordVisitor& visit) {
  if (!leaf.is_leaf() || leaf.key_count() < 2) return std::nullopt;
  // The leaf's first and last trusted keys bound what it holds.
  std::uint32_t first_index = 0;
  std::uint32_t last_index = leaf.key_count() - 1;
  if (const UntrustedRun* run = leaf.untrusted_run_of(first_index)) first_index = run->last + 1;
  if (const UntrustedRun* run = leaf.untrusted_run_of(last_index)) {
    if (run->first == 0) return std::nullopt;
    last_index = run->first - 1;
  }
  if (first_index >= last_index) return std::nullopt;
  const auto first = leaf.entry(first_index, info);
  const auto last = leaf.entry(last_index, info);
  if (!first || !last || order_of(first->key, oid, type) != Order::before ||
      order_of(last->key, oid, type) != Order::after)
    return std::nullopt;
  return scan_leaf(leaf, info, records_of(oid, type), visit);
}

std::optional<LeafCursor> LeafCursor::over(BTreeNode leaf, BTreeInfo info) {
  if (!leaf.is_leaf() || leaf.key_count() < 2 || !leaf.untrusted_runs().empty()) return std::nullopt;
  const auto first = leaf.entry(0, info);
  const auto last = leaf.entry(leaf.key_count() - 1, info);
  if (!first || !last) return std::nullopt;
  const host::Bytes first_key = first->key;
  const host::Bytes last_key = last->key;
  return LeafCursor(std::move(leaf), info, first_key, last_key);
}

std::optional<host::Bytes> LeafCursor::find(std::uint64_t oid, RecordType type) {
  if (order_of(first_, oid, type) != Order::before || order_of(last_, oid, type) != Order::after) return std::nullopt;
  // The entry at the position is the first one not before the target asked
  // last; when it is after this target, this one lies behind it.
  if (position_ > 0) {
    const auto at = leaf_.entry(position_, info_);
    if (!at || order_of(at->key, oid, type) == Order::after) position_ = 0;
  }
  for (; position_ < leaf_.key_count(); ++position_) {
    const auto entry = leaf_.entry(position_, info_);
    if (!entry) {
      position_ = 0;
      return std::nullopt;
    }
    const Order order = order_of(entry->key, oid, type);
    if (order == Order::before) continue;
    if (order == Order::match) return entry->value;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> child_before(const BTreeNode& index, const BTreeInfo& info, std::uint64_t oid,
                                          RecordType type) {
  if (index.is_leaf() || !index.untrusted_runs().empty()) return std::nullopt;
  const auto first = first_not_before(index, info, records_of(oid, type));
  if (!first || *first == 0) return std::nullopt;
  const auto entry = index.entry(*first - 1, info);
  if (!entry || entry->value.size() < 8) return std::nullopt;
  return host::load_le<std::uint64_t>(entry->value, 0);
}

ApfsResult<void> visit_records(const BTreeNode& root, const NodeLoader& loader, std::uint64_t oid, RecordType type,
                               const RecordVisitor& visit) {
  return visit_range_from_root(root, loader, records_of(oid, type), visit);
}

ApfsResult<std::vector<RawRecord>> scan_records(const BTreeNode& root, const NodeLoader& loader, std::uint64_t oid,
                                                RecordType type) {
  return scan_range_from_root(root, loader, records_of(oid, type));
}

ApfsResult<RecordsInDoubt> scan_records_in_doubt(const BTreeNode& root, const NodeLoader& loader, std::uint64_t oid,
                                                 RecordType type) {
  RecordsInDoubt out;
  VANDREL_TRY_VOID(visit_range_from_root(root, loader, records_of(oid, type), CopySink{out.records}, &out.doubt));
  return out;
}

ApfsResult<std::vector<RawRecord>> scan_key_range(const BTreeNode& root, const NodeLoader& loader,
                                                  const KeyRange& range) {
  return scan_range_from_root(root, loader, range);
}

}  // namespace vandrel::core
