#include "kestrun/base/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "kestrun/base/log.h"

namespace kestrun {
namespace {

LastWords g_last_words = nullptr;

extern "C" void illegal_exit(int sig) {
  log_msg(LOG_EMERG, "Illigal exit.: sig=%d\n", sig);
  _exit(g_last_words != nullptr ? g_last_words(sig) : 1);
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

}  // namespace kestrun
