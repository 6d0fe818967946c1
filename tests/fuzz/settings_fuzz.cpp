// Settings files of any bytes: the reader and the writer must not crash, and a
// rewrite must do exactly what it says (set or delete one key, keep the rest).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kestrun/base/fileio.h"
#include "kestrun_bin.h"

namespace {

const std::string& scratch_file() {
  static std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/kestrun-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl + "/info";
  }();
  return path;
}

void put(const std::string& path, std::string_view data) {
  if (kestrun::replace_file(path, data) != 0) std::abort();
}

std::string get(const std::string& path, const char* key) {
  char buf[4096] = {};
  return get_StringbyKey(path.c_str(), key, buf, sizeof buf) ? std::string(buf) : std::string("\x01missing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_file();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // A key from the input itself (its first word), so that present keys get hit.
  std::string key(text.substr(0, std::min<size_t>(text.find_first_of("= \t\r\n\v\f"), 40)));
  const char* keys[] = {key.c_str(), "hostname", "a", ""};

  put(path, text);
  for (const char* k : keys) get(path, k);
  char piece[8];
  grep_file(path.c_str(), "=", piece, sizeof piece);

  // Set: the key reads back as written; other keys keep their first values.
  const std::string before_other = get(path, "other");
  const bool settable = key != "other" && key.find('\0') == std::string::npos;
  if (set_StringbyKey(path.c_str(), key.c_str(), "new value") == 0) {
    if (get(path, key.c_str()) != "new value") std::abort();
    if (settable && get(path, "other") != before_other) std::abort();
    if (del_StringbyKey(path.c_str(), key.c_str(), nullptr) != 0) std::abort();
    if (get(path, key.c_str()) != "\x01missing") std::abort();
    if (settable && get(path, "other") != before_other) std::abort();
  }

  // The field and list helpers on the same bytes.
  std::string src(text.substr(0, text.find('\0')));
  char field[64];
  for (int f = 0; f < 4; ++f) LibKestrunBin_GetSpecifiedKey(field, sizeof field, src.c_str(), "<>", f);
  LibKestrunBin_IsContainedInStringList(src.c_str(), "users", ',');
  LibKestrunBin_HexToUl(src.c_str(), static_cast<int>(std::min<size_t>(src.size(), 20)));
  std::string buf(src);
  buf.push_back('\0');
  remove_character(buf.data(), static_cast<int>(buf.size()), '"');
  return 0;
}
