// DiskScrub: overwrites a block device (or an image file) completely, once or
// several times, by one of a few named erasure methods, reporting its progress
// in /var/tmp/diskscrub/progress and a summary in the system log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Set by -d: each status update is also printed. The system library's own flag,
// shared with it.
extern "C" int debug;

namespace diskscrub {

inline constexpr char kProgramName[] = "DiskScrub";
inline constexpr char kVersion[] = "1.04";
inline constexpr char kLogName[] = "diskscrub";
inline constexpr char kStatusDir[] = "/var/tmp/diskscrub";
inline constexpr char kStatusFile[] = "progress";

// Exit statuses.
enum ExitStatus {
  kErased = 0,
  kNotFound = 10,
  kMounted = 11,      // mounted, or held open by another user
  kPipeFailed = 12,   // the mount check could not run
  kNoSize = 13,       // the size of the target cannot be learned
  kPassFailed = 14,   // a pass could not open, write or flush the target
  kHelp = 100,
  kUsage = 255,
};

enum class PassKind { kZero, kOne, kRandom };

struct PassInfo {
  PassKind kind;
  const char* procedure;  // in the status file
  const char* trace;      // in the system log
  const char* started;    // printed
  const char* finished;   // printed
};
const PassInfo& pass_info(PassKind kind);

inline constexpr int kMaxPasses = 7;

struct Method {
  const char* name;
  const char* trace;
  int tasks;
  PassKind passes[kMaxPasses];
};

// The methods in order; the index is the method number.
inline constexpr Method ARG_METHODS[] = {
    {"dod", "DoDod", 3, {PassKind::kZero, PassKind::kOne, PassKind::kRandom}},
    {"nsa", "DoNSA", 3, {PassKind::kRandom, PassKind::kRandom, PassKind::kZero}},
    {"o_nsa", "DoONSA", 4, {PassKind::kZero, PassKind::kOne, PassKind::kZero, PassKind::kOne}},
    {"nato", "DoNATO", 7,
     {PassKind::kZero, PassKind::kOne, PassKind::kZero, PassKind::kOne, PassKind::kZero, PassKind::kOne,
      PassKind::kRandom}},
};
inline constexpr int kMethodCount = static_cast<int>(sizeof ARG_METHODS / sizeof ARG_METHODS[0]);

// The method number of a name, or nullopt.
std::optional<int> find_method(std::string_view name);

enum BlockSizeType : uint64_t {
  kBlock1K = 1024,
  kBlock4K = 4096,
  kBlock64K = 65536,
  kBlock1M = 1048576,
};
inline constexpr uint64_t kDefaultBlockSize = kBlock64K;
// Larger blocks than this are refused: the buffer must fit a small board's memory.
inline constexpr uint64_t kMaxBlockSize = 1ULL << 30;

// A block size from "-b": decimal, 1 to kMaxBlockSize.
std::optional<uint64_t> parse_block_size(const char* text);

// One record per run.
struct EraseState {
  int method = 0;
  std::string devpath;
  uint64_t block_size = kDefaultBlockSize;
  uint64_t written = 0;      // in the current task
  uint64_t target_size = 0;  // bytes
  int tasks = 0;
  int task = 0;  // 1-based
  PassKind kind = PassKind::kZero;
  int64_t task_start = 0;
  int64_t last_update = 0;
  int64_t run_start = 0;
  // The first pass that failed: "2/3 One_Filling (write: No space left on device)".
  std::string failure;
};

// The text of the status file at time `now`.
std::string status_text(const EraseState& st, int64_t now);
// Rewrites the status file (best effort); removes it.
void update_status(EraseState& st);
void remove_status();

// Fills a block with a pass's data: 0x00, 0xFF or pseudo-random bytes.
class BlockFiller {
 public:
  // Random data is seeded with the microseconds of the current time.
  explicit BlockFiller(PassKind kind);
  BlockFiller(PassKind kind, unsigned seed);
  void fill(uint8_t* buf, size_t len);

 private:
  void fill_words(uint8_t* buf, size_t words);

  PassKind kind_;
  char random_state_[128];
  random_data random_{};
};

// One pass over the whole target; false when it failed (recorded in st.failure).
bool run_pass(EraseState& st, PassKind kind);

// The size of a block device from /sys/class/block/<name>/size (512-byte
// sectors); 0 when it cannot be read.
uint64_t sysfs_block_size(const std::string& name);

// The program (argv as main gets it).
int run(int argc, char** argv);

}  // namespace diskscrub
