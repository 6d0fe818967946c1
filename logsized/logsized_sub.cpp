// The lists, the scan and the rotation.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "logsized.h"

int debug_out_to_stdout = 0;

namespace logsized {
namespace {

void vwrite(int priority, const std::string& text) {
  kestrun::log_msg(priority, "%s", text.c_str());
  if (debug_out_to_stdout == 1) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

std::string vformat(const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  const int len = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  if (len > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

const char* error_text() { return std::strerror(errno); }

bool exists_nofollow(const std::string& real_path) {
  struct stat st {};
  return lstat(real_path.c_str(), &st) == 0;
}

// Empties the log in place, so that the daemon writing it keeps its descriptor.
bool truncate_log(const std::string& real_path) {
  int fd = open(real_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, 0) == 0;
  return close(fd) == 0 && ok;
}

bool run_quiet(std::vector<std::string> argv) {
  kestrun::RunSpec spec;
  spec.argv = std::move(argv);
  return kestrun::exit_code(kestrun::run_tool(spec)) == 0;
}

std::string generation(const std::string& path, int n) { return path + "." + std::to_string(n) + ".gz"; }

UnwatchedLog* find_unwatched(Lists& lists, const std::string& path) {
  for (UnwatchedLog& e : lists.unwatched)
    if (e.path == path) return &e;
  return nullptr;
}

bool is_watched(const Lists& lists, const std::string& path) {
  for (const std::string& w : lists.watched)
    if (w == path) return true;
  return false;
}

bool matches_ignore_rule(const Lists& lists, const std::string& path) {
  for (const FilterRule& r : lists.filter)
    if (r.operation == kIgnore && path.find(r.pattern) != std::string::npos) return true;
  return false;
}

// The unwatched-log rules for a file seen again; true when it was rotated.
bool check_known_log(UnwatchedLog& e, uint64_t size) {
  e.present_size = size;
  const bool grown = e.rotated != 0 || e.present_size > e.first_size;
  const uint64_t limit = grown ? kGrownLimit : kUngrownLimit;
  if (e.present_size < limit) return false;
  if (!rotate_log(e.path)) {
    say(kError, "Rotate failed %s\n", e.path.c_str());
    return false;
  }
  say(kProgress, "Rotating %s\n", e.path.c_str());
  if (grown) {
    if (e.announced == 0) {
      e.announced = 1;
      say(kError, "log file (%s) is newly rotated\n", e.path.c_str());
    }
    e.rotated = 1;
  }
  return true;
}

}  // namespace

void say(int level, const char* fmt, ...) {
  if (debug < level) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03d : ", level);
  vwrite(LOG_INFO, prefix + text);
}

void announce(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  vwrite(priority, text);
}

std::vector<std::string> watched_tokens(std::string_view line) {
  std::vector<std::string> out;
  const std::string_view needle(kLogDir);
  while (line.find(needle) != std::string_view::npos) {
    const size_t start = line.find_first_not_of(" \t");
    const size_t end = line.find_first_of(" \t", start);
    out.emplace_back(line.substr(start, end - start));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

bool LogSizedSub_SetupLogWatched(Lists& lists) {
  DirHandle dir(opendir(kestrun::sys_path(kRotateConfDir).c_str()));
  if (!dir) {
    say(kError, "Can't open dir(%s) : %s\n", kRotateConfDir, error_text());
    return false;
  }
  bool ok = true;
  while (dirent* de = readdir(dir.get())) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    const std::string file = std::string(kRotateConfDir) + "/" + de->d_name;
    std::unique_ptr<FILE, FileCloser> fp(std::fopen(kestrun::sys_path(file).c_str(), "re"));
    if (!fp) {
      say(kError, "Can't open the file(%s)\n", file.c_str());
      ok = false;
      continue;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, fp.get())) > 0) {
      std::string_view text(line, static_cast<size_t>(len));
      text = text.substr(0, text.find('\n'));
      for (std::string& token : watched_tokens(text)) {
        say(kTrace, "%s is added to watched list\n", token.c_str());
        lists.watched.push_front(std::move(token));
      }
    }
    std::free(line);
  }
  if (debug >= kTrace) {
    int n = 0;
    for (const std::string& w : lists.watched) say(kTrace, "watched log %03d : %s\n", ++n, w.c_str());
  }
  return ok;
}

bool LogSizedSub_SetupFilter(Lists& lists) {
  lists.filter.push_front({".gz", "gunzipped log(log rotated)", kIgnore});
  return true;
}

void reopen_syslog() { run_quiet({"killall", "-HUP", "syslogd"}); }

void CheckSizeWatchedLog(const std::string& path) {
  const std::string real = kestrun::sys_path(path);
  struct stat st {};
  if (lstat(real.c_str(), &st) != 0) {
    say(kError, "%s : Failed to get stat(%s) : %s\n", "CheckSizeWatchedLog", path.c_str(), error_text());
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < kWatchedLimit) return;
  if (unlink(real.c_str()) != 0) {
    say(kError, "%s : Failed to remove(%s) : %s\n", "CheckSizeWatchedLog", path.c_str(), error_text());
    return;
  }
  reopen_syslog();
  announce(LOG_INFO, "Warning! Log file[%s] was removed for big size[%llu].\n", path.c_str(),
           static_cast<unsigned long long>(size));
  say(kProgress, "%s : Log size [%llu] ... Removed\n", path.c_str(), static_cast<unsigned long long>(size));
}

void CheckSizeUnwatchedLog(Lists& lists, const std::string& dir) {
  DirHandle d(opendir(kestrun::sys_path(dir).c_str()));
  if (!d) {
    say(kError, "Can't open dir(%s) : %s\n", dir.c_str(), error_text());
    return;
  }
  bool rotated_here = false;
  while (dirent* de = readdir(d.get())) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + de->d_name;
    struct stat st {};
    // Never through a symlink: only the files and folders that are really here.
    if (lstat(kestrun::sys_path(path).c_str(), &st) != 0) {
      say(kError, "Failed to get stat(%s) : %s\n", path.c_str(), error_text());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      CheckSizeUnwatchedLog(lists, path);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (is_watched(lists, path)) {
      say(kRoutine, "%s is in watchedlog list\n", path.c_str());
      CheckSizeWatchedLog(path);
      continue;
    }
    if (matches_ignore_rule(lists, path)) {
      say(kTrace, "Filter matched : %s (%s)\n", path.c_str(), "Ignore");
      CheckSizeWatchedLog(path);
      continue;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    UnwatchedLog* known = find_unwatched(lists, path);
    if (known == nullptr) {
      say(kFound, "Unwatched log found (%s)\n", path.c_str());
      lists.unwatched.push_front({path, size, size, 0, 0});
      say(kDetail, "%s is added to unwatched log list. present size is %llu\n", path.c_str(),
          static_cast<unsigned long long>(size));
      continue;
    }
    say(kRoutine, "%s is already added to unwatched log list\n", path.c_str());
    if (check_known_log(*known, size)) rotated_here = true;
  }
  if (rotated_here) reopen_syslog();
}

bool rotate_log(const std::string& path) {
  const std::string real = kestrun::sys_path(path);
  for (int n = kGenerations; n >= 1; --n) {
    const std::string from = generation(real, n);
    if (!exists_nofollow(from)) continue;
    if (n == kGenerations) {
      unlink(from.c_str());
      continue;
    }
    const bool moved = std::rename(from.c_str(), generation(real, n + 1).c_str()) == 0;
    say(moved ? kProgress : kError, moved ? "Success to rotate (%s to %s)\n" : "Failed to rotate (%s to %s)\n",
        generation(path, n).c_str(), generation(path, n + 1).c_str());
  }
  const std::string copy = real + ".1";
  if (!run_quiet({"cp", "--", real, copy}) || !truncate_log(real)) {
    // Whatever part of the copy was made goes, or the next scan would take it
    // for a log of its own.
    unlink(copy.c_str());
    say(kError, "Failed to rotate (%s to %s)\n", path.c_str(), (path + ".1").c_str());
    return false;
  }
  say(kProgress, "Success to rotate (%s to %s)\n", path.c_str(), (path + ".1").c_str());
  // The log is already emptied: a failed compression keeps the plain copy and
  // still counts as a rotation.
  if (!run_quiet({"gzip", "--", copy}))
    say(kError, "Failed to rotate (%s to %s)\n", (path + ".1").c_str(), generation(path, 1).c_str());
  return true;
}

std::string dump_text(const Lists& lists) {
  std::string out;
  int n = 0;
  for (const UnwatchedLog& e : lists.unwatched) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d : ", ++n);
    // "%03d : %s\t %llu\t%llu\t%d\t%d\n", built up so that no path is cut short.
    out += number + e.path + "\t " + std::to_string(e.first_size) + "\t" + std::to_string(e.present_size) + "\t" +
           std::to_string(e.announced) + "\t" + std::to_string(e.rotated) + "\n";
    say(kDetail, "Detected unwatched log %03d : %s\n", n, e.path.c_str());
  }
  return out;
}

bool write_dump(const Lists& lists) {
  // Replaced through a new file and a rename: a link planted at this name in
  // /tmp is replaced, never followed.
  return kestrun::replace_file(kestrun::sys_path(kDumpFile), dump_text(lists), 0644) == 0;
}

}  // namespace logsized
