#include "area.h"

#include <zlib.h>

#include <cstring>

#include "codec.h"
#include "kestrun/base/bytes.h"

namespace kestrun::feat {

uint32_t crc32_of(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data, size));
}

bool EnvArea::load(const uint8_t* src, size_t length, uint32_t feature_length, bool env_size_known) {
  bytes_.reset(static_cast<uint8_t*>(std::calloc(length, 1)));
  if (!bytes_) {
    size_ = 0;
    return false;
  }
  std::memcpy(bytes_.get(), src, length);
  size_ = length;
  feature_length_ = feature_length;
  unset_version_ = env_size_known ? kVersion2 : kVersion1;
  const Keyword* v = find_keyword("NAS_FEATURE_VERSION");
  version_ = effective_version(load_be32(feature_data() + v->offset), unset_version_);
  return true;
}

int checksum_errors(const uint8_t* area, size_t length, uint32_t feature_length) {
  const uint8_t* block = area + length - feature_length;
  int bits = 0;
  if (load_le32(area) != crc32_of(area + 4, length - 4)) bits |= EnvArea::kEnvChecksumBad;
  if (load_le32(block) != crc32_of(block + 4, feature_length - 4)) bits |= EnvArea::kFeatureChecksumBad;
  return bits;
}

void EnvArea::seal() {
  store_le32(feature_block(), crc32_of(feature_data(), feature_length_ - 4));
  store_le32(bytes_.get(), crc32_of(data() + 4, size_ - 4));
}

void EnvArea::clear_features() {
  std::memset(feature_block(), 0, feature_length_);
  store_le32(bytes_.get(), crc32_of(data() + 4, size_ - 4));
}

EnvArea::SetResult EnvArea::set(std::string_view keyword, std::string_view value) {
  const Keyword* k = find_keyword(keyword);
  if (k == nullptr || !k->settable()) return SetResult::kUnknown;
  // The version itself stays settable, so that an old store can be raised.
  if (!supports(*k) && k->type != FieldType::kVersion) return SetResult::kUnsupported;
  uint8_t* field = feature_data() + k->offset;
  parse_field(*k, value, field, version_);
  if (k->type == FieldType::kVersion) version_ = effective_version(load_be32(field), unset_version_);
  return SetResult::kSet;
}

std::string EnvArea::line(const Keyword& k) const { return format_field(k, feature_data() + k.offset, version_); }

int EnvArea::supported_count() const {
  int n = 0;
  for (const Keyword& k : keyword_table())
    if (supports(k)) ++n;
  return n;
}

}  // namespace kestrun::feat
