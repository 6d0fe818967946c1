// Value codecs: a keyword's field as a printed line, and a text into the field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keywords.h"

namespace kestrun::feat {

// The version a stored version word stands for: 0 and 0xFFFFFFFF mean "not set",
// taken as `unset_default`.
uint32_t effective_version(uint32_t stored, uint32_t unset_default);

// The version a text sets (up to three dot-separated decimal parts).
uint32_t parse_version(std::string_view text);

// The line showfeat prints for the field (`kw.size` bytes at `field`), "NAME=value\n";
// empty for a field without a printer. `version` is the store version in effect.
std::string format_field(const Keyword& kw, const uint8_t* field, uint32_t version);

// Sets the field from a text; a text the type does not know leaves it unchanged.
void parse_field(const Keyword& kw, std::string_view text, uint8_t* field, uint32_t version);

}  // namespace kestrun::feat
