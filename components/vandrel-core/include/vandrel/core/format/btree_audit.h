#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/btree_node.h"

namespace vandrel::core {

// What a checking walk over B-trees found. It never fails as a whole: every
// problem is a count and, within the caps, a message. Several walks may add
// to one audit in turn (a volume's file-system tree, then its sealed
// file-extent tree).
struct BTreeAudit {
  std::uint64_t checked = 0;        // nodes it tried to load
  std::uint64_t failed = 0;         // every failure, messages capped or not
  std::uint64_t load_failures = 0;  // nodes that did not load, among `failed`
  std::vector<std::string> messages;
};

// Caps on an audit's messages, each against the length of the whole list: the
// messages of nodes that did not load, and all the others (depth and loop
// limits, entries that do not read, what a leaf check adds).
struct AuditLimits {
  std::size_t load_messages = 0;
  std::size_t other_messages = 0;
};

// Adds `message` while the audit holds fewer than `limit` messages.
using AuditMessage = std::function<void(std::string message, std::size_t limit)>;
// Looks at one leaf that loaded; `info` is the tree information of the root.
using AuditLeaf = std::function<void(const BTreeNode& leaf, const BTreeInfo& info, const AuditMessage& add)>;

// Loads every node below `root` with `load`, depth first in key order, and
// adds what it finds to `audit`; `visit_leaf` (may be empty) sees each leaf.
// The root's tree information reads the index entries. Each node is loaded at
// most once: a child reached a second time (a loop or a shared subtree), one
// past the depth cap or past the node budget is counted as a failure and
// named once, so damaged trees end quickly.
void audit_btree(std::uint64_t root, const NodeLoader& load, const AuditLimits& limits, const AuditLeaf& visit_leaf,
                 BTreeAudit& audit);

}  // namespace vandrel::core
