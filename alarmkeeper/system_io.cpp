#include "system_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kestrun/base/clock.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "lists.h"

namespace alarmkeeper {
namespace {

constexpr size_t kMaxRead = 64 * 1024;

bool in_shared_folder(std::string_view abs) { return abs.rfind("/tmp/", 0) == 0 || abs.rfind("/var/tmp/", 0) == 0; }

std::vector<std::string> panel_argv(const std::vector<std::string>& words) {
  std::vector<std::string> argv{kPanelctl, "-a"};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

}  // namespace

std::string SystemIo::now() { return time_text(kestrun::clock_now()); }

// The status files are ours alone: whatever else stands at the name (a link, a
// file of another owner) is removed first, so the new file neither goes through it
// nor takes over its owner or mode.
void SystemIo::write_status(const char* abs, const std::string& text) {
  const std::string path = kestrun::sys_path(abs);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) unlink(path.c_str());
  kestrun::replace_file(path, text, 0644);
}

std::optional<std::string> SystemIo::read(const char* abs) {
  // Anyone may plant a link in the shared folders; those files are never followed.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (in_shared_folder(abs) ? O_NOFOLLOW : 0);
  int fd = open(kestrun::sys_path(abs).c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while (text.size() < kMaxRead && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The administration daemon may not be there or not be listening: the message is
// then skipped rather than waited for.
void SystemIo::admin_message(const std::string& message) {
  int fd = open(kestrun::sys_path(kAdminFifo).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    ssize_t ignored = write(fd, message.data(), message.size());
    (void)ignored;
  }
  close(fd);
}

int SystemIo::panel(const std::vector<std::string>& words, bool quiet) {
  kestrun::RunSpec spec;
  spec.argv = panel_argv(words);
  int null_fd = -1;
  if (quiet) {
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    spec.output_fd = null_fd;
  }
  const int status = kestrun::run_tool(spec);
  if (null_fd >= 0) close(null_fd);
  if (status == 0) return 0;
  const int code = kestrun::exit_code(status);
  return code > 0 ? code : -1;
}

std::optional<std::string> SystemIo::panel_query(const std::string& command) {
  kestrun::RunSpec spec;
  spec.argv = panel_argv({command});
  kestrun::Spawned child = kestrun::spawn_reader(spec);
  if (child.pid < 0) return std::nullopt;
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(child.out_fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  close(child.out_fd);
  kestrun::wait_child(child.pid);
  return out;
}

void SystemIo::pause(unsigned seconds) { kestrun::sleep_seconds(seconds); }

void SystemIo::say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace alarmkeeper
