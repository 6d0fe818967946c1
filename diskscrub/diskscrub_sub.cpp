// The passes, their data and the status file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "diskscrub.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"

namespace diskscrub {
namespace {

const PassInfo kPasses[] = {
    {PassKind::kZero, "Zero_filling", "DoZeroFill", "zerofill started", "\nzerofill finished"},
    {PassKind::kOne, "One_Filling", "DoOneFill", "one fill started", "\none fill finished."},
    {PassKind::kRandom, "Random_Filling", "DoRandFill", "rondomfill started", "\nrandomfill finished"},
};

// Status updates: after the first write, then after every further 1001.
constexpr uint64_t kWritesPerUpdate = 1001;

std::string status_path() { return kestrun::sys_path(kStatusDir) + "/" + kStatusFile; }

// "mkdir -p" without a shell.
void make_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

// The status folder lies in a folder every user may write: it is used only when
// it is a real folder of our own, never through a link someone planted.
bool status_dir_is_ours() {
  struct stat st {};
  return lstat(kestrun::sys_path(kStatusDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool write_status(const std::string& text) {
  if (!status_dir_is_ours()) return false;
  return kestrun::replace_status_file(status_path(), text, 0644) == 0;
}

void append_count(std::string& out, const char* label, int64_t v) {
  out += label;
  out += std::to_string(v);
  out += '\n';
}

// a / b, or `otherwise` when b is 0 (no time elapsed or nothing written yet).
int64_t divide(int64_t a, int64_t b, int64_t otherwise) { return b == 0 ? otherwise : a / b; }

// An estimate that cannot be made yet reads -1.
constexpr int64_t kUnknown = -1;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

bool write_all(int fd, const uint8_t* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const PassInfo& pass_info(PassKind kind) {
  for (const PassInfo& p : kPasses)
    if (p.kind == kind) return p;
  return kPasses[0];
}

std::optional<int> find_method(std::string_view name) {
  for (int i = 0; i < kMethodCount; ++i)
    if (name == ARG_METHODS[i].name) return i;
  return std::nullopt;
}

std::optional<uint64_t> parse_block_size(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || v == 0 || v > kMaxBlockSize) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::string status_text(const EraseState& st, int64_t now) {
  const int64_t size = static_cast<int64_t>(st.target_size);
  const int64_t written = static_cast<int64_t>(st.written);
  const int64_t done = (st.task - 1) * size + written;
  const int64_t spent = now - st.run_start;
  const int64_t speed = divide(done, spent, 0);
  const int64_t task_spent = now - st.task_start;
  const int64_t task_speed = divide(written, task_spent, 0);

  std::string out = "[Process Information]\n";
  out += std::string("Method=") + ARG_METHODS[st.method].name + "\n";
  append_count(out, "Progress=", divide(done * 100, st.tasks * size, 0));
  append_count(out, "Spent=", spent);
  append_count(out, "Estimated_remain=", divide((st.tasks - st.task + 1) * size - written, speed, kUnknown));
  append_count(out, "Speed=", speed);
  out += "\n[Target Information]\n";
  out += "DevicePath=" + st.devpath + "\n";
  append_count(out, "Target_size=", size);
  out += "\n[Task Information]\n";
  out += "Task=" + std::to_string(st.task) + "/" + std::to_string(st.tasks) + "\n";
  out += std::string("Procedure=") + pass_info(st.kind).procedure + "\n";
  append_count(out, "Finished=", written);
  append_count(out, "Progress=", divide(written * 100, size, 0));
  append_count(out, "Task_spent=", task_spent);
  append_count(out, "Task_estimated_remain=", divide(size - written, task_speed, kUnknown));
  append_count(out, "Task_speed=", task_speed);
  if (!st.failure.empty()) out += "\n[Error Information]\nFailed_task=" + st.failure + "\n";
  return out;
}

void update_status(EraseState& st) {
  const int64_t now = kestrun::clock_now();
  st.last_update = now;
  const std::string text = status_text(st, now);
  if (debug) std::fputs(text.c_str(), stdout);
  if (!write_status(text)) {
    make_dirs(kestrun::sys_path(kStatusDir));
    write_status(text);
  }
}

void remove_status() { unlink(status_path().c_str()); }

namespace {

// A word in little-endian byte order, to be copied out whole.
uint32_t to_le32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  uint8_t bytes[4];
  kestrun::store_le32(bytes, v);
  uint32_t out;
  std::memcpy(&out, bytes, 4);
  return out;
}

unsigned microseconds_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<unsigned>(tv.tv_usec);
}

}  // namespace

BlockFiller::BlockFiller(PassKind kind) : BlockFiller(kind, kind == PassKind::kRandom ? microseconds_now() : 0) {}

BlockFiller::BlockFiller(PassKind kind, unsigned seed) : kind_(kind) {
  if (kind_ != PassKind::kRandom) return;
  initstate_r(seed, random_state_, sizeof random_state_, &random_);
}

// Successive results of random_r, as many as the block holds, made in-line:
// the generator that initstate_r set up over a 128-byte state is an additive
// feedback one (each result is the sum of the words 3 and 31 places back, the
// lowest bit dropped), and one call per word would cost more than writing the
// block. The same state goes on with random_r afterwards.
void BlockFiller::fill_words(uint8_t* buf, size_t words) {
  int32_t* const state = random_.state;
  int32_t* const end = random_.end_ptr;
  if (random_.rand_type == 0 || state == nullptr || end == nullptr) {
    // The plain linear generator of the smallest state: no short cut.
    for (size_t i = 0; i < words; ++i) {
      int32_t word = 0;
      random_r(&random_, &word);
      kestrun::store_le32(buf + 4 * i, static_cast<uint32_t>(word));
    }
    return;
  }
  // The ring laid out flat, oldest word first: x[k] for k < degree is the word
  // `degree - k` places back, and x[i] = x[i - degree] + x[i - sep] for the rest.
  const size_t degree = static_cast<size_t>(end - state);
  const size_t sep = static_cast<size_t>((random_.fptr - random_.rptr + end - state) % (end - state));
  constexpr size_t kChunk = 1024, kMaxDegree = 63;
  uint32_t x[kMaxDegree + kChunk];
  if (degree > kMaxDegree || sep == 0 || sep >= degree) {
    for (size_t i = 0; i < words; ++i) {
      int32_t word = 0;
      random_r(&random_, &word);
      kestrun::store_le32(buf + 4 * i, static_cast<uint32_t>(word));
    }
    return;
  }
  size_t f = static_cast<size_t>(random_.fptr - state);
  for (size_t k = 0; k < degree; ++k) x[k] = static_cast<uint32_t>(state[(f + k) % degree]);
  for (size_t done = 0; done < words;) {
    const size_t n = std::min(kChunk, words - done);
    for (size_t i = 0; i < n; ++i) x[degree + i] = x[i] + x[i + degree - sep];
    uint32_t out[kChunk];
    for (size_t i = 0; i < n; ++i) out[i] = to_le32(x[degree + i] >> 1);
    std::memcpy(buf + 4 * done, out, 4 * n);
    std::memmove(x, x + n, degree * sizeof x[0]);
    done += n;
  }
  f = (f + words) % degree;
  for (size_t k = 0; k < degree; ++k) state[(f + k) % degree] = static_cast<int32_t>(x[k]);
  random_.fptr = state + f;
  random_.rptr = state + (f + degree - sep) % degree;
}

void BlockFiller::fill(uint8_t* buf, size_t len) {
  if (kind_ != PassKind::kRandom) {
    std::memset(buf, kind_ == PassKind::kOne ? 0xFF : 0x00, len);
    return;
  }
  const size_t words = len / 4;
  fill_words(buf, words);
  if (const size_t rest = len - 4 * words; rest > 0) {
    int32_t word = 0;
    random_r(&random_, &word);
    uint8_t tail[4];
    kestrun::store_le32(tail, static_cast<uint32_t>(word));
    std::memcpy(buf + 4 * words, tail, rest);
  }
}

bool run_pass(EraseState& st, PassKind kind) {
  const PassInfo& info = pass_info(kind);
  ++st.task;
  st.task_start = st.task == 1 ? st.run_start : kestrun::clock_now() - 1;
  st.kind = kind;
  st.written = 0;
  kestrun::log_msg(LOG_INFO, "task %s started.\n", info.trace);

  auto fail = [&](const char* step, int err) {
    const std::string why = std::to_string(st.task) + "/" + std::to_string(st.tasks) + " " + info.procedure +
                            " (" + step + ": " + std::strerror(err) + ")";
    kestrun::log_msg(LOG_ERR, "task %s failed. : %s\n", info.trace, why.c_str());
    if (st.failure.empty()) st.failure = why;
    update_status(st);
    return false;
  };

  const size_t block = static_cast<size_t>(st.block_size);
  std::unique_ptr<uint8_t, FreeDeleter> buf(static_cast<uint8_t*>(std::malloc(block)));
  if (!buf) return fail("memory", ENOMEM);
  BlockFiller filler(kind);
  filler.fill(buf.get(), block);
  const int fd = open(st.devpath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail("open", errno);
  std::puts(info.started);
  std::fflush(stdout);

  uint64_t writes = 0;
  while (st.written < st.target_size) {
    const size_t len = static_cast<size_t>(std::min<uint64_t>(st.block_size, st.target_size - st.written));
    if (kind == PassKind::kRandom) filler.fill(buf.get(), len);
    if (!write_all(fd, buf.get(), len)) {
      const int err = errno;
      close(fd);
      return fail("write", err);
    }
    st.written += len;
    if (writes++ % kWritesPerUpdate == 0) update_status(st);
  }
  // The pass counts only once its data is on the device.
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return fail("flush", err);
  }
  if (close(fd) != 0) return fail("flush", errno);
  std::puts(info.finished);
  std::fflush(stdout);
  kestrun::log_msg(LOG_INFO, "task %s finished. : %llu bytes zero filled.\n", info.trace,
                   static_cast<unsigned long long>(st.written));
  return true;
}

uint64_t sysfs_block_size(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return 0;
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path("/sys/class/block/" + name + "/size"), &text)) return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long long sectors = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || sectors > (UINT64_MAX >> 9)) return 0;
  return static_cast<uint64_t>(sectors) << 9;
}

}  // namespace diskscrub
