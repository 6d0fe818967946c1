// Text and charset helpers, the mount test, the spool folder search, name checks
// and the writer of generated files.
#include "utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace confsmith {

int replace_text(std::string* text, std::string_view pattern, std::string_view replacement) {
  if (replacement.size() > pattern.size())
    std::printf("[waring! %s %d] this routine have a over flow probabirity.\n", "utils", 218);
  if (pattern.empty()) return 1;
  if (pattern.front() == '^') {
    text->insert(0, replacement);
    return 1;
  }
  std::string out;
  out.reserve(text->size());
  size_t pos = 0;
  for (size_t hit; (hit = text->find(pattern, pos)) != std::string::npos; pos = hit + pattern.size()) {
    out.append(*text, pos, hit - pos);
    out.append(replacement);
  }
  out.append(*text, pos);
  *text = std::move(out);
  return 1;
}

namespace {
// The charset names of the code page indexes (the settings spell ISO names with
// an underscore, the SMB server with a hyphen).
constexpr const char* kCharsets[23] = {
    "CP932",  "CP437",  "CP936",  "CP949",  "CP950",  "CP775",     "CP850",     "CP852",
    "CP857",  "CP860",  "CP1250", "CP1251", "CP1252", "CP1253",    "CP1254",    "CP1255",
    "CP1256", "CP1257", "ISO8859-1", "ISO8859-2", "ISO8859-9", "ISO8859-13", "ISO8859-15"};
}  // namespace

const char* IconvCodeCharset(int index) {
  const char* name = index >= 0 && index < 23 ? kCharsets[index] : kCharsets[0];
  std::printf(">%s CodePage=%d,charset=%s\n", "IconvCodeCharset", index, name);
  return name;
}

namespace {

// The characters at which the SMB server splits a list; a part holding one is
// written in double quotes, which the server removes.
constexpr char kSmbListSeparators[] = " \t;,";

void append_part(std::string* out, std::string_view part, bool quote) {
  quote = quote || part.find_first_of(kSmbListSeparators) != std::string_view::npos;
  if (quote) *out += '"';
  out->append(part);
  if (quote) *out += '"';
}

}  // namespace

std::string smb_account_element(std::string_view element, int kind) {
  std::string bare;
  for (char c : element)
    if (c != '"') bare += c;
  std::string_view name(bare);
  // A group may be stored with the '@' that marks it; an '@' further in is
  // part of its name.
  if (kind == kShapeGroups && !name.empty() && name.front() == '@') name.remove_prefix(1);
  std::string out = kind == kShapeGroups ? "@" : "";
  if (size_t plus = name.find('+'); plus != std::string_view::npos) {
    append_part(&out, name.substr(0, plus), false);
    out += '+';
    append_part(&out, name.substr(plus + 1), true);
  } else {
    append_part(&out, name, false);
  }
  return out;
}

int KstSambaFormatShaper(std::string* list, int kind) {
  if (list == nullptr || list->empty()) return 1;
  std::string out;
  out.reserve(list->size() * 2);
  size_t pos = 0;
  for (;;) {
    const size_t comma = list->find(',', pos);
    const std::string_view element =
        std::string_view(*list).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (pos > 0) out += ',';
    out += smb_account_element(element, kind);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  *list = std::move(out);
  return 0;
}

bool smb_user_is_safe(std::string_view element) {
  const size_t start = element.find_first_not_of('"');
  return start == std::string_view::npos || std::strchr("@+&", element[start]) == nullptr;
}

std::string smb_value(std::string_view value, const char* what, const char* file) {
  const size_t end = value.find_last_not_of(" \t\r\v\f");
  if (end == std::string_view::npos || value[end] != '\\') return std::string(value);
  kestrun::log_msg(LOG_WARNING, "%s left out of %s: it ends in a backslash, which would join the next line", what,
                   file);
  return {};
}

namespace {

struct FsName {
  const char* name;
  int code;
  bool prefix;  // compared over the name's length only
};

constexpr FsName kFsNames[] = {{"xfs", kFsXfs, true},       {"ext3", kFsExt3, false},  {"ext2", kFsExt2, false},
                               {"vfat", kFsVfat, false},    {"msdos", kFsVfat, false}, {"ntfs", kFsNtfs, false},
                               {"reiserfs", kFsReiserfs, false}, {"jfs", kFsJfs, false},
                               {"hfsplus", kFsHfsplus, false}, {"ufsd", kFsUfsd, false}};

int fs_code(std::string_view type) {
  for (const FsName& f : kFsNames)
    if (f.prefix ? type.substr(0, std::strlen(f.name)) == f.name : type == f.name) return f.code;
  return kFsUnknown;
}

}  // namespace

void MountTable::load() {
  if (loaded_) return;
  loaded_ = true;
  std::string text;
  readable_ = kestrun::read_file(kestrun::sys_path("/proc/mounts"), &text);
  if (!readable_) return;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines_.emplace_back(text, pos, end - pos);
    pos = end + 1;
  }
}

int MountTable::IsMounted(std::string_view text) {
  load();
  for (const std::string& line : lines_) {
    std::string_view rest(line);
    for (int field = 0; field < 2; ++field) {
      const size_t start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      if (rest.substr(0, end) == text) return 1;
      rest.remove_prefix(end);
    }
  }
  return 0;
}

int MountTable::isMounted(std::string_view path, int* fs) {
  if (fs != nullptr) *fs = kFsUnknown;
  load();
  if (!readable_) {
    // As the library's line search reports it, at every test.
    std::printf("%s:file %s open fail.\n", "grep_file", "/proc/mounts");
    return 0;
  }
  // "PATH " so that /mnt/disk1 does not match the line of /mnt/disk10.
  std::string needle(path.substr(0, path.find('\n')));
  needle += ' ';
  for (const std::string& line : lines_) {
    if (line.find(needle) == std::string::npos) continue;
    std::string type;
    size_t start = 0;
    for (int field = 0; field < 3; ++field) {
      start = line.find_first_not_of(' ', start);
      if (start == std::string::npos) break;
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      if (field == 2) type = line.substr(start, end - start);
      start = end;
    }
    if (debug > 0) std::printf("format:%s\n", type.c_str());
    const int code = fs_code(type);
    if (code == kFsUnknown) {
      std::printf("unknown fs_type [%s]\n", type.c_str());
      return 0;
    }
    if (fs != nullptr) *fs = code;
    return 1;
  }
  return 0;
}

int GetSpoolDirectory(SettingsStore& s, std::string* dst) {
  dst->clear();
  if (LibKestrunBin_GetMaxArrayNum() == -1 || LibKestrunBin_GetMaxDiskNum() == -1) return -1;
  const KeyFile& disks = s.file(kDiskInfoFile);
  if (!disks.present) return -1;
  static constexpr const char* kArrays[] = {"array1", "array2"};
  static constexpr const char* kDisks[] = {"disk1", "disk2", "disk3", "disk4"};
  std::string_view text = disks.text;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    std::printf("buf=%.*s\n", static_cast<int>(line.size()), line.data());
    std::string found;
    for (const char* a : kArrays) {
      if (line.find(a) != std::string_view::npos && line.find("=raid") != std::string_view::npos) {
        found = std::string("/mnt/") + a;
        break;
      }
    }
    for (const char* d : kDisks) {
      if (line.find(d) != std::string_view::npos && line.find("=normal") != std::string_view::npos) {
        found = std::string("/mnt/") + d;
        break;
      }
    }
    if (!found.empty()) {
      *dst = found;
      std::printf("%s> returning devicename [%s]\n", "GetSpoolDirectory", dst->c_str());
      return 0;
    }
  }
  return 1;
}

bool name_is_safe(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::strchr("[]%\"\\/", c) != nullptr) return false;
  }
  return true;
}

bool account_is_safe(std::string_view element) {
  if (element.size() > kMaxAccountElement) return false;
  const size_t open = element.find('"');
  if (open == std::string_view::npos) return name_is_safe(element);
  // One pair of quotes, closing at the end and opening where an account part
  // begins: at the start, behind a leading '@', or behind a '+'. A quote
  // anywhere else is part of the name, which no list syntax can carry.
  const bool opens_part = open == 0 || (open == 1 && element[0] == '@') || element[open - 1] == '+';
  if (!opens_part || element.size() < open + 2 || element.back() != '"') return false;
  std::string bare(element.substr(0, open));
  bare.append(element.substr(open + 1, element.size() - open - 2));
  return name_is_safe(bare);
}

bool account_list_is_safe(std::string_view list, std::string* bad, bool (*rule)(std::string_view)) {
  size_t pos = 0;
  for (;;) {
    size_t comma = list.find(',', pos);
    std::string_view element = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (!element.empty() && (!account_is_safe(element) || (rule != nullptr && !rule(element)))) {
      if (bad != nullptr) bad->assign(element);
      return false;
    }
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

bool all_lists_all(const ShareInfo& s) {
  return s.rw_users == "all" && s.rw_groups == "all" && s.ro_users == "all" && s.ro_groups == "all";
}

Security security_of(const InfoSettings& info) {
  if (info.domain) return Security::kDomain;
  if (info.ads) return Security::kAds;
  if (info.server) return Security::kServer;
  if (info.share) return Security::kShare;
  return Security::kUser;
}

bool share_is_safe(const ShareInfo& s, const char* file, NameRules rules) {
  auto name_ok = [&](std::string_view n, bool is_name) {
    if (!name_is_safe(n)) return false;
    if (rules.path_rule != nullptr && !rules.path_rule(n)) return false;
    return !is_name || rules.name_rule == nullptr || rules.name_rule(n);
  };
  const char* what = nullptr;
  std::string bad;
  if (!name_ok(s.name, true)) {
    what = "the name";
  } else if (!name_ok(s.volume, false)) {
    what = "the volume";
    bad = s.volume;
  } else {
    for (const std::string* list : {&s.ro_users, &s.ro_groups, &s.rw_users, &s.rw_groups}) {
      const bool users = list == &s.ro_users || list == &s.rw_users;
      if (!account_list_is_safe(*list, &bad, rules.account_rule) ||
          (users && rules.user_rule != nullptr && !account_list_is_safe(*list, &bad, rules.user_rule))) {
        what = "an account of its lists";
        break;
      }
    }
  }
  if (what == nullptr) return true;
  if (bad.empty())
    kestrun::log_msg(LOG_WARNING, "share [%s] left out of %s: %s cannot be written safely", printable(s.name).c_str(),
                     file, what);
  else
    kestrun::log_msg(LOG_WARNING, "share [%s] left out of %s: %s (%s) cannot be written safely",
                     printable(s.name).c_str(), file, what, printable(bad).c_str());
  return false;
}

namespace {

// The login stacks by security mode.
constexpr const char* kPamServer[] = {
    "#auth    required   pam_listfile.so item=user sense=deny file=/etc/ftpusers onerr=succeed\n",
    "auth     required   pam_smb_auth.so debug\n",
    "#auth    required   pam_unix.so nullok\n",
    "#auth    required   pam_unix.so\n",
    "#auth    required   pam_winbind.so debug\n",
    "account  required   pam_unix.so\n",
    "#account required   pam_winbind.so\n"};
constexpr const char* kPamLocal[] = {
    "auth     required   pam_listfile.so item=user sense=deny file=/etc/ftpusers onerr=succeed\n",
    "#auth    required   pam_smb_auth.so debug\n",
    "#auth    required   pam_unix.so nullok\n",
    "auth     required   pam_unix.so\n",
    "#auth    required   pam_winbind.so debug\n",
    "account  required   pam_unix.so\n",
    "#account required   pam_winbind.so\n"};
constexpr const char* kPamDomain[] = {
    "#auth    required   pam_listfile.so item=user sense=deny file=/etc/ftpusers onerr=succeed\n",
    "#auth    required   pam_smb_auth.so debug\n",
    "#auth    required   pam_unix.so nullok\n",
    "#auth    required   pam_unix.so\n",
    "auth     required   pam_winbind.so debug\n",
    "#account required   pam_unix.so\n",
    "account  required   pam_winbind.so\n"};

}  // namespace

std::string login_pam_stack(const InfoSettings& info) {
  const Security mode = security_of(info);
  const auto& lines = mode == Security::kServer ? kPamServer : local_accounts(info) ? kPamLocal : kPamDomain;
  std::string text;
  for (const char* l : lines) text.append(l);
  text.append("session  required   pam_unix.so\n");
  return text;
}

void appendf(std::string* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n > 0) {
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, fmt, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

void announce_file(const char* path) {
  if (debug >= 0) std::printf("file:%s\n", path);
}

int install_file(const char* path, std::string_view text, mode_t mode, const char* failure) {
  const std::string host = kestrun::sys_path(path);
  const int r = mode == kKeepMode ? kestrun::replace_file(host, text, 0644) : kestrun::replace_file_mode(host, text, mode);
  if (r == 0) return 0;
  std::fprintf(stderr, "%s %s\n", failure, path);
  kestrun::log_msg(LOG_ERR, "%s not written: %s", path, std::strerror(-r));
  return -1;
}

}  // namespace confsmith
