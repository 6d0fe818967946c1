#include "sectorprobe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "kestrun/base/cli.h"
#include "kestrun/base/clock.h"

namespace sectorprobe {

const char* ope = nullptr;
const char* fname = nullptr;
FILE* fp = nullptr;

namespace {

constexpr int kFailStatus = 255;
// Sectors moved per system call: the stream is unbuffered, so a short count
// tells exactly which sector failed.
constexpr int64_t kBatchSectors = 256;

uint8_t* sector_at(std::vector<uint8_t>& buf, int64_t index) {
  return buf.data() + static_cast<size_t>(index) * kSectorSize;
}

int open_stream(const char* mode, FILE* out) {
  fp = std::fopen(fname, mode);
  if (fp == nullptr) {
    std::fprintf(out, "file %s open fail.\n", fname);
    return kFailStatus;
  }
  setvbuf(fp, nullptr, _IONBF, 0);
  return 0;
}

int do_fill(int32_t sectors, FILE* out) {
  if (int rc = open_stream("we", out)) return rc;
  std::vector<uint8_t> buf(static_cast<size_t>(kBatchSectors) * kSectorSize);
  for (int64_t s = 0; s < sectors;) {
    const int64_t n = std::min<int64_t>(kBatchSectors, sectors - s);
    for (int64_t i = 0; i < n; ++i) std::memset(sector_at(buf, i), pattern_of(s + i), kSectorSize);
    const size_t want = static_cast<size_t>(n) * kSectorSize;
    const size_t wrote = std::fwrite(buf.data(), 1, want, fp);
    if (wrote < want) {
      std::fprintf(out, "write fail. sector=%lld (bytes=%ld)\n", static_cast<long long>(s) + static_cast<long long>(wrote / kSectorSize),
                   static_cast<long>(wrote % kSectorSize));
      std::fclose(fp);
      return kFailStatus;
    }
    s += n;
  }
  // "OK" only once the sectors are on the device; then the cached copies go, so
  // a later check reads the device itself.
  const int fd = fileno(fp);
  bool synced = std::fflush(fp) == 0 && fsync(fd) == 0;
  if (synced) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  synced = (std::fclose(fp) == 0) && synced;
  if (!synced) {
    std::fprintf(out, "file %s sync fail.\n", fname);
    return kFailStatus;
  }
  std::fputs("OK\n", out);
  return 0;
}

int do_check(int32_t sectors, FILE* out) {
  if (int rc = open_stream("re", out)) return rc;
  // Read what is on the device, not what the page cache remembers of it.
  posix_fadvise(fileno(fp), 0, 0, POSIX_FADV_DONTNEED);
  std::vector<uint8_t> buf(static_cast<size_t>(kBatchSectors) * kSectorSize);
  for (int64_t s = 0; s < sectors;) {
    const int64_t n = std::min<int64_t>(kBatchSectors, sectors - s);
    const size_t want = static_cast<size_t>(n) * kSectorSize;
    const size_t got = std::fread(buf.data(), 1, want, fp);
    const int64_t whole = static_cast<int64_t>(got / kSectorSize);
    for (int64_t i = 0; i < whole; ++i) {
      const uint8_t pat = pattern_of(s + i);
      const uint8_t* sec = sector_at(buf, i);
      for (size_t off = 0; off < kSectorSize; ++off) {
        if (sec[off] == pat) continue;
        kestrun::sleep_seconds(1);
        std::fprintf(out, "compare fail. sector=%lld offs=0x%x pat=0x%02x val=0x%02x\n",
                     static_cast<long long>(s + i), static_cast<unsigned>(off), pat, sec[off]);
        dump(out, sec, kSectorSize);
        std::fclose(fp);
        return kFailStatus;
      }
    }
    if (got < want) {
      kestrun::sleep_seconds(1);
      std::fprintf(out, "read fail. sector=%lld pat=0x%02x\n", static_cast<long long>(s + whole),
                   pattern_of(s + whole));
      dump(out, sector_at(buf, whole), got % kSectorSize);
      std::fclose(fp);
      return kFailStatus;
    }
    s += n;
  }
  std::fclose(fp);
  std::fputs("OK\n", out);
  return 0;
}

struct Operation {
  std::string_view word;
  int (*handler)(int32_t sectors, FILE* out);
};

const Operation kOperations[] = {
    {"fill", do_fill},
    {"check", do_check},
};


}  // namespace

uint8_t pattern_of(int64_t sector) { return static_cast<uint8_t>(sector & 0xff); }

void dump(FILE* out, const uint8_t* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (i % 16 == 0) std::fprintf(out, "\n%04x:", static_cast<unsigned>(i));
    std::fprintf(out, "%02X ", buf[i]);
  }
  std::fputc('\n', out);
}

int run(int argc, const char* const* argv, FILE* out) {
  if (argc != 3) {
    std::fputs("sectorprobe <fill|check> <devname> <sectors>\n", out);
    return 1;
  }
  ope = argv[0];
  fname = argv[1];
  // A count that is not a number would silently become 0 sectors.
  int sectors = 0;
  if (!kestrun::parse_int(argv[2], &sectors)) {
    kestrun::complain_bad_value("sectorprobe", "sectors", argv[2], "a number");
    return 1;
  }
  std::fprintf(out, "SECTORS=%d\n", sectors);
  std::fflush(out);
  for (const Operation& op : kOperations)
    if (op.word == ope) return op.handler(sectors, out);
  return 0;
}

}  // namespace sectorprobe
