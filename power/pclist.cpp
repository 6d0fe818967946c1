#include "pclist.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "swlog.h"

namespace sleepwarden {

std::array<uint8_t, kEntrySize> encode_entry(const PcEntry& e) {
  std::array<uint8_t, kEntrySize> out{};
  std::memcpy(out.data(), e.addr.data(), kAddrSize);
  std::memcpy(out.data() + 128, &e.timeout, 4);
  std::memcpy(out.data() + 132, &e.flags, 4);
  return out;
}

PcEntry decode_entry(const uint8_t* data) {
  PcEntry e;
  std::memcpy(e.addr.data(), data, kAddrSize);
  std::memcpy(&e.timeout, data + 128, 4);
  std::memcpy(&e.flags, data + 132, 4);
  return e;
}

PcEntry entry_from_sockaddr(const sockaddr* sa, socklen_t len) {
  PcEntry e;
  std::memcpy(e.addr.data(), sa, len < kAddrSize ? len : kAddrSize);
  return e;
}

int entry_family(const PcEntry& e) {
  sa_family_t f;
  std::memcpy(&f, e.addr.data(), sizeof f);
  return f;
}

bool same_address(const PcEntry& a, const PcEntry& b) {
  if (entry_family(a) != entry_family(b)) return false;
  if (entry_family(a) == AF_INET) return std::memcmp(a.addr.data() + 4, b.addr.data() + 4, 4) == 0;
  return std::memcmp(a.addr.data() + 8, b.addr.data() + 8, 16) == 0;
}

std::string entry_address(const PcEntry& e) {
  sockaddr_storage ss{};
  std::memcpy(&ss, e.addr.data(), sizeof ss < kAddrSize ? sizeof ss : kAddrSize);
  const socklen_t len = entry_family(e) == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char host[NI_MAXHOST] = "?";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    std::snprintf(host, sizeof host, "(family %d)", entry_family(e));
  return host;
}

bool resolve_entry(const std::string& host, PcEntry* out, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    *error = gai_strerror(rc != 0 ? rc : EAI_NONAME);
    return false;
  }
  *out = entry_from_sockaddr(res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  return true;
}

void PcList::reset() {
  entries_.clear();
  entries_.shrink_to_fit();
  capacity_ = kInitialCapacity;
}

void PcList::update(PcEntry e) {
  PcEntry* found = nullptr;
  for (auto& x : entries_) {
    if (same_address(x, e)) {
      found = &x;
      break;
    }
  }
  if (e.flags == 2 || e.flags == 3) {
    // A PC of the list file or one a client added stays static.
    if (found != nullptr && (found->flags & FLAG_DYNAMIC) == 0) e.flags &= ~FLAG_DYNAMIC;
    if ((e.flags & FLAG_DYNAMIC) != 0 && !dynamic_) return;
  }
  const char* what = "update";
  if (found != nullptr) {
    if (found->timeout > e.timeout) found->flags = e.flags;
    else *found = e;
  } else {
    if (entries_.size() >= capacity_) {
      if (capacity_ >= kMaxEntries) {
        log_line(LOG_WARNING, "pclist add failed: %s: %s", entry_address(e).c_str(), std::strerror(ENOSPC));
        return;
      }
      capacity_ *= 2;
      entries_.reserve(capacity_);
      log_line(LOG_INFO, "pclist expanded to %d", static_cast<int>(capacity_));
    }
    entries_.push_back(e);
    found = &entries_.back();
    what = "add";
  }
  log_line(LOG_DEBUG, "%s pclist: %s: timeout=%d, flags=0x%x", what, entry_address(*found).c_str(),
           static_cast<int>(found->timeout), found->flags);
}

void PcList::shrink() {
  if (capacity_ >= 32 && entries_.size() < capacity_ / 4) {
    capacity_ /= 2;
    log_line(LOG_INFO, "pclist shorten to %d", static_cast<int>(capacity_));
  }
}

bool PcList::periodic(uint32_t elapsed) {
  bool active = false;
  for (size_t i = 0; i < entries_.size();) {
    PcEntry& e = entries_[i];
    bool remove = false;
    if ((e.flags & FLAG_ACTIVE) != 0) {
      if (e.timeout > elapsed) {
        e.timeout -= elapsed;
        active = true;
      } else {
        e.flags &= ~FLAG_ACTIVE;
        e.timeout = 0;
        log_line(LOG_INFO, "timeout %s", entry_address(e).c_str());
        remove = e.flags == FLAG_DYNAMIC;
      }
    } else {
      remove = e.flags == FLAG_DYNAMIC;
    }
    if (remove) {
      log_line(LOG_INFO, "delete from list %s", entry_address(e).c_str());
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
    shrink();
  }
  return active;
}

std::string PcList::dump(bool terminal) const {
  std::string out = "No.\t IpAddress\t result time\t flag\n";
  if (entries_.empty()) return out + "pclist is empty.\n";
  char line[256];
  for (size_t i = 0; i < entries_.size(); ++i) {
    const PcEntry& e = entries_[i];
    const char* kind = nullptr;
    if (e.flags >= 1 && e.flags <= 3) kind = "active";
    else if (e.flags == 4) kind = "disactive";
    if (kind == nullptr) continue;
    std::snprintf(line, sizeof line, terminal ? "%d\t %s\t%d\t\t %s\n" : "%d\t %s\t %d\t\t %s\n",
                  static_cast<int>(i), entry_address(e).c_str(), static_cast<int>(e.timeout), kind);
    out += line;
  }
  return out;
}

void load_list_file(const std::string& path, PcList* list) {
  FILE* fp = std::fopen(path.c_str(), "re");
  if (fp == nullptr) {
    log_line(LOG_ERR, "pclist open failed: %s", std::strerror(errno));
    return;
  }
  char* buf = nullptr;
  size_t cap = 0;
  int lineno = 0;
  errno = 0;
  // Whole lines: a long line is one name, never a name and a tail.
  while (getline(&buf, &cap, fp) >= 0) {
    ++lineno;
    std::string line(buf);
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    PcEntry e;
    std::string why;
    if (!resolve_entry(line, &e, &why)) {
      log_line(LOG_ERR, "error record at line %d in %s: %s", lineno, path.c_str(), why.c_str());
      continue;
    }
    list->update(e);
  }
  if (std::ferror(fp)) log_line(LOG_ERR, "pclist fgets failed: %s", std::strerror(errno));
  std::free(buf);
  if (std::fclose(fp) != 0) log_line(LOG_ERR, "pclist close failed: %s", std::strerror(errno));
}

}  // namespace sleepwarden
