#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/block/file_reader.h"
#include "vandrel/block/lru_cache.h"

namespace vandrel::block {

// The disk of a sparse-bundle image: a folder holding "Info.plist" (any
// property-list form; "band-size" and "size" are read) and "bands/", whose
// files named by the band index in lower-case hexadecimal hold the disk in
// fixed-size pieces. A missing band reads as zeros, a short one as its bytes
// followed by zeros.
//
// Info.plist and every band file are opened without following a symbolic link
// and checked, on the open descriptor, to be regular files: a band that is a
// link, a folder, a device or a FIFO is an error, so a crafted bundle cannot
// show another host file as disk content. Opening checks band-size (4096 to
// 1 GiB) and a non-zero size; no band is looked at before it is read.
//
// Safe for concurrent reads. At most 16 bands (open files or recorded holes)
// are kept, least recently used evicted first; the mutex guarding them is
// never held while a band file is opened or read.
class SparsebundleReader final : public BlockReader {
 public:
  static constexpr std::size_t kMaxOpenBands = 16;
  static constexpr std::uint64_t kMinBandSize = 4096;
  static constexpr std::uint64_t kMaxBandSize = 1 << 30;
  // Real Info.plist files are a few hundred bytes.
  static constexpr std::uint64_t kMaxInfoPlistSize = 1 << 20;

  [[nodiscard]] static BlockResult<std::shared_ptr<SparsebundleReader>> open(const std::filesystem::path& bundle);

  [[nodiscard]] std::uint64_t size() const override { return size_; }
  [[nodiscard]] std::uint32_t sector_size() const override { return 4096; }
  [[nodiscard]] BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return "sparsebundle"; }

  [[nodiscard]] std::uint64_t band_size() const { return band_size_; }
  // Band indexes kept (open or recorded as holes), least recently used first;
  // for tests.
  [[nodiscard]] std::vector<std::uint64_t> cached_bands() const;

 private:
  // nullptr records a hole: no band file of that name.
  using Band = std::shared_ptr<const FileBlockReader>;

  SparsebundleReader(std::filesystem::path bands_dir, std::uint64_t band_size, std::uint64_t size)
      : bands_dir_(std::move(bands_dir)), band_size_(band_size), size_(size), bands_(kMaxOpenBands) {}

  [[nodiscard]] BlockResult<Band> band(std::uint64_t index) const;
  [[nodiscard]] BlockResult<Band> open_band(std::uint64_t index) const;

  std::filesystem::path bands_dir_;
  std::uint64_t band_size_;
  std::uint64_t size_;
  mutable LruCache<std::uint64_t, Band> bands_;
};

}  // namespace vandrel::block
