/*
 * Walks a B-tree depth first from a root object id, loading each node through `load`, counting
 * checked, failed and unloadable nodes in `audit`, and handing each leaf to `visit_leaf`. The tree
 * info comes from the first node loaded. Index entries are decoded with it, and their child ids
 * are pushed on an explicit stack, so kMaxTreeDepth and kMaxWalkNodes bound both the depth and the
 * number of nodes.
 */
#include "vandrel/core/format/btree_audit.h"

#include <optional>
#include <unordered_set>

#include "vandrel/host/bytes.h"

namespace vandrel::core {

void audit_btree(std::uint64_t root, const NodeLoader& load, const AuditLimits& limits, const AuditLeaf& visit_leaf,
                 BTreeAudit& audit) {
  struct Pending {
    std::uint64_t oid;
    std::uint32_t depth;
  };
  std::vector<Pending> stack{{root, 0}};
  // Every id is queued once, so a crafted DAG costs one load per distinct
  // node and the stack never outgrows the queued set.
  std::unordered_set<std::uint64_t> queued{root};
  std::unordered_set<std::uint64_t> reported;
  std::optional<BTreeInfo> info;
  bool first = true;
  // Messages past a category's limit are dropped, though the counters still rise.
  const AuditMessage add = [&audit](std::string message, std::size_t limit) {
    if (audit.messages.size() < limit) audit.messages.push_back(std::move(message));
  };
  // Every hit counts as a failure, but each id is reported only once.
  const auto limit_reached = [&](std::uint64_t oid) {
    ++audit.failed;
    if (reported.insert(oid).second) add(fmt::format("B-tree cycle/depth limit at OID {}", oid), limits.other_messages);
  };
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    if (pending.depth > kMaxTreeDepth) {
      limit_reached(pending.oid);
      continue;
    }
    ++audit.checked;
    auto node = load(pending.oid);
    // Only the root's info is kept; if the root fails to load, no leaf is visited and no index
    // node is descended.
    if (first) {
      first = false;
      if (node) info = node->info();
    }
    if (!node) {
      ++audit.failed;
      ++audit.load_failures;
      add(fmt::format("OID {}: {}", pending.oid, node.error().message()), limits.load_messages);
      continue;
    }
    if (node->is_leaf()) {
      if (info && visit_leaf) visit_leaf(*node, *info, add);
      continue;
    }
    if (node->key_count() == 0 || !info) continue;
    // Entries are pushed from the last one down, so their children pop off the stack in key order.
    for (std::uint32_t index = node->key_count(); index-- > 0;) {
      auto entry = node->entry(index, *info);
      if (!entry) {
        ++audit.failed;
        add(fmt::format("Corrupt entry in node OID {}: {}", pending.oid, entry.error().message()),
            limits.other_messages);
        continue;
      }
      if (entry->value.size() < 8) {
        ++audit.failed;
        add(fmt::format("Truncated index pointer in node OID {}", pending.oid), limits.other_messages);
        continue;
      }
      const std::uint64_t child = host::load_le<std::uint64_t>(entry->value, 0);
      if (queued.size() >= kMaxWalkNodes || !queued.insert(child).second) {
        limit_reached(child);
        continue;
      }
      stack.push_back({child, pending.depth + 1});
    }
  }
}

}  // namespace vandrel::core
