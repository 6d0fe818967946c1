#include "patternprobe.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestrun/base/cli.h"
#include "kestrun/base/log.h"

namespace patternprobe {

int64_t FILESIZE = 3 * static_cast<int64_t>(kBlockSize);

namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

struct Options {
  const char* file = "test";
  bool ok = true;
  bool help = false;
};

// "-l N": N whole MiB, a positive decimal number.
bool parse_size(const char* text, int64_t* bytes) {
  char* end = nullptr;
  errno = 0;
  long long mib = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || mib <= 0 || mib > (INT64_MAX >> 20)) return false;
  *bytes = static_cast<int64_t>(mib) << 20;
  return true;
}

Options parse_options(int argc, char** argv) {
  Options o;
  static const option kLong[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
  optind = 0;  // a full rescan, also when run() is called more than once
  opterr = 0;  // a refused option is named once below
  int c;
  while (o.ok && (c = getopt_long(argc, argv, ":f:l:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f':
        o.file = optarg;
        break;
      case 'l':
        if (!parse_size(optarg, &FILESIZE)) {
          kestrun::log_msg(LOG_INFO, "invalid size:%s", optarg);
          kestrun::complain_bad_value("patternprobe", "-l", optarg, "a positive number of MiB");
          o.ok = false;
        }
        break;
      case 'H':
        o.help = true;
        return o;
      case ':':
        kestrun::complain_missing_value("patternprobe", optopt);
        o.ok = false;
        break;
      default:
        kestrun::complain_unknown_option("patternprobe", optopt, argv, optind);
        o.ok = false;
        break;
    }
  }
  return o;
}

bool full_read(int fd, uint8_t* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool write_pass(const char* path, uint8_t* buf, uint8_t pat) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0700);
  if (fd < 0) {
    kestrun::log_msg(LOG_INFO, "file(%s) open fail. pat=0x%02x", path, pat);
    return false;
  }
  std::memset(buf, pat, kBlockSize);
  for (int64_t done = 0; done < FILESIZE;) {
    const size_t len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlockSize), FILESIZE - done));
    ssize_t n = write(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(len)) {
      kestrun::log_msg(LOG_INFO, "write fail. pat=0x%02x", pat);
      close(fd);
      return false;
    }
    done += n;
  }
  // The pattern counts as written only once it is on the device; its cached
  // copy then goes so that the check reads the device.
  bool ok = fsync(fd) == 0;
  if (ok) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ok = close(fd) == 0 && ok;
  if (!ok) kestrun::log_msg(LOG_INFO, "write fail. pat=0x%02x", pat);
  return ok;
}

// Returns false on a read failure or when the run must give up.
bool verify_pass(const char* path, uint8_t* buf, uint8_t pat, int* differences) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    kestrun::log_msg(LOG_INFO, "file(%s) open fail. pat=0x%02x", path, pat);
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  bool ok = true;
  for (int64_t done = 0; ok && done < FILESIZE;) {
    const size_t len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlockSize), FILESIZE - done));
    if (!full_read(fd, buf, len)) {
      kestrun::log_msg(LOG_INFO, "read fail. pat=0x%02x", pat);
      ok = false;
      break;
    }
    ok = verify_block(buf, len, pat, differences);
    done += static_cast<int64_t>(len);
  }
  close(fd);
  return ok;
}

}  // namespace

bool verify_block(const uint8_t* buf, size_t len, uint8_t pattern, int* differences) {
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] == pattern) continue;
    kestrun::log_msg(LOG_INFO, "buffer[%d] is invalid.(%02x,pat=%02x)", static_cast<int>(i), buf[i], pattern);
    if (++*differences >= kAbortAfter) {
      kestrun::log_msg(LOG_INFO, "abort");
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv, FILE* out) {
  kestrun::log_open("patternprobe");
  kestrun::log_msg(LOG_INFO, "start patternprobe.\n");
  const Options opts = parse_options(argc, argv);
  if (!opts.ok) return 1;
  if (opts.help) {
    std::fputs(
        "usage: patternprobe [-f FILE] [-l MIB]\n"
        "Writes FILE (default test, 3 MiB) with 0x55, 0xaa, 0xff and 0x00 in turn and\n"
        "reads each back; messages go to the system log. Exit 0 when all four read\n"
        "back intact, 1 otherwise.\n",
        out);
    return 0;
  }
  Buffer buf(static_cast<uint8_t*>(std::malloc(kBlockSize)));
  if (!buf) {
    kestrun::log_msg(LOG_INFO, "buffer allocation fail.");
    return 1;
  }
  kestrun::log_msg(LOG_INFO, "file:%s\n", opts.file);
  int differences = 0;
  for (uint8_t pat : kPatterns) {
    std::fprintf(out, "pattern 0x%02x\n", pat);
    std::fflush(out);
    if (!write_pass(opts.file, buf.get(), pat)) return 1;
    if (!verify_pass(opts.file, buf.get(), pat, &differences)) return 1;
  }
  // A byte that did not read back is a failure even below the abort count.
  return differences == 0 ? 0 : 1;
}

}  // namespace patternprobe
