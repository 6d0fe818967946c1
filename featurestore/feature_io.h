// Keyword lines in and out of an environment area: what putfeat sets from its
// arguments or standard input, and what showfeat prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "area.h"

namespace kestrun::feat {

// Sets one keyword, reporting an unknown or unsupported one on `err`. False then.
bool set_keyword(EnvArea& area, std::string_view keyword, std::string_view value, FILE* err);

// Arguments of the form keyword=value (the value ends at the next '='); the first
// one that fails ends the list.
void set_from_arguments(EnvArea& area, std::span<const char* const> args, FILE* err);

// One line of standard input: a line without a keyword or a value is skipped, and a
// value loses a leading and a trailing double quote.
void set_from_line(EnvArea& area, std::string_view line, FILE* err);

// Every line of the stream; lines longer than the line buffer keep its first part.
inline constexpr size_t kLineBuffer = 2048;
void set_from_stream(EnvArea& area, FILE* in, FILE* err);

// The named keywords; an unknown one is reported on `err`, one the store version does
// not support is left out.
void print_keywords(const EnvArea& area, std::span<const char* const> names, FILE* out, FILE* err);

// The table entries from index `start` over `count` entries (those without a printer
// or above the store version count but are not printed).
void print_range(const EnvArea& area, int64_t start, int64_t count, FILE* out);

// "-v" of both programs: "<program> 2.00 (<build date> <build time>)".
void print_tool_version(const char* program, FILE* out);

// The messages of a failed checksum test (the bits of EnvArea::checksum_errors()).
void report_checksum_errors(int bits, FILE* err);

}  // namespace kestrun::feat
