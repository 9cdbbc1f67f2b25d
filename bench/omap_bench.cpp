// Object-map lookups and file-system record scans over trees of 10k, 100k and
// 200k entries built in memory: lookups per second and tree nodes loaded per
// lookup, which should grow with the tree's height (log of its size) only.
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "../components/vandrel-core/tests/node_builder.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/omap.h"
#include "vandrel/testing/span_reader.h"

namespace {

using namespace vandrel;
using core::test::Buffer;

using Entry = std::pair<Buffer, Buffer>;

// Builds a tree bottom-up from sorted entries; blocks are appended to
// `blocks` (index = block number) and the root's number is returned.
std::uint64_t build_tree(std::vector<Buffer>& blocks, const std::vector<Entry>& entries, std::size_t per_leaf,
                         std::size_t per_index, std::uint16_t layout, core::BTreeInfo info) {
  // Each pass packs one level's entries into nodes of at most per_node entries. For each node it
  // records that node's first key and block number as an entry for the level above. Example:
  // 10,000 entries at 100 per leaf make 100 leaves; their 100 parent entries fit one index node of
  // 130, so that pass is the last.
  std::vector<Entry> level_entries = entries;
  std::uint16_t level = 0;
  std::size_t per_node = per_leaf;
  for (;;) {
    std::vector<Entry> parents;
    // Decided before the pass: only when the whole level fits one node does that node get the root
    // flag and end the loop.
    const bool last = level_entries.size() <= per_node;
    for (std::size_t at = 0; at < level_entries.size(); at += per_node) {
      core::test::NodeSpec spec{.oid = blocks.size(), .level = level, .info = info};
      // The caller's layout flag goes on every node; the leaf flag goes only on level 0.
      spec.flags = static_cast<std::uint16_t>(layout | (level == 0 ? core::BTreeNode::kFlagLeaf : 0) |
                                              (last ? core::BTreeNode::kFlagRoot : 0));
      const std::size_t end = std::min(at + per_node, level_entries.size());
      spec.entries.assign(level_entries.begin() + static_cast<std::ptrdiff_t>(at),
                          level_entries.begin() + static_cast<std::ptrdiff_t>(end));
      // Recorded before push_back, so blocks.size() is the number this node is about to get, the
      // same value as spec.oid.
      parents.emplace_back(level_entries[at].first, core::test::bytes_of({blocks.size()}));
      blocks.push_back(core::test::build_node(spec));
    }
    // The root is the last block appended, and its number is returned.
    if (last) return blocks.size() - 1;
    level_entries = std::move(parents);
    // Only leaves use per_leaf; every higher level uses per_index.
    per_node = per_index;
    ++level;
  }
}

// Concatenates blocks in index order, so a block's number and the block size together locate it in
// the image.
Buffer join(const std::vector<Buffer>& blocks) {
  Buffer image;
  for (const Buffer& block : blocks) image.insert(image.end(), block.begin(), block.end());
  return image;
}

// image owns the bytes that reader reads. Both stay alive in the static cache for the whole run.
struct OmapFixture {
  Buffer image;
  std::shared_ptr<const block::BlockReader> reader;
  std::uint64_t omap_block = 0;
};

// Built once per count. std::map keeps elements in place, so references already returned stay
// valid when later counts are added. A fixture without a reader has not been built yet.
const OmapFixture& omap_fixture(std::size_t count) {
  static std::map<std::size_t, OmapFixture> cache;
  auto& fixture = cache[count];
  if (fixture.reader) return fixture;
  // Block 0 is an empty 4096-byte block, so tree nodes start at block 1.
  std::vector<Buffer> blocks(1, Buffer(4096));
  std::vector<Entry> entries;
  // Keys run 0x400, 0x402, 0x404, …; the lookup loop draws oids from the same sequence.
  for (std::uint64_t i = 0; i < count; ++i) entries.push_back(core::test::omap_leaf(0x400 + 2 * i, 5, 1000 + i));
  // With 100 per leaf and 130 per index node, 10,000 entries give 100 leaves under one root.
  // 200,000 entries give 2,000 leaves, 16 index nodes and one root.
  const std::uint64_t root =
      build_tree(blocks, entries, 100, 130, core::BTreeNode::kFlagFixedKv, core::test::omap_info());
  // The object-map block goes right after the tree, so its number is the count of blocks so far.
  fixture.omap_block = blocks.size();
  blocks.push_back(core::test::build_omap_block(root));
  fixture.image = join(blocks);
  fixture.reader = std::make_shared<testing::SpanReader>(fixture.image);
  return fixture;
}

void BM_OmapLookup(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const OmapFixture& fixture = omap_fixture(count);
  auto omap = *core::Omap::open(fixture.reader, 4096, fixture.omap_block);
  std::mt19937_64 random(1);
  std::uint64_t lookups = 0;
  for (auto _ : state) {
    // A fresh xid each time, so the cache rarely answers and the tree is walked.
    const std::uint64_t oid = 0x400 + 2 * (random() % count);
    // The xid falls anywhere from 5 to 5 + 999,999,999.
    auto found = omap->lookup(oid, 5 + random() % 1'000'000'000);
    benchmark::DoNotOptimize(found);
    ++lookups;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(lookups));
  // The max with 1 keeps the ratio finite when no iteration ran.
  state.counters["nodes_per_lookup"] =
      static_cast<double>(omap->node_loads()) / static_cast<double>(std::max<std::uint64_t>(lookups, 1));
}
BENCHMARK(BM_OmapLookup)->Arg(10'000)->Arg(100'000)->Arg(200'000);

struct FsFixture {
  std::vector<Buffer> blocks;
  std::uint64_t root = 0;
};

// Cached per count like omap_fixture; an empty block list means not built yet.
const FsFixture& fs_fixture(std::size_t count) {
  static std::map<std::size_t, FsFixture> cache;
  auto& fixture = cache[count];
  if (!fixture.blocks.empty()) return fixture;
  fixture.blocks.emplace_back(4096);
  std::vector<Entry> entries;
  for (std::uint64_t i = 0; i < count; ++i) entries.emplace_back(core::test::fs_key(16 + i, 3), Buffer(92));
  // 36 records per leaf and 160 per index node. For 200,000 records: 5,556 leaves, 35 index nodes,
  // one root.
  fixture.root = build_tree(fixture.blocks, entries, 36, 160, 0, core::BTreeInfo{.node_size = 4096});
  return fixture;
}

void BM_RecordScan(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const FsFixture& fixture = fs_fixture(count);
  std::uint64_t loads = 0;
  // Counts every node parse, including the root loaded at the top of each iteration. at() throws
  // on a block number outside the fixture.
  const core::NodeLoader loader = [&](std::uint64_t oid) -> core::ApfsResult<core::BTreeNode> {
    ++loads;
    return core::BTreeNode::parse(fixture.blocks.at(oid), oid, true);
  };
  std::mt19937_64 random(2);
  std::uint64_t scans = 0;
  for (auto _ : state) {
    auto root = loader(fixture.root);
    // The start id lies within the ids given to the records, 16 to 15 + count.
    auto records = core::scan_records(*root, loader, 16 + random() % count, core::RecordType::inode);
    benchmark::DoNotOptimize(records);
    ++scans;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(scans));
  state.counters["nodes_per_scan"] =
      static_cast<double>(loads) / static_cast<double>(std::max<std::uint64_t>(scans, 1));
}
BENCHMARK(BM_RecordScan)->Arg(10'000)->Arg(100'000)->Arg(200'000);

}  // namespace

BENCHMARK_MAIN();
