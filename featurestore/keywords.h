// The feature keywords: names, field types, sizes, offsets in the feature data and
// the layout version each needs; and the value lists of the enumerated types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrun::feat {

// A layout version: major, minor and patch in the top three bytes, low byte 0.
constexpr uint32_t make_version(uint8_t major, uint8_t minor, uint8_t patch) {
  return (uint32_t{major} << 24) | (uint32_t{minor} << 16) | (uint32_t{patch} << 8);
}
inline constexpr uint32_t kVersion1 = make_version(1, 0, 0);
inline constexpr uint32_t kVersion2 = make_version(2, 0, 0);

enum class FieldType : uint8_t {
  kHexWord,        // 32-bit big-endian, printed as 0x%08X
  kVersion,        // the layout version
  kReserved,       // never printed or set
  kText,           // NUL-padded
  kOnOff,          // one byte, non-zero is on
  kNumberDefault,  // 32-bit little-endian signed, negative is "default"
  kSmallNumber,    // one byte, 0 to 255
  kEnumeration,    // one byte index into a value list
};

struct Enumeration {
  std::span<const std::string_view> entries;
  // Entry 0 is the empty text, and stores older than 2.0.0 keep the index minus 1.
  bool version_shifted;
};

struct Keyword {
  std::string_view name;
  FieldType type;
  uint8_t size;
  uint32_t min_version;
  const Enumeration* values;  // for kEnumeration
  uint16_t offset;            // from the start of the feature data

  bool settable() const { return type != FieldType::kReserved; }
};

inline constexpr size_t kKeywordCount = 143;
// Where the last field ends: the feature data of both area sizes holds it.
inline constexpr size_t kFeatureDataUsed = 227;

// The table in layout order.
std::span<const Keyword, kKeywordCount> keyword_table();

// The entry of that name, or null.
const Keyword* find_keyword(std::string_view name);

// The value lists (exposed for tests).
extern const Enumeration kFileSystemNames;
extern const Enumeration kDeviceNames;
extern const Enumeration kMountPoints;
extern const Enumeration kLanguages;
extern const Enumeration kCodePages;
extern const Enumeration kStorageTypes;
extern const Enumeration kBodyColours;
extern const Enumeration kRegions;
extern const Enumeration kWorkingModes;
extern const Enumeration kScsiLayouts;
extern const Enumeration kUsbLayouts;
extern const Enumeration kWakeUpTypes;

}  // namespace kestrun::feat
