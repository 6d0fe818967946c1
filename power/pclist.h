// The list of PCs that keep the appliance awake, its list file, and the 136-byte
// record that is both a list entry and the control socket's message.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sleepwarden {

inline constexpr size_t kAddrSize = 128;
inline constexpr size_t kEntrySize = 136;
inline constexpr uint32_t FLAG_ACTIVE = 1;
inline constexpr uint32_t FLAG_DYNAMIC = 2;
inline constexpr uint32_t FLAG_DISACTIVE = 4;
inline constexpr uint32_t FLAG_LIST = 8;

inline constexpr size_t kInitialCapacity = 16;
// Signals are accepted from any sender, so the list has a ceiling.
inline constexpr size_t kMaxEntries = 1024;

struct PcEntry {
  std::array<uint8_t, kAddrSize> addr{};  // socket address as the resolver gives it
  uint32_t timeout = 0;                   // seconds left
  uint32_t flags = 0;
};

// The record in host byte order (it never leaves the machine), field by field.
std::array<uint8_t, kEntrySize> encode_entry(const PcEntry& e);
PcEntry decode_entry(const uint8_t* data);

PcEntry entry_from_sockaddr(const sockaddr* sa, socklen_t len);
int entry_family(const PcEntry& e);
bool same_address(const PcEntry& a, const PcEntry& b);
// The numeric address text.
std::string entry_address(const PcEntry& e);

// The first resolver result of a host name or address, as an entry; the
// resolver's message in `error` when there is none.
bool resolve_entry(const std::string& host, PcEntry* out, std::string* error);

class PcList {
 public:
  explicit PcList(bool accept_dynamic = true) : dynamic_(accept_dynamic) {}

  void reset();
  // Adds or updates an entry by the update rule.
  void update(PcEntry e);
  // The once-a-second countdown by `elapsed` seconds; true when some PC is still
  // active afterwards.
  bool periodic(uint32_t elapsed);

  const std::vector<PcEntry>& entries() const { return entries_; }
  size_t capacity() const { return capacity_; }

  // The list dump: for the program's own output, or (`terminal`) for the serial console.
  std::string dump(bool terminal) const;

 private:
  void shrink();
  std::vector<PcEntry> entries_;
  size_t capacity_ = kInitialCapacity;
  bool dynamic_;
};

// Reads the PC list file into the list as static entries (flags 0, timeout 0).
void load_list_file(const std::string& path, PcList* list);

}  // namespace sleepwarden
