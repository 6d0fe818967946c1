// The one-line command: the checks of its record and the splitting of its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lanagent {

inline constexpr char kOneCommandOutput[] = "/var/tmp/onecommand.txt";
inline constexpr char kCreatePartition[] = "/usr/local/bin/create_partition.sh";
inline constexpr char kSavedConfig[] = "/boot/conf_save.tgz";
inline constexpr size_t kMaxCommandOutput = 1427;  // characters of a type-3 output in the reply
inline constexpr size_t kMaxCommandWordsText = 512;
inline constexpr size_t kMaxCommandWords = 31;

// The words of a type-0 or type-1 command: its first 512 characters split at
// every space, at most 31 words (the rest is dropped). Empty when the text
// does not begin with a word.
std::vector<std::string> CommandWords(const std::string& text);

struct CommandCheck {
  bool malformed = false;  // the length field claims more than arrived
  bool runs = false;       // every condition holds
  uint32_t len = 0, type = 0;
  size_t checklen = 0;
  std::string text;
};

// The checks of an ACPCommand payload that arrived in a datagram of `received`
// bytes, for a requester that was (or was not) authenticated.
CommandCheck CheckCommandRequest(std::span<const uint8_t> payload, int64_t received, bool authenticated);

}  // namespace lanagent
