// Internals shared by the library's modules (not exported).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrun::lib {

// The key of a settings line, found as readers and the writer both find it:
// leading blanks skipped, the text before the first '=', cut at its first white
// space. Comments (first non-blank '#') and lines without '=' have none.
bool line_key(std::string_view line, std::string_view* key);

// What the settings writer accepts: a value without line ends; a key without '=',
// white space or a leading '#'.
bool value_ok(std::string_view v);
bool key_ok(std::string_view k);

// Growth of ExecPipe's output block; a test replaces it to make growth fail.
extern void* (*pipe_realloc)(void*, size_t);

// A feature's raw value from the feature file, into a 512-byte-style buffer.
bool feature_value(const char* keyword, char* dst, int size);

}  // namespace kestrun::lib
