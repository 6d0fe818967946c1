#include "kestrun/base/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kestrun/base/log.h"

namespace kestrun {
namespace {

LastWords g_last_words = nullptr;

// Prepared before any fault, so the handler allocates nothing.
constexpr size_t kMaxFiles = 4;
constexpr size_t kMaxPath = 512;
char g_files[kMaxFiles][kMaxPath];
size_t g_file_count = 0;

void remove_files(int) {
  for (size_t i = 0; i < g_file_count; ++i) unlink(g_files[i]);
}

extern "C" void illegal_exit(int sig) {
  log_msg(LOG_EMERG, "Illigal exit.: sig=%d\n", sig);
  if (g_last_words != nullptr) g_last_words(sig);
  _exit(128 + sig);
}

}  // namespace

void on_illegal_exit(LastWords last_words) {
  g_last_words = last_words;
  static char* alt_stack = nullptr;
  if (alt_stack == nullptr) {
    const size_t size = 64 * 1024;
    alt_stack = static_cast<char*>(std::malloc(size));
    if (alt_stack != nullptr) {
      stack_t ss{};
      ss.ss_sp = alt_stack;
      ss.ss_size = size;
      sigaltstack(&ss, nullptr);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = illegal_exit;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
  sigaction(SIGILL, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
}

void on_illegal_exit_removing(const std::vector<std::string>& files) {
  g_file_count = 0;
  for (const std::string& f : files) {
    if (g_file_count == kMaxFiles || f.size() >= kMaxPath) continue;
    std::memcpy(g_files[g_file_count], f.c_str(), f.size() + 1);
    ++g_file_count;
  }
  on_illegal_exit(remove_files);
}

}  // namespace kestrun
