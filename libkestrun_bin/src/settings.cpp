// Key=value settings files and the text helpers that go with them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"

int debug = 0;
int from_cmdline = 0;

namespace kestrun::lib {

void* (*pipe_realloc)(void*, size_t) = std::realloc;

namespace {

constexpr std::string_view kWhite = " \t\n\v\f\r";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strings given to the writer cannot hold a NUL (they end there); getline() lines can.
std::string_view c_text(const char* s, size_t n) { return std::string_view(s, strnlen(s, n)); }

}  // namespace

// A value may not start a new line (a value from the network could add keys).
bool value_ok(std::string_view v) { return v.find_first_of("\r\n") == std::string_view::npos; }

// A key may not hold '=' or white space, nor begin a comment: such a key could
// never be read back.
bool key_ok(std::string_view k) {
  return k.find('=') == std::string_view::npos && k.find_first_of(kWhite) == std::string_view::npos &&
         (k.empty() || k.front() != '#');
}

bool line_key(std::string_view line, std::string_view* key) {
  size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  std::string_view rest = line.substr(start);
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos || (!rest.empty() && rest.front() == '#')) return false;
  std::string_view k = rest.substr(0, eq);
  *key = k.substr(0, k.find_first_of(kWhite));
  return true;
}

}  // namespace kestrun::lib

using kestrun::lib::line_key;

extern "C" {

char* getNextKey(char* line) {
  if (line == nullptr) return line;
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void remove_space(char* text) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  for (size_t i = 0; i < len; ++i)
    if (std::strchr(" \t\n\v\f\r", text[i]) != nullptr) text[i] = '\0';
}

void remove_last_crlf(char* text) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) text[--len] = '\0';
}

void remove_character(char* buf, int length, char c) {
  if (buf == nullptr || length < 1) return;
  // The bytes of the first length-1 are compacted; each deletion pulls the tail one
  // place left, so the freed places end up holding copies of the last byte. (If that
  // byte is itself the one deleted, NULs take its place: the shifting would never end.)
  const size_t n = static_cast<size_t>(length) - 1;
  size_t w = 0;
  for (size_t r = 0; r < n; ++r)
    if (buf[r] != c) buf[w++] = buf[r];
  const char fill = buf[n] == c ? '\0' : buf[n];
  for (; w < n; ++w) buf[w] = fill;
}

char* grep_file(const char* path, const char* text, char* buf, int size) {
  if (path == nullptr || text == nullptr || buf == nullptr || size < 1) return nullptr;
  std::memset(buf, 0, static_cast<size_t>(size));
  FILE* fp = std::fopen(path, "re");
  if (fp == nullptr) {
    std::printf("%s:file %s open fail.\n", "grep_file", path);
    return nullptr;
  }
  char* found = nullptr;
  // fgets() with room for size-2 bytes of line; below 3 it could read nothing forever.
  while (size >= 3 && std::fgets(buf, size - 1, fp) != nullptr) {
    if (std::strstr(buf, text) != nullptr) {
      found = buf;
      break;
    }
  }
  std::fclose(fp);
  return found;
}

char* get_StringbyKey(const char* path, const char* key, char* dst, int size) {
  if (path == nullptr || key == nullptr || dst == nullptr || size < 1) return nullptr;
  if (!IsFileExist(path)) return nullptr;
  FILE* fp = std::fopen(path, "re");
  if (fp == nullptr) return nullptr;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  char* result = nullptr;
  // Whole lines, however long: a long value must neither be cut nor yield a "key"
  // from its middle.
  while ((n = getline(&line, &cap, fp)) >= 0) {
    std::string_view text = kestrun::lib::c_text(line, static_cast<size_t>(n));
    std::string_view k;
    if (!line_key(text, &k) || k != key) continue;
    char* value = line + (text.find('=') + 1);
    remove_last_crlf(value);
    std::strncpy(dst, value, static_cast<size_t>(size) - 1);
    dst[size - 1] = '\0';
    result = dst;
    break;
  }
  std::free(line);
  std::fclose(fp);
  return result;
}

int set_StringbyKeyExtend(const char* path, const char* key, const char* value, int mode) {
  using kestrun::lib::key_ok;
  using kestrun::lib::value_ok;
  if (path == nullptr || key == nullptr || !key_ok(key)) return -1;
  const bool remove = mode == 2;
  if (!remove && (value == nullptr || !value_ok(value))) return -1;

  std::string old;
  if (!kestrun::read_file(path, &old)) {
    // Only a missing file is empty; one we cannot read must not be overwritten.
    if (errno != ENOENT) {
      std::printf("%s : %s\n", "set_StringbyKeyExtend", std::strerror(errno));
      return -1;
    }
    old.clear();
  }

  std::string out;
  out.reserve(old.size() + std::strlen(key) + (remove ? 0 : std::strlen(value)) + 2);
  size_t pos = 0;
  while (pos < old.size()) {
    size_t end = old.find('\n', pos);
    end = end == std::string::npos ? old.size() : end + 1;
    std::string_view line(old.data() + pos, end - pos);
    pos = end;
    std::string_view k;
    bool has_key = line_key(line, &k);
    if (has_key && k == key) continue;
    // The trace shows keys only: settings files hold passwords.
    if (debug > 9) std::printf("write : %.*s\n", has_key ? static_cast<int>(k.size()) : 1, has_key ? k.data() : "-");
    out.append(line);
  }
  if (!remove) {
    // A last line without its line end must not swallow the new key.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(key).append("=").append(value).append("\n");
  }

  kestrun::ReplaceStep step{};
  int r = kestrun::replace_file(path, out, 0666, &step);
  if (r == 0) return 0;
  if (step == kestrun::ReplaceStep::kCreate)
    std::printf("%s:file %s_tmp open fail.\n", "set_StringbyKeyExtend", path);
  else
    std::printf("%s : %s\n", "set_StringbyKeyExtend", std::strerror(-r));
  return -1;
}

int set_StringbyKey(const char* path, const char* key, const char* value) {
  return set_StringbyKeyExtend(path, key, value, 1);
}

int del_StringbyKey(const char* path, const char* key, const char* value) {
  return set_StringbyKeyExtend(path, key, value, 2);
}

int ExecPipe(const char* command, char** out) {
  if (out == nullptr) return -1;
  size_t cap = 2048;
  char* block = static_cast<char*>(std::calloc(cap, 1));
  *out = block;
  if (block == nullptr || command == nullptr) return -1;

  kestrun::Spawned child = kestrun::spawn_reader(kestrun::shell_command(command));
  if (child.pid < 0) return -1;

  size_t len = 0;
  char chunk[1024];
  for (;;) {
    ssize_t n = read(child.out_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t got = static_cast<size_t>(n);
    // Room for the text and its terminating NUL: a full block doubles first.
    while (len + got + 1 > cap) {
      void* grown = kestrun::lib::pipe_realloc(block, cap * 2);
      if (grown == nullptr) {
        close(child.out_fd);
        kestrun::wait_child(child.pid);
        return -1;  // *out still holds the old, valid block
      }
      if (debug > 100) std::printf("ExecPipe: realloc %zu -> %zu\n", cap, cap * 2);
      block = static_cast<char*>(grown);
      cap *= 2;
      *out = block;
    }
    std::memcpy(block + len, chunk, got);
    len += got;
  }
  block[len] = '\0';
  close(child.out_fd);
  return kestrun::wait_child(child.pid);
}

namespace {
// Opened without blocking (a FIFO must not hang the caller) and examined by fstat.
int open_kind(const char* path) {
  if (path == nullptr) return -1;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  int kind = fstat(fd, &st) == 0 ? static_cast<int>(st.st_mode & S_IFMT) : -1;
  close(fd);
  return kind;
}
}  // namespace

int IsFileExist(const char* path) { return open_kind(path) == S_IFREG ? 1 : 0; }

int IsDirExist(const char* path) { return open_kind(path) == S_IFDIR ? 1 : 0; }

int LibKestrunBin_GetSpecifiedKey(char* dst, uint64_t dst_size, const char* src, const char* delimiters,
                                  int field) {
  if (dst == nullptr || src == nullptr || delimiters == nullptr) return -1;
  std::string_view copy(src);
  copy = copy.substr(0, copy.find('\n'));
  std::string_view result = copy;
  if (field > 0) {
    size_t pos = 0;
    for (int i = 1; i <= field; ++i) {
      if (pos >= copy.size()) return -1;
      size_t start = copy.find_first_not_of(delimiters, pos);
      if (start == std::string_view::npos) return -1;
      size_t end = copy.find_first_of(delimiters, start);
      if (end == std::string_view::npos) end = copy.size();
      result = copy.substr(start, end - start);
      pos = end + 1;
    }
  }
  if (static_cast<uint64_t>(result.size()) >= dst_size) return -1;
  std::memcpy(dst, result.data(), result.size());
  dst[result.size()] = '\0';
  return 0;
}

int LibKestrunBin_IsContainedInStringList(const char* list, const char* item, char separator) {
  if (list == nullptr) return -1;
  if (item == nullptr) return 0;
  const size_t item_len = std::strlen(item);
  const char* p = list;
  for (;;) {
    // An element ends at the first separator from its second character on.
    const char* end = *p != '\0' ? std::strchr(p + 1, separator) : nullptr;
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == item_len && std::memcmp(p, item, len) == 0) return 1;
    if (end == nullptr) return 0;
    p = end + 1;
  }
}

int32_t LibKestrunBin_HexToUl(const char* text, int length) {
  if (text == nullptr) return 0;
  if (length > 16) {
    if (debug > 9) std::printf("hex=%s\nlen=%d\n", text, length);
    return -7;
  }
  char copy[17] = {};
  size_t take = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
  std::memcpy(copy, text, take);
  const char* p = copy;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t value = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    else break;
    if (debug > 9) std::printf("p=%s\n", p);
    value = (value << 4) + static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

int LibKestrunBin_Basename(char* dst, const char* path, int size) {
  if (dst == nullptr || path == nullptr || size < 1) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  size_t len = strnlen(base, static_cast<size_t>(size) - 1);
  std::memcpy(dst, base, len);
  dst[len] = '\0';
  return 0;
}

int LibKestrunBin_GetLastWord(char* dst, const char* text, const char* delimiter, int length) {
  if (dst == nullptr || text == nullptr || delimiter == nullptr || length < 1) return 0;
  const char* last = delimiter[0] != '\0' ? std::strrchr(text, delimiter[0]) : nullptr;
  const char* word = last != nullptr ? last + 1 : text;
  std::strncpy(dst, word, static_cast<size_t>(length) - 1);
  dst[length - 1] = '\0';
  if (debug > 9) std::printf("%s : dst = %s\n", "LibKestrunBin_GetLastWord", dst);
  return 0;
}

int LibKestrunBin_AvoidLastWord(char* dst, const char* text, const char* delimiter, int size) {
  if (dst == nullptr || text == nullptr || delimiter == nullptr || size < 1) return -1;
  char* copy = strdup(text);
  if (copy == nullptr) return -1;
  char* last = delimiter[0] != '\0' ? std::strrchr(copy, delimiter[0]) : nullptr;
  if (last == nullptr) copy[0] = '\0';
  else *last = '\0';
  // Within the caller's size: a result that does not fit is refused, not overrun.
  size_t len = std::strlen(copy);
  int rc = 0;
  if (len >= static_cast<size_t>(size)) {
    len = 0;
    rc = -1;
  }
  std::memcpy(dst, copy, len);
  dst[len] = '\0';
  std::free(copy);
  return rc;
}

}  // extern "C"
