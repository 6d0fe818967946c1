// Command-line checking shared by the programs: the one-line complaints about a
// bad option or value, and the readers of numbers and addresses that take the
// whole word or nothing ("12a" is no number, "1.2.3" no address).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// A word from the command line as a message may show it: control characters
// (a line end, an escape) as \xNN, so that one line stays one line.
std::string printable(std::string_view word);

// The base name of argv[0], for messages.
const char* program_name(const char* argv0);

// "<prog>: unknown option '<word>'" on standard error. After getopt() or
// getopt_long() returned '?' (run with opterr = 0), this names what it refused:
// the letter (optopt), or the whole word for an unknown long option.
void complain_unknown_option(const char* prog, int optopt_value, char* const argv[], int optind_value);
void complain_unknown_option(const char* prog, std::string_view word);
// "<prog>: option '-<letter>' needs a value" on standard error.
void complain_missing_value(const char* prog, int letter);
// "<prog>: <what> '<value>' is not <expected>" on standard error, as in
// "dayafter: 'abc' is not a number".
void complain_bad_value(const char* prog, std::string_view what, std::string_view value, std::string_view expected);

// A decimal integer within [min, max]: an optional sign and digits, nothing else.
bool parse_decimal(std::string_view text, int64_t min, int64_t max, int64_t* out);
// The same into an int (limits of int unless narrower ones are given).
bool parse_int(std::string_view text, int* out, int min = INT32_MIN, int max = INT32_MAX);
// An unsigned number in `base` (16 takes an optional "0x"; 0 reads 0x.. as
// hexadecimal, 0.. as octal, else decimal) within [0, max]: digits only, no sign.
bool parse_unsigned(std::string_view text, int base, uint64_t max, uint64_t* out);
// A dotted IPv4 address of four decimal fields 0-255, host order (first field in
// the most significant byte).
bool parse_ipv4(std::string_view text, uint32_t* host_order);

}  // namespace kestrun
