// The working copy of the boot loader's environment area, with the feature area at
// its end:
//
//   0          4-byte environment checksum (CRC-32 of bytes 4 to L-1, little-endian)
//   4          the boot loader's environment (not interpreted here)
//   L-F        4-byte feature checksum (CRC-32 of bytes L-F+4 to L-1, little-endian)
//   L-F+4      the feature data: the keyword fields, then unused bytes
//
// Any change of the feature data changes both checksums; the feature checksum is
// computed first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "keywords.h"

namespace kestrun::feat {

// The standard CRC-32 (zlib's).
uint32_t crc32_of(const uint8_t* data, size_t size);

// The checksum test of an area of `length` bytes whose last `feature_length` bytes
// are the feature area: bit 0 set when the environment checksum does not match, bit
// 1 when the feature checksum does not.
int checksum_errors(const uint8_t* area, size_t length, uint32_t feature_length);

inline constexpr uint32_t kFeatureAreaWithEnvSize = 1024;
inline constexpr uint32_t kFeatureAreaDefault = 512;

class EnvArea {
 public:
  static constexpr int kEnvChecksumBad = 1;
  static constexpr int kFeatureChecksumBad = 2;

  // Whether an area of `length` bytes can hold a feature area of `feature_length`.
  static bool fits(uint64_t length, uint32_t feature_length) {
    return feature_length >= 4 + kFeatureDataUsed && length >= uint64_t{feature_length} + 4;
  }

  // Copies the area out of the store (`fits` must hold). `env_size_known` chooses the
  // version of a store whose version is not set (2.0.0, else 1.0.0). False when the
  // memory cannot be had.
  bool load(const uint8_t* src, size_t length, uint32_t feature_length, bool env_size_known);

  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

  int checksum_errors() const { return feat::checksum_errors(data(), size_, feature_length_); }
  // Recomputes the feature checksum, then the environment checksum.
  void seal();
  // Zeros the feature data and its checksum (which then no longer matches) and
  // recomputes the environment checksum.
  void clear_features();

  // The store version in effect.
  uint32_t version() const { return version_; }
  bool supports(const Keyword& k) const { return k.min_version <= version_; }

  enum class SetResult { kSet, kUnknown, kUnsupported };
  // Sets one keyword from a text (NAS_FEATURE_VERSION also changes the version in
  // effect for the keywords set after it).
  SetResult set(std::string_view keyword, std::string_view value);

  // The printed line of a keyword ("" when it has no printer).
  std::string line(const Keyword& k) const;

  // Table keywords the store version supports.
  int supported_count() const;

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  uint8_t* feature_block() { return bytes_.get() + size_ - feature_length_; }
  const uint8_t* feature_block() const { return bytes_.get() + size_ - feature_length_; }
  const uint8_t* feature_data() const { return feature_block() + 4; }
  uint8_t* feature_data() { return feature_block() + 4; }

  std::unique_ptr<uint8_t[], Free> bytes_;
  size_t size_ = 0;
  uint32_t feature_length_ = 0;
  uint32_t unset_version_ = kVersion1;
  uint32_t version_ = kVersion1;
};

}  // namespace kestrun::feat
