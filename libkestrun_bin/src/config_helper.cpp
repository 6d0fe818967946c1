// The settings command helper: reads, writes and deletes one key of any settings
// file, addressed by a registry-style key.
//
//   /etc/tavik/info/hostname   path form: the file, '/', the key
//   hostname.info.tavik.etc    dotted form: the key, then the path from its end
//
// The file is an appliance path like every fixed one: it is opened under the
// system root (KESTRUN_ROOT), with the caller's rights. Messages name it as the
// caller wrote it. From the command line, each failure also gets one line on
// standard error that says what is wrong (no such file, no such key, ...).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/cli.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace {

constexpr int kValueSize = 512;

// A registry key taken apart: the settings file (or a folder) and the key name.
struct RegistryKey {
  std::string path;  // as the caller named it
  std::string name;
  std::string file() const { return kestrun::sys_path(path); }  // where it is opened
};

// The front end's name, for the reasons below.
std::string g_front_end = "kestrun_cmd";

// The reason of a failure, for a person at the command line.
void reason(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void reason(const char* fmt, ...) {
  if (from_cmdline != 1) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Keys and paths come from the command line: a line end in one stays visible.
  std::fprintf(stderr, "%s: config_helper: %s\n", g_front_end.c_str(), kestrun::printable(text).c_str());
}

bool parse_registry_key(std::string_view text, RegistryKey* key) {
  if (text.find('/') != std::string_view::npos) {
    text = text.substr(0, text.find('.'));
    const size_t slash = text.rfind('/');
    key->path = std::string(text.substr(0, slash));
    key->name = std::string(text.substr(slash + 1));
    return true;
  }
  if (text.find('.') == std::string_view::npos) return false;
  // Empty components (two dots in a row) are skipped.
  std::vector<std::string_view> parts;
  for (size_t pos = 0; pos <= text.size();) {
    size_t dot = text.find('.', pos);
    if (dot == std::string_view::npos) dot = text.size();
    if (dot > pos) parts.push_back(text.substr(pos, dot - pos));
    pos = dot + 1;
  }
  if (parts.empty()) return false;
  key->name = std::string(parts.front());
  key->path.clear();
  for (size_t i = parts.size(); i-- > 1;) key->path.append("/").append(parts[i]);
  return true;
}

// A path as messages show it: its components from the last to the first, each
// after a '.' ("/etc/tavik/info" is ".info.tavik.etc").
std::string dotted(std::string_view path) {
  std::string out;
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > start) out.append(".").append(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return out;
}

void show_usage() { std::printf("Kestrun config_helper command\n"); }

void report_invalid(const RegistryKey& key) {
  std::printf("%s%s is not a valid registory key.\n", key.name.c_str(), dotted(key.path).c_str());
}

// Prints the value of the key in a settings file; false when it has none.
bool print_value(const RegistryKey& key) {
  char value[kValueSize] = {};
  if (get_StringbyKey(key.file().c_str(), key.name.c_str(), value, sizeof value) == nullptr) {
    reason("no key '%s' in %s", key.name.c_str(), key.path.c_str());
    return false;
  }
  std::printf("%s\n", value);
  return true;
}

// Prints a whole settings file inside braces, a key=value line at a time.
int print_file(const std::string& file) {
  const int fd = open(kestrun::sys_path(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  FILE* fp = regular ? fdopen(fd, "r") : nullptr;
  if (fp == nullptr) {
    if (fd >= 0) close(fd);
    std::printf("%s is not %s!\n", file.c_str(), regular || fd < 0 ? "exist" : "a file");
    std::printf("%s is not a valid registory key.\n", dotted(file).c_str());
    reason("%s: %s", file.c_str(), fd < 0 ? "no such file" : "not a regular file");
    return -1;
  }
  std::printf("\t%s\n\t{\n", dotted(file).c_str());
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, fp)) >= 0) {
    std::string_view text(line, static_cast<size_t>(n));
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t eq = text.find('=');
    const std::string_view k = text.substr(0, eq);
    const std::string_view v = eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
    std::printf("\t\t%.*s=%.*s\n", static_cast<int>(k.size()), k.data(), static_cast<int>(v.size()), v.data());
  }
  std::free(line);
  std::fclose(fp);
  std::printf("\t}\n");
  return 0;
}

// The key's settings file is missing (or a folder): the fixed message, and
// the real reason for the person at the command line.
int report_no_file(const RegistryKey& key) {
  report_invalid(key);
  struct stat st {};
  const bool there = stat(key.file().c_str(), &st) == 0;
  reason("%s: %s", key.path.c_str(), !there ? "no such file or folder" : "not a settings file");
  return -1;
}

int do_read(const RegistryKey& key) {
  if (IsFileExist(key.file().c_str())) return print_value(key) ? 0 : -1;
  if (IsDirExist(key.file().c_str())) return print_file(key.path + "/" + key.name);
  return report_no_file(key);
}

int do_write(const RegistryKey& key, const char* value) {
  if (!IsFileExist(key.file().c_str())) return report_no_file(key);
  char old[kValueSize];
  if (get_StringbyKey(key.file().c_str(), key.name.c_str(), old, sizeof old) == nullptr)
    std::printf("%s%s is not exist in registory. newly add it.\n", key.name.c_str(), dotted(key.path).c_str());
  if (set_StringbyKey(key.file().c_str(), key.name.c_str(), value) != 0) {
    reason("%s: '%s' cannot be written (a key with '=' or blanks, a value with a line end, or the file "
           "cannot be replaced)",
           key.path.c_str(), key.name.c_str());
    return -1;
  }
  return print_value(key) ? 0 : -1;
}

int do_delete(const RegistryKey& key) {
  if (!IsFileExist(key.file().c_str())) return report_no_file(key);
  if (del_StringbyKey(key.file().c_str(), key.name.c_str(), nullptr) == 0) return 0;
  reason("%s: cannot be rewritten", key.path.c_str());
  return -1;
}

}  // namespace

extern "C" {

void LibKestrunBin_ConfigHelperShowUsage(void) { show_usage(); }

int LibKestrunBin_ConfigHelper(int argc, char** argv) {
  if (argc < 2 || argv == nullptr) return -1;
  if (argv[0] != nullptr && argv[0][0] != '\0') {
    const char* slash = std::strrchr(argv[0], '/');
    g_front_end = slash != nullptr ? slash + 1 : argv[0];
  }
  // The vector from the command word on. Options come before the operation word
  // only, so a value that begins with '-' is written as it stands.
  const int n = argc - 1;
  char** args = argv + 1;
  if (debug > 9) std::printf("argc=%d\nargv[0]=%s\n", n, args[0]);
  optind = 0;  // a fresh scan for every call in the process
  opterr = 0;
  int c;
  while ((c = getopt(n, args, "+h")) != -1) {
    show_usage();
    if (c != 'h') reason("unknown option '-%c'", optopt);
    return c == 'h' ? 0 : -1;
  }
  // The words left, counted with the command word.
  const int count = n - optind + 1;
  char** words = args + optind - 1;
  constexpr char kForms[] = "expected: read KEY | delete KEY | write KEY VALUE";
  if (count < 3) {
    reason("%s", kForms);
    return -1;
  }

  const std::string_view op = words[1];
  const bool is_delete = op.size() == 6 && op.substr(0, 5) == "delet";
  if (op == "read" || is_delete) {
    if (count != 3) {
      reason("%s", kForms);
      return -1;
    }
  } else if (op == "write") {
    if (count != 4) {
      reason("%s", kForms);
      return -1;
    }
  } else {
    show_usage();
    return 0;
  }

  RegistryKey key;
  if (!parse_registry_key(words[2], &key)) {
    reason("'%s' is not a registry key (/etc/tavik/info/hostname or hostname.info.tavik.etc)", words[2]);
    return -1;
  }
  if (op == "read") return do_read(key);
  const int r = is_delete ? do_delete(key) : do_write(key, words[3]);
  if (r == 0) LibKestrunBin_Sync();
  return r;
}

}  // extern "C"
