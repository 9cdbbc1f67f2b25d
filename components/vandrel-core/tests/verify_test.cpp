// Integrity verification over real images, every fixture profile, a fresh
// mkapfs container and damaged copies of them; and the open's fallback to an
// older checkpoint when the newest one's object map is damaged.
#include "vandrel/core/features/verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report_text.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "fixture_images.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::core {
namespace {

namespace fs = std::filesystem;
using test::Images;
using test::open_session;

// What every report holds whatever it found: the totals are the items' sums
// (the items of volumes that could not be opened or loaded count as failed
// only), and healthy means nothing failed.
void expect_consistent(const IntegrityReport& report) {
  // Sums are rebuilt from the items and compared with the report's totals.
  std::uint64_t checked = 0;
  std::uint64_t failed = 0;
  for (const IntegrityCheckItem& item : report.checks) {
    // Items for volumes that could not be opened or loaded add their failures but not their
    // checked blocks.
    const bool unread = item.scope.starts_with("Volume #") || item.scope.starts_with("Volume OID ");
    if (!unread) checked += item.blocks_checked;
    failed += item.blocks_failed;
    // "fail" exactly when blocks failed and the status is not "warn". A warn item may carry failed
    // blocks, as a bad old checkpoint does.
    EXPECT_EQ(item.status == "fail", item.blocks_failed > 0 && item.status != "warn") << item.scope;
  }
  EXPECT_EQ(report.total_blocks_checked, checked);
  EXPECT_EQ(report.total_blocks_failed, failed);
  // A warn item with failures also makes the report unhealthy.
  EXPECT_EQ(report.healthy, failed == 0);
}

// The sound shape: checkpoints, container object map, then per volume its
// object map and its tree (or "locked"), every one passing.
void expect_healthy(const ApfsContainer& container, const IntegrityReport& report,
                    const std::vector<bool>& locked = {}) {
  // Applies the total rules first, then checks each item's place and exact message.
  expect_consistent(report);
  EXPECT_TRUE(report.healthy);
  EXPECT_EQ(report.latest_xid, container.superblock().xid());
  EXPECT_EQ(report.container_uuid, container.summary().uuid);
  // Two container items, then two items per volume.
  ASSERT_EQ(report.checks.size(), 2 + 2 * container.volumes().size());
  EXPECT_EQ(report.checks[0].scope, "Container Checkpoints (NXSB Ring)");
  EXPECT_EQ(report.checks[0].message, fmt::format("Latest valid XID {} across {} checkpoint(s) (0 failed checksum)",
                                                  report.latest_xid, container.checkpoints().size()));
  EXPECT_EQ(report.checks[1].scope, "Container Object Map (OMAP)");
  EXPECT_EQ(report.checks[1].message,
            fmt::format("All {} OMAP B-tree blocks passed Fletcher-64 verification", report.checks[1].blocks_checked));
  for (std::size_t v = 0; v < container.volumes().size(); ++v) {
    const ApfsSuperblock& sb = container.volumes()[v].superblock;
    const IntegrityCheckItem& omap = report.checks[2 + 2 * v];
    const IntegrityCheckItem& tree = report.checks[3 + 2 * v];
    EXPECT_EQ(omap.scope, fmt::format("Volume '{}' OMAP", sb.name));
    EXPECT_EQ(omap.message, fmt::format("{} volume OMAP blocks verified", omap.blocks_checked));
    // Volumes past the end of locked count as unlocked. A locked volume's tree item has no blocks
    // checked or failed.
    if (v < locked.size() && locked[v]) {
      EXPECT_EQ(tree, (IntegrityCheckItem{fmt::format("Volume '{}' FS Tree", sb.name), "locked", 0, 0,
                                          "Volume is encrypted and locked \u2014 unlock to verify file system tree"}));
      continue;
    }
    EXPECT_EQ(tree.scope, fmt::format("Volume '{}' FS B-Tree", sb.name));
    EXPECT_GE(tree.blocks_checked, 1u);
    EXPECT_EQ(tree.message, fmt::format("{} filesystem B-tree blocks verified ({} files, {} dirs)", tree.blocks_checked,
                                        sb.num_files, sb.num_directories));
  }
  // Every item other than a locked tree must pass.
  for (const IntegrityCheckItem& item : report.checks) {
    if (item.status != "locked") {
      EXPECT_EQ(item.status, "pass") << item.scope << ": " << item.message;
    }
  }
}

TEST(VerifyContainer, RealImagesAreHealthy) {
  const struct {
    const char* name;
    bool gz;
    bool locked;
  } images[] = {{"apfs/dfvfs-apfs.raw", false, false},
                {"apfs/dissect-case_insensitive.bin.gz", true, false},
                {"apfs/dissect-case_sensitive.bin.gz", true, false},
                {"apfs/dissect-snapshot.bin.gz", true, false},
                {"apfs/dissect-encrypted.bin.gz", true, true}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    const auto path = image.gz ? testing::gunzipped_fixture(image.name) : testing::fixture(image.name);
    if (!path) GTEST_SKIP() << "fixture " << image.name << " not found (../shared/fixtures absent)";
    const auto session = open_session(*path);
    ASSERT_TRUE(session);
    // {image.locked} marks only volume 0, the one volume the locked check needs here.
    expect_healthy(*session->container(), verify_container(*session->container()), {image.locked});
  }
}

TEST(VerifyContainer, FixtureProfilesAndMkapfsAreHealthy) {
  // Every profile must verify healthy with each volume unlocked.
  for (const char* profile : {"basic", "deep", "multi", "compressed", "sealed"}) {
    SCOPED_TRACE(profile);
    const auto session = open_session(Images::get().profile(profile));
    ASSERT_TRUE(session);
    expect_healthy(*session->container(), verify_container(*session->container()));
  }
  // The mkapfs container is checked only when one is available.
  if (const auto mkapfs = Images::get().mkapfs()) {
    SCOPED_TRACE("mkapfs");
    const auto session = open_session(*mkapfs);
    ASSERT_TRUE(session);
    expect_healthy(*session->container(), verify_container(*session->container()));
  }
}

TEST(VerifyContainer, EncryptedVolumesLockedThenUnlocked) {
  const fs::path image = Images::get().profile("encrypted");
  const auto session = open_session(image);
  ASSERT_TRUE(session);
  ApfsContainer& container = *session->container();
  // Both volumes of the encrypted profile start locked.
  expect_healthy(container, verify_container(container), {true, true});

  // The image's manifest gives each volume's key as hex.
  std::ifstream in(image.string() + ".manifest.json");
  const auto manifest = nlohmann::json::parse(in);
  for (std::size_t index = 0; index < container.volumes().size(); ++index) {
    const std::string hex = manifest["volumes"][index]["key"];
    host::Buffer raw;
    // Each pair of hex digits becomes one byte.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      raw.push_back(std::byte{static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16))});
    auto key = VolumeCryptoKey::from_bytes(raw);
    ASSERT_TRUE(key);
    // Stores the key directly, with no passphrase, so the tree check can read the volume.
    container.store_volume_key(container.volumes()[index].superblock.uuid, *std::move(key));
  }
  const IntegrityReport unlocked = verify_container(container);
  expect_healthy(container, unlocked);
  // Item 3 is volume 0's tree, now verified instead of "locked".
  EXPECT_EQ(unlocked.checks[3].status, "pass");
  // A fresh session with locked volumes checks fewer blocks than the unlocked one.
  EXPECT_GT(unlocked.total_blocks_checked, verify_container(*open_session(image)->container()).total_blocks_checked);
}

// Returns the first item whose scope starts with scope_start, or nullptr when none does.
const IntegrityCheckItem* find_item(const IntegrityReport& report, std::string_view scope_start) {
  for (const IntegrityCheckItem& item : report.checks) {
    if (item.scope.starts_with(scope_start)) return &item;
  }
  return nullptr;
}

// Each case damages one structure of a profile and names the item that must report it. The
// omap-node damage appears twice because it fails two items.
TEST(VerifyContainer, DamageIsReported) {
  const struct {
    const char* kind;
    const char* profile;
    const char* scope;   // start of the failing item's scope
    const char* status;  // its status
    const char* text;    // a piece of its message
  } cases[] = {
      {"old-checkpoint", "basic", "Container Checkpoints", "warn", "(1 failed checksum)"},
      {"newest-omap", "basic", "Container Checkpoint XID 3", "fail", "Fletcher-64 checksum mismatch at block"},
      {"omap-node", "basic", "Container Object Map", "fail", "Fletcher-64 checksum mismatch"},
      {"omap-node", "basic", "Volume OID 1028", "fail", "Volume superblock could not be loaded: "},
      {"volume-omap-node", "deep", "Volume 'Deep' OMAP", "fail", "Fletcher-64 checksum mismatch"},
      {"volume-omap-node", "deep", "Volume 'Deep' FS B-Tree", "fail", "Fletcher-64 checksum mismatch"},
      {"fs-leaf", "deep", "Volume 'Deep' FS B-Tree", "fail", "Fletcher-64 checksum mismatch"},
      {"volume-superblock", "multi", "Volume OID 1028", "fail", "Fletcher-64 checksum mismatch"},
      {"btree-cycle", "deep", "Volume 'Deep' FS B-Tree", "fail", "B-tree cycle/depth limit at OID"},
      {"shared-subtree", "deep", "Volume 'Deep' FS B-Tree", "fail", "B-tree cycle/depth limit at OID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} on {}", c.kind, c.profile));
    // Returns the path of a copy of the profile image damaged in the named way.
    const fs::path image = Images::get().mutated(Images::get().profile(c.profile), c.kind);
    const auto session = open_session(image);
    ASSERT_TRUE(session);
    const IntegrityReport report = verify_container(*session->container());
    expect_consistent(report);
    EXPECT_FALSE(report.healthy);
    const IntegrityCheckItem* item = find_item(report, c.scope);
    // Prints the whole report when no item matches, to show which scopes were produced.
    ASSERT_TRUE(item) << test::report_text(report);
    EXPECT_EQ(item->status, c.status);
    EXPECT_GE(item->blocks_failed, 1u);
    EXPECT_NE(item->message.find(c.text), std::string::npos) << item->message;
  }
}

// The damaged volume superblock drops one volume from volumes() while its OID stays in the
// superblock list.
TEST(VerifyContainer, LostVolumeKeepsTheOthersInOrder) {
  const fs::path image = Images::get().mutated(Images::get().profile("multi"), "volume-superblock");
  const auto session = open_session(image);
  ASSERT_TRUE(session);
  const ApfsContainer& container = *session->container();
  ASSERT_EQ(container.volumes().size() + 1, container.superblock().volume_oids.size());
  const IntegrityReport report = verify_container(container);
  // One extra item for the lost volume, added before the readable volumes' pairs.
  ASSERT_EQ(report.checks.size(), 3 + 2 * container.volumes().size());
  EXPECT_EQ(report.checks[2].scope, "Volume OID 1028");
  EXPECT_EQ(report.checks[2].blocks_checked, 1u);
  EXPECT_EQ(report.checks[2].blocks_failed, 1u);
  EXPECT_EQ(report.total_blocks_failed, 1u);
  // The lost volume's item shifts every readable volume's tree item to index 3 + 2v.
  for (std::size_t v = 0; v < container.volumes().size(); ++v)
    EXPECT_EQ(report.checks[3 + 2 * v].status, "pass") << report.checks[3 + 2 * v].scope;
}

// Damaging the newest checkpoint's object map makes the open fall back to the previous
// transaction, which must still read the same files.
TEST(CheckpointFallback, OpensTheOlderCheckpointAndListsWhatItHolds) {
  const fs::path sound = Images::get().profile("basic");
  const fs::path damaged = Images::get().mutated(sound, "newest-omap");
  const auto before = open_session(sound);
  const auto after = open_session(damaged);
  ASSERT_TRUE(before && after);
  // The damaged image opens at a transaction one below the sound image's.
  EXPECT_EQ(after->container()->superblock().xid() + 1, before->container()->superblock().xid());
  const auto summary = after->summary();
  ASSERT_EQ(summary.checkpoints.size(), before->summary().checkpoints.size());
  for (const CheckpointInfo& c : summary.checkpoints)
    EXPECT_EQ(c.is_latest, c.xid == after->container()->superblock().xid() && c.block_paddr != 0) << c.xid;
  EXPECT_EQ(summary.container.volumes.size(), before->summary().container.volumes.size());

  // Lists volume 0's root as path and size pairs, or records a failure and returns an empty list.
  const auto listing = [](const ApfsSession& session) {
    std::vector<std::string> names;
    auto volume = session.container()->open_volume(0);
    EXPECT_TRUE(volume);
    if (!volume) return names;
    auto entries = (*volume)->list_dir("/");
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().message());
    if (entries) {
      for (const FileEntry& entry : *entries) names.push_back(entry.path + " " + std::to_string(entry.size_bytes));
    }
    return names;
  };
  const auto listed = listing(*after);
  EXPECT_FALSE(listed.empty());
  // The older checkpoint shows the same root listing as the sound image.
  EXPECT_EQ(listed, listing(*before));

  const IntegrityReport report = verify_container(*after->container());
  // Verification also reports the transaction the open fell back to.
  EXPECT_EQ(report.latest_xid, after->container()->superblock().xid());
}

}  // namespace
}  // namespace vandrel::core
