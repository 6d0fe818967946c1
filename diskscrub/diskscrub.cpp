// Options, the checks before writing, and the run of a method.
#include <fcntl.h>
#include <getopt.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diskscrub.h"
#include "kestrun/base/cli.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/run.h"

namespace diskscrub {
namespace {

struct ErrorLine {
  int code;
  const char* text;
};

const ErrorLine kErrorLines[] = {
    {kMounted, "Target device is mounted(you need to umount target device.)"},
    {kPipeFailed, "Pipe command failed"},
};

const char* error_line(int code) {
  for (const ErrorLine& e : kErrorLines)
    if (e.code == code) return e.text;
  return "Error occurred";
}

void print_banner() { std::printf("%s\n%s (BUILD DATE:%s %s)\n", kProgramName, kVersion, __DATE__, __TIME__); }

void print_usage() {
  print_banner();
  std::printf("Usage: %s -T DEVICE_NAME -m DELETE_METHOD\n", kProgramName);
  std::printf("\teg. %s -T /dev/sda1 -m dod\n", kProgramName);
  std::puts("\nUsable deleting methods are below");
  for (const Method& m : ARG_METHODS) std::printf("\t%s\n", m.name);
  std::puts("\nOptions: -b BYTES block size (default 65536), -d debug, -h help, -v banner and start");
  std::puts("Exit status: 0 every pass written and flushed, 10 target not found, 11 target mounted or\n"
            "held open by another user, 12 mount check could not run, 13 target size unknown,\n"
            "14 a pass failed to open, write or flush the target (the progress file is then kept\n"
            "and names the failed pass), 100 help, 255 usage");
}

// An option error: the usage, then the error line twice.
int option_error(int code) {
  print_usage();
  std::puts(error_line(code));
  std::puts(error_line(code));
  return code;
}

// Refusals after the options: a reason, then the error line once.
int refuse(int code, const char* fmt, const std::string& what) {
  std::printf(fmt, what.c_str());
  std::puts(error_line(code));
  return code;
}

struct Options {
  int method = 0;
  std::string target;
  uint64_t block_size = kDefaultBlockSize;
};

// Whether `mount` lists the target: kErased when not, kMounted, or kPipeFailed
// when the list could not be had.
int mount_check(const std::string& target) {
  kestrun::RunSpec spec;
  spec.argv = {"mount"};
  spec.discard_stderr = true;
  kestrun::Spawned child = kestrun::spawn_reader(spec);
  if (child.pid < 0) return kPipeFailed;
  std::string listing;
  char buf[4096];
  for (;;) {
    ssize_t n = read(child.out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    listing.append(buf, static_cast<size_t>(n));
  }
  close(child.out_fd);
  // A list that did not come whole cannot show that the target is free.
  if (kestrun::exit_code(kestrun::wait_child(child.pid)) != 0) return kPipeFailed;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    if (std::string_view(listing).substr(start, end - start).find(target) != std::string_view::npos)
      return kMounted;
    start = end + 1;
  }
  return kErased;
}

// The last part of the device's real path: its name in /sys/class/block.
std::string block_name(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string resolved = real != nullptr ? real : path;
  std::free(real);
  return resolved.substr(resolved.rfind('/') + 1);
}

// Holds a block device exclusively for the whole run, so nobody mounts it or
// builds an array on it between the passes; learns the target's size.
class Target {
 public:
  ~Target() {
    if (guard_ >= 0) close(guard_);
  }
  // kErased when the target may be written and its size is known.
  int claim(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return refuse(kNotFound, "Targetdevice(%s) is not found.\n", path);
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
      guard_ = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      if (guard_ < 0 && errno == EBUSY)
        return refuse(kMounted, "Target device(%s) is in use by another user (mounted, array, swap).\n", path);
      uint64_t bytes = 0;
      if (guard_ >= 0 && ioctl(guard_, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
      else size_ = sysfs_block_size(block_name(path));
    }
    if (size_ == 0) return refuse(kNoSize, "Target size of (%s) is unknown: nothing is written.\n", path);
    return kErased;
  }
  uint64_t size() const { return size_; }

 private:
  int guard_ = -1;
  uint64_t size_ = 0;
};

int erase(const Options& o) {
  if (o.target.empty()) {
    std::printf("Targetdevice(%s) is not found.\n\n", o.target.c_str());
    return option_error(kNotFound);
  }
  if (int rc = mount_check(o.target); rc != kErased) return refuse(rc, "Target device(%s) cannot be erased.\n", o.target);
  Target target;
  if (int rc = target.claim(o.target); rc != kErased) return rc;

  const Method& method = ARG_METHODS[o.method];
  EraseState st;
  st.method = o.method;
  st.devpath = o.target;
  st.block_size = o.block_size;
  st.target_size = target.size();
  st.tasks = method.tasks;
  st.run_start = kestrun::clock_now() - 1;
  kestrun::log_open(kLogName, LOG_LOCAL0);
  kestrun::log_msg(LOG_INFO, "%s started\n", kLogName);
  kestrun::log_msg(LOG_INFO, "del_stat->devpath=%s\n", st.devpath.c_str());
  kestrun::log_msg(LOG_INFO, "del_stat->method=%d\n", st.method);
  kestrun::log_msg(LOG_INFO, "del_stat->target_size=%lld\n", static_cast<long long>(st.target_size));

  kestrun::log_msg(LOG_INFO, "task %s started.\n", method.trace);
  int failed = 0;
  for (int i = 0; i < method.tasks; ++i)
    if (!run_pass(st, method.passes[i])) ++failed;
  kestrun::log_msg(LOG_INFO, "task %s finished.\n", method.trace);
  kestrun::log_msg(LOG_INFO, "%s finished\n", kLogName);
  closelog();
  if (failed == 0) {
    remove_status();
    return kErased;
  }
  // The status file stays, naming the failed pass, for whoever watches it.
  std::printf("%d of %d passes failed: %s\n", failed, method.tasks, st.failure.c_str());
  std::puts(error_line(kPassFailed));
  return kPassFailed;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc <= 1) {
    print_usage();
    return kUsage;
  }
  Options o;
  opterr = 0;  // a refused option is named once below
  int c;
  while ((c = getopt(argc, argv, "dm:hvT:b:")) != -1) {
    switch (c) {
      case 'T': {
        int fd = open(optarg, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          std::printf("Targetdevice(%s) is not found.\n\n", optarg);
          return option_error(kNotFound);
        }
        close(fd);
        o.target = optarg;
        std::printf("Targetdevice setted:[%s]\n", optarg);
        break;
      }
      case 'm': {
        std::optional<int> m = find_method(optarg);
        if (!m) {
          kestrun::complain_bad_value("DiskScrub", "method", optarg, "a deleting method (dod, nsa, o_nsa, nato)");
          return option_error(kUsage);
        }
        o.method = *m;
        std::printf("Use deleting method:[%s]\n", optarg);
        break;
      }
      case 'b': {
        std::optional<uint64_t> size = parse_block_size(optarg);
        if (!size) {
          kestrun::complain_bad_value("DiskScrub", "block size", optarg, "a number of bytes from 1 to 1 GiB");
          return option_error(kUsage);
        }
        o.block_size = *size;
        std::printf("Block size setted:%llu\n", static_cast<unsigned long long>(o.block_size));
        break;
      }
      case 'd':
        debug = 1;
        break;
      case 'h':
        return option_error(kHelp);
      case 'v':
        print_banner();
        std::fflush(stdout);
        return erase(o);
      default:
        if (optopt == 'T' || optopt == 'm' || optopt == 'b') kestrun::complain_missing_value("DiskScrub", optopt);
        else kestrun::complain_unknown_option("DiskScrub", optopt, argv, optind);
        return option_error(kUsage);
    }
  }
  std::fflush(stdout);
  return erase(o);
}

}  // namespace diskscrub
