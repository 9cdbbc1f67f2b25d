#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vandrel::core {

// The order in which to read the inodes of a folder's children: by id, where
// they sit side by side in the tree, rather than in the records' hashed
// order, so most are found in the leaf the previous read ended in.
template <typename Item, typename IdOf>
[[nodiscard]] std::vector<std::size_t> inode_read_order(const std::vector<Item>& items, const IdOf& id_of) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return id_of(items[a]) < id_of(items[b]); });
  return order;
}

}  // namespace vandrel::core
