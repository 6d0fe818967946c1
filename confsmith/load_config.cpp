// The settings model: settings files read once, list files, the host-wide record,
// DFS settings and the crawler account.
#include "load_config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace confsmith {
namespace {

constexpr char kSource[] = "load_config";

// The text cut to what a buffer of `size` bytes holds.
std::string cut(std::string_view text, size_t size) { return std::string(text.substr(0, size > 0 ? size - 1 : 0)); }

// The lines of a text, each with its newline (the last may have none).
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    fn(text.substr(pos, end - pos));
    pos = end;
  }
}

uint8_t low_byte(int64_t v) { return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xffu); }

int32_t clamp32(long long v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// A number as strtol with base 0 reads it (a field of 16 bytes): "0x1" is 1.
long long any_base(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 0); }

const std::string* find_value(SettingsStore& s, const char* path, const char* key, const char* reader, int level) {
  const KeyFile& f = s.file(path);
  auto it = f.values.find(key);
  if (it != f.values.end()) return &it->second;
  if (debug >= level) std::printf("%s:key=[%s] not found in %s.\n", reader, key, path);
  return nullptr;
}

}  // namespace

// ---- Key=value settings files ---------------------------------------------

void parse_key_file(std::string_view text, KeyFile* out) {
  out->values.clear();
  out->text.assign(text);
  std::string line;
  for_each_line(text, [&](std::string_view raw) {
    // The library's own text helpers find the key exactly as its reader does.
    line.assign(raw);
    char* p = getNextKey(line.data());
    char* eq = std::strchr(p, '=');
    if (eq == nullptr || *p == '#') return;
    *eq = '\0';
    remove_space(p);
    char* value = eq + 1;
    remove_last_crlf(value);
    out->values.try_emplace(p, value);
  });
}

const KeyFile& SettingsStore::file(const std::string& path) {
  std::unique_ptr<KeyFile>& slot = files_[path];
  if (slot == nullptr) {
    slot = std::make_unique<KeyFile>();
    const std::string host = kestrun::sys_path(path);
    // Only a regular file holds settings; it is opened once, for the reading.
    struct stat st {};
    std::string text;
    if (stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && kestrun::read_file(host, &text)) {
      slot->present = true;
      parse_key_file(text, slot.get());
    }
  }
  return *slot;
}

int LoadConfFileStringEx(SettingsStore& s, const char* path, const char* key, std::string* dst, size_t size,
                         int level) {
  const std::string* v = find_value(s, path, key, "LoadConfFileStringEx", level);
  if (v == nullptr) return -1;
  *dst = cut(*v, size);
  return 0;
}

int LoadConfFileIntEx(SettingsStore& s, const char* path, const char* key, int32_t* dst, int level) {
  const std::string* v = find_value(s, path, key, "LoadConfFileIntEx", level);
  if (v == nullptr) return -1;
  *dst = clamp32(std::strtoll(cut(*v, 128).c_str(), nullptr, 10));
  return 0;
}

int LoadConfFileCharEx(SettingsStore& s, const char* path, const char* key, uint8_t* dst, int level) {
  const std::string* v = find_value(s, path, key, "LoadConfFileCharEx", level);
  if (v == nullptr) return -1;
  *dst = low_byte(std::strtoll(cut(*v, 128).c_str(), nullptr, 10));
  return 0;
}

int LoadConfFileOnOffEx(SettingsStore& s, const char* path, const char* key, int level) {
  const std::string* v = find_value(s, path, key, "LoadConfFileOnOffEx", level);
  if (v == nullptr) return -1;
  return cut(*v, 128) == "on" ? 1 : 0;
}

// ---- List files --------------------------------------------------------------

std::string_view FieldReader::field() {
  if (pos_ >= line_.size()) return {};
  size_t end = line_.find_first_of(std::string_view("<>\0", 3), pos_);
  if (end == std::string_view::npos) end = line_.size();
  std::string_view f = line_.substr(pos_, end - pos_);
  pos_ = end + 2;
  return f;
}

std::string FieldReader::get_words(size_t width) { return cut(field(), width); }

std::string FieldReader::get_words_with_allocate() { return std::string(field()); }

int64_t FieldReader::decimal() { return std::strtoll(cut(field(), 32).c_str(), nullptr, 10); }

ShareInfo parse_shareinfo_line(std::string_view line) {
  FieldReader f(line);
  ShareInfo r;
  r.name = f.get_words(60);
  r.volume = f.get_words(64);
  r.comment = f.get_words(100);
  r.rw_users = f.get_words_with_allocate();
  r.rw_groups = f.get_words_with_allocate();
  r.ro_users = f.get_words_with_allocate();
  r.ro_groups = f.get_words_with_allocate();
  r.smb = low_byte(f.decimal());
  r.afp = low_byte(f.decimal());
  r.ftp = low_byte(f.decimal());
  r.rsync = low_byte(f.decimal());
  f.skip();  // a text the generators do not use
  r.read_only = low_byte(f.decimal());
  r.trash = low_byte(f.decimal());
  f.skip();  // a flag and two numbers the generators do not use
  f.skip();
  f.skip();
  r.sftp = low_byte(f.decimal());
  return r;
}

ShareHidden parse_hidden_line(std::string_view line) {
  FieldReader f(line);
  ShareHidden r;
  r.name = f.get_words(60);
  r.visible = f.get_words(16) == "on";
  return r;
}

ShareVfs parse_vfs_line(std::string_view line) {
  FieldReader f(line);
  ShareVfs r;
  r.name = f.get_words(60);
  r.trash = f.get_words(16) == "on";
  r.nfs = any_base(f.get_words(16)) == 1;
  r.lantern = any_base(f.get_words(16)) == 1;
  r.backup = f.get_words(16) == "on";
  if (debug > 0) {
    std::printf("%s in %s: %s\t", "load_shareinfo_vfs", kSource, r.name.c_str());
    std::printf(r.trash ? "trash enable\t" : "trash disable\t");
    std::printf("audit disable\t");
    std::printf(r.lantern ? "lantern enable\t" : "lantern disable\t");
    std::printf(r.backup ? "Windows Server Backup enable\n" : "Windows Server Backup disable\n");
  }
  return r;
}

Offline parse_offline_line(std::string_view line) {
  FieldReader f(line);
  Offline r;
  r.name = f.get_words(60);
  r.enabled = f.get_words(16) == "on";
  r.policy = f.get_words(32);
  return r;
}

namespace {

// Reads a list file line by line into records. `more` is the trace printed before
// each record after the first.
template <class Record, class Parse>
int load_list(const char* path, List<Record>* list, Parse parse, const char* more) {
  list->records.clear();
  list->count = 0;
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path(path), &text)) {
    std::fprintf(stderr, "Can't Open : %s\n", path);
    list->count = -1;
    return -1;
  }
  try {
    int count = 0;
    for_each_line(text, [&](std::string_view line) {
      // The record is taken (and traced) before its fields are read, so the
      // loader's own traces of a record follow its allocation trace.
      const bool further = !list->records.empty();
      if (further && debug > 0) std::printf("%s", more);
      Record& record = list->records.emplace_back();
      if (further && debug > 0) std::printf("%p done.\n", static_cast<const void*>(&record));
      record = parse(line);
      ++count;
    });
    list->count = count;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Can't allocate memory\n");
    list->count = -1;
  }
  return list->count;
}

}  // namespace

int load_shareinfo(const char* path, List<ShareInfo>* list) {
  return load_list(path, list, parse_shareinfo_line, "allocate share memory ");
}

int load_userinfo(const char* path, List<UserInfo>* list) {
  return load_list(
      path, list, [](std::string_view line) { return UserInfo{FieldReader(line).get_words(129)}; },
      "allocate share memory ");
}

int load_groupinfo(const char* path, List<GroupInfo>* list) {
  return load_list(
      path, list, [](std::string_view line) { return GroupInfo{FieldReader(line).get_words(50)}; },
      "allocate share memory ");
}

int load_shareinfo_hidden(List<ShareHidden>* list) {
  return load_list(kShareHiddenFile, list, parse_hidden_line,
                   "load_shareinfo_hidden in load_config: allocate memory for SHARE_HIDDEN structure......");
}

int load_shareinfo_vfs(List<ShareVfs>* list) {
  return load_list(kShareVfsFile, list, parse_vfs_line,
                   "load_shareinfo_vfs in load_config: allocate memory for SHARE_VFS structure......");
}

int load_offlinefile(List<Offline>* list) {
  return load_list(kOfflineFile, list, parse_offline_line,
                   "load_offlinefile in load_config: allocate memory for OFFLINE structure......");
}

namespace {
template <class Record>
void close_list(const char* who, const char* what, List<Record>* list) {
  if (debug > 0) {
    std::printf("%s in %s: share count is %d.\n", who, kSource, static_cast<int>(list->records.size()));
    std::printf("%s in %s: close %s.\n", who, kSource, what);
  }
  list->records.clear();
  list->count = 0;
}
}  // namespace

void close_shareinfo(List<ShareInfo>* list) { close_list("close_shareinfo", "shareinfo", list); }
void close_shareinfo_hidden(List<ShareHidden>* list) {
  close_list("close_shareinfo_hidden", "shareinfo_hidden", list);
}
void close_shareinfo_vfs(List<ShareVfs>* list) { close_list("close_shareinfo_vfs", "shareinfo_vfs", list); }
void close_offlinefile(List<Offline>* list) { close_list("close_offlinefile", "offlinefile", list); }

void SideLists::index(const List<ShareHidden>& hidden, const List<ShareVfs>& vfs, const List<Offline>& offline) {
  hidden_.clear();
  offline_.clear();
  vfs_.clear();
  for (const ShareHidden& h : hidden.records) hidden_.try_emplace(h.name, &h);
  for (const Offline& o : offline.records) offline_.try_emplace(o.name, &o);
  for (const ShareVfs& v : vfs.records) {
    ShareVfs& flags = vfs_.try_emplace(v.name).first->second;
    flags.name = v.name;
    flags.trash = flags.trash || v.trash;
    flags.nfs = flags.nfs || v.nfs;
    flags.lantern = flags.lantern || v.lantern;
    flags.backup = flags.backup || v.backup;
  }
}

namespace {
template <class Map>
auto lookup(const Map& map, const char* what, const std::string& name) -> typename Map::mapped_type {
  auto it = map.find(name);
  if (it == map.end()) return {};
  if (debug > 2) std::printf("%s(name):%s vs %s\n", what, name.c_str(), it->first.c_str());
  return it->second;
}
}  // namespace

const ShareHidden* SideLists::hidden(const std::string& name) const {
  return lookup(hidden_, "shareinfo_hidden", name);
}

const Offline* SideLists::offline(const std::string& name) const { return lookup(offline_, "offline", name); }

ShareVfs SideLists::vfs(const std::string& name) const { return lookup(vfs_, "shareinfo_vfs", name); }

// ---- Host-wide settings ------------------------------------------------------

const char* const kCodePages[23] = {
    "CP932",  "CP437",  "CP936",  "CP949",  "CP950",  "CP775",     "CP850",     "CP852",
    "CP857",  "CP860",  "CP1250", "CP1251", "CP1252", "CP1253",    "CP1254",    "CP1255",
    "CP1256", "CP1257", "ISO8859_1", "ISO8859_2", "ISO8859_9", "ISO8859_13", "ISO8859_15"};

namespace {

struct NamedCode {
  const char* name;
  int code;
};

constexpr NamedCode kArrayKinds[] = {{"jbod", kJbod},     {"raid0", kRaid0},   {"raid1", kRaid1},
                                     {"raid5", kRaid5},   {"raid10", kRaid10}, {"raid6", kRaid6},
                                     {"raid50", kRaid50}, {"raid51", kRaid51}, {"raid60", kRaid60},
                                     {"raid61", kRaid61}};

constexpr NamedCode kDiskKinds[] = {{"normal", kDiskNormal}, {"array1", 2}, {"array2", 3}, {"array3", 4},
                                    {"array4", 5},           {"array5", 6}, {"array6", 7}, {"mc", kDiskMc}};

const NamedCode* find_code(const NamedCode* begin, const NamedCode* end, const std::string& value) {
  for (const NamedCode* c = begin; c != end; ++c)
    if (value == c->name) return c;
  return nullptr;
}

bool has_guest_account() {
  FILE* fp = std::fopen(kestrun::sys_path("/etc/passwd").c_str(), "re");
  if (fp == nullptr) return false;
  bool found = false;
  while (struct passwd* pw = fgetpwent(fp)) {
    if (std::strcmp(pw->pw_name, "guest") == 0) {
      found = true;
      break;
    }
  }
  std::fclose(fp);
  return found;
}

struct ForwardItem {
  const char* word;
  bool InfoSettings::*flag;
};

constexpr ForwardItem kForwardItems[] = {{"system", &InfoSettings::forward_system},
                                         {"file_smb", &InfoSettings::forward_file_smb},
                                         {"file_ftp", &InfoSettings::forward_file_ftp},
                                         {"file_iscsi", &InfoSettings::forward_file_iscsi}};

void load_forward_items(const std::string& value, InfoSettings* info) {
  size_t pos = 0;
  while ((pos = value.find_first_not_of("<>", pos)) != std::string::npos) {
    size_t end = value.find_first_of("<>", pos);
    if (end == std::string::npos) end = value.size();
    std::string_view item(value.data() + pos, end - pos);
    pos = end;
    bool known = false;
    for (const ForwardItem& f : kForwardItems) {
      if (item.substr(0, std::strlen(f.word)) == f.word) {
        info->*f.flag = true;
        known = true;
        break;
      }
    }
    if (!known) std::printf("%s in %s: syslog forward item include unknown value.\n", "load_info", kSource);
  }
}

void load_diskinfo(SettingsStore& s, InfoSettings* info) {
  char key[32];
  std::string value;
  const int arrays = std::min(LibKestrunBin_GetMaxArrayNum(), kMaxArrays);
  for (int n = 1; n <= arrays; ++n) {
    std::snprintf(key, sizeof key, "array%d", n);
    value.clear();
    LoadConfFileString(s, kDiskInfoFile, key, &value, 32);
    const NamedCode* kind = find_code(std::begin(kArrayKinds), std::end(kArrayKinds), value);
    info->array_kind[n - 1] = kind != nullptr ? kind->code : kArrayNone;
    if (kind != nullptr && debug > 0) std::printf("%s: %s is %s.\n", "load_diskinfo_array", key, kind->name);
  }
  const int disks = std::min(LibKestrunBin_GetMaxDiskNum(), kMaxDisks);
  for (int n = 1; n <= disks; ++n) {
    std::snprintf(key, sizeof key, "disk%d", n);
    value.clear();
    LoadConfFileString(s, kDiskInfoFile, key, &value, 32);
    const NamedCode* kind = find_code(std::begin(kDiskKinds), std::end(kDiskKinds), value);
    info->disk_kind[n - 1] = kind != nullptr ? kind->code : kDiskNormal;
    if (kind != nullptr && debug > 0) std::printf("%s: %s is %s.\n", "load_diskinfo_disk", key, kind->name);
  }
  // A model without a disk count (-1) has every slot normal.
  for (int n = std::max(disks, 0) + 1; n <= kMaxDisks; ++n) info->disk_kind[n - 1] = kDiskNormal;
  const int usbs = std::min(LibKestrunBin_GetMaxUsbdiskNum(), kMaxUsbDisks);
  for (int n = 1; n <= usbs; ++n) {
    std::snprintf(key, sizeof key, "usb_disk%d", n);
    value.clear();
    LoadConfFileString(s, kDiskInfoFile, key, &value, 32);
    info->usb_used[n - 1] = value != "normal";
    if (debug > 0) std::printf(info->usb_used[n - 1] ? "%s: %s is used.\n" : "%s: %s is none.\n", "load_diskinfo_usbdisk", key);
  }
}

}  // namespace

std::string system_host_name() {
  std::string text;
  if (kestrun::read_file(kestrun::sys_path("/proc/sys/kernel/hostname"), &text)) return text.substr(0, text.find('\n'));
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

void load_info(SettingsStore& s, InfoSettings* info) {
  *info = InfoSettings{};

  const std::string host = system_host_name();
  info->netbios_name = cut(host.substr(0, host.find('.')), 20);
  if (debug > 0) std::printf("%s in %s: hostname = %s.\n", "load_info", kSource, host.c_str());

  // A missing on/off key reads as -1, which the record keeps as set.
  auto on_off = [&](const char* key) { return LoadConfFileOnOff(s, kInfoFile, key) != 0; };
  std::string mode;
  LoadConfFileString(s, kInfoFile, "wg", &info->workgroup, 30);
  LoadConfFileString(s, kInfoFile, "domain", &mode, 256);
  std::printf("%s ItemValue = %s\n", "load_info", mode.c_str());
  LoadConfFileString(s, kInfoFile, "ad_dns", &info->ad_realm, 256);
  LoadConfFileString(s, kInfoFile, "pdc", &info->dc_name, 64);
  LoadConfFileString(s, kInfoFile, "auth_server", &info->auth_server, 64);
  info->auth_dc_server = on_off("auth_dc_server");
  info->auth_user_auto_add = on_off("auth_user_auto_add");
  info->auth_test = on_off("auth_test");
  LoadConfFileString(s, kInfoFile, "auth_test_folder", &info->auth_test_folder, 50);
  LoadConfFileString(s, kInfoFile, "wins", &info->wins_server, 20);
  LoadConfFileString(s, kInfoFile, "string", &info->server_string, 100);
  std::string codepage;
  LoadConfFileString(s, kInfoFile, "codepage", &codepage, 256);
  for (int i = 0; i < 23; ++i)
    if (codepage == kCodePages[i]) info->codepage = i;
  if (debug > 0) std::printf("%s in %s: codepage = %s.\n", "load_info", kSource, codepage.c_str());
  info->afp_enabled = on_off("atalk");
  info->ftp_enabled = on_off("ftp");
  info->anonymous_ftp = on_off("anonyftp");
  LoadConfFileString(s, kInfoFile, "anonyftp_folder", &info->anonymous_ftp_folder, 50);
  std::string ftp_mode;
  LoadConfFileString(s, kInfoFile, "anonyftp_mode", &ftp_mode, 256);
  info->anonymous_ftp_writable = ftp_mode == "write";
  if (ftp_mode != "write" && ftp_mode != "read")
    std::printf("%s in %s: anonymous ftp mode is null. set read only.\n", "load_info", kSource);
  info->printer_sharing = on_off("printer_win");
  info->syslog_forward = on_off("syslog_forward");
  LoadConfFileString(s, kInfoFile, "syslog_forward_target", &info->syslog_target, 50);
  std::string items;
  LoadConfFileString(s, kInfoFile, "syslog_forward_item", &items, 256);
  info->info_share = on_off("info_visible");
  info->smb2 = LoadConfFileOnOff(s, kInfoFile, "smb2") == 1;
  info->recycle_admin = on_off("recycle_admin");

  if (mode == "on") {
    info->domain = true;
  } else if (mode == "ad") {
    info->ads = true;
  } else if (mode == "server") {
    info->server = true;
    if (debug > 0) std::printf("%s in %s: external server security mode.\n", "load_info", kSource);
  } else if (mode == "share") {
    info->share = true;
  }

  load_forward_items(items, info);
  load_diskinfo(s, info);
  info->guest_account = has_guest_account();
}

// ---- DFS and the crawler account --------------------------------------------

int load_msdfsinfo(SettingsStore& s, MsdfsInfo* dfs) {
  *dfs = MsdfsInfo{};
  std::string value;
  LoadConfFileString(s, kMsdfsFile, "msdfs_function", &value, 256);
  if (value == "on") {
    dfs->enabled = true;
  } else if (debug > 0) {
    std::printf(value == "off" ? "%s in %s: MSDFS is disable.\n"
                               : "%s in %s: msdfs_function value is invalid! MSDFS is disable..\n",
                "load_msdfsinfo", kSource);
  }
  value.clear();
  LoadConfFileString(s, kMsdfsFile, "msdfs_root_as_link", &value, 256);
  dfs->root_as_link = value == "on";
  if (debug > 0) {
    std::printf(value == "on"    ? "%s in %s: MSDFS root is same as MSDFS link.\n"
                : value == "off" ? "%s in %s: MSDFS root is different from MSDFS link.\n"
                                 : "%s in %s: msdfs_root_as_link value is invalid!\n",
                "load_msdfsinfo", kSource);
  }
  LoadConfFileString(s, kMsdfsFile, "msdfs_root_name", &dfs->root_name, 60);
  LoadConfFileString(s, kMsdfsFile, "msdfs_root_path", &dfs->root_path, 256);

  char key[64];
  for (int n = 1; n <= 99; ++n) {
    std::snprintf(key, sizeof key, "msdfs_link%d_name", n);
    std::string name;
    if (LoadConfFileString(s, kMsdfsFile, key, &name, 256) != 0) break;
    MsdfsLink link;
    link.enabled = !name.empty();
    if (n == 1 && name.empty() && dfs->root_as_link) dfs->enabled = false;
    link.name = cut(name, 60);
    std::snprintf(key, sizeof key, "msdfs_link%d_unc1", n);
    LoadConfFileString(s, kMsdfsFile, key, &link.unc1, 256);
    dfs->links.push_back(std::move(link));
  }
  return 0;
}

void close_msdfsinfo(MsdfsInfo* dfs) {
  if (debug > 0) std::printf("%s in %s: close msdfsinfo.\n", "close_msdfsinfo", kSource);
  *dfs = MsdfsInfo{};
}

int load_crawler_account(SettingsStore& s, CrawlerAccount* account) {
  *account = CrawlerAccount{};
  if (!s.file(kLanternFile).present) return -1;
  LoadConfFileString(s, kLanternFile, "lantern_crawler_user", &account->user, 32);
  LoadConfFileString(s, kLanternFile, "lantern_password", &account->password, 32);
  LoadConfFileString(s, kInfoFile, "hostname", &account->hostname, 32);
  return 0;
}

// ---- The model of one run -----------------------------------------------------

namespace {
const char* share_file(ShareKind k) {
  switch (k) {
    case ShareKind::kUsb: return kUsbShareInfoFile;
    case ShareKind::kMc: return kMcShareInfoFile;
    case ShareKind::kInternal: break;
  }
  return kShareInfoFile;
}
const char* user_file(UserKind k) {
  switch (k) {
    case UserKind::kDomain: return kPdcUserInfoFile;
    case UserKind::kAutoAdd: return kAutoAddUserInfoFile;
    case UserKind::kLocal: break;
  }
  return kUserInfoFile;
}
}  // namespace

Model::~Model() {
  for (auto& [kind, list] : shares_) close_shareinfo(&list);
  if (hidden_) close_shareinfo_hidden(&*hidden_);
  if (vfs_) close_shareinfo_vfs(&*vfs_);
  if (offline_) close_offlinefile(&*offline_);
  if (msdfs_) close_msdfsinfo(&*msdfs_);
  if (system_groups_) close_groupinfo(&*system_groups_);
}

const List<ShareInfo>& Model::shares(ShareKind kind) {
  auto [it, fresh] = shares_.try_emplace(kind);
  if (fresh) load_shareinfo(share_file(kind), &it->second);
  return it->second;
}

const List<UserInfo>& Model::users(UserKind kind) {
  auto [it, fresh] = users_.try_emplace(kind);
  if (fresh) load_userinfo(user_file(kind), &it->second);
  return it->second;
}

const List<GroupInfo>& Model::groups(GroupKind kind) {
  auto [it, fresh] = groups_.try_emplace(kind);
  if (fresh) load_groupinfo(kind == GroupKind::kDomain ? kPdcGroupInfoFile : kGroupInfoFile, &it->second);
  return it->second;
}

const InfoSettings& Model::info() {
  if (!info_) load_info(settings_, &info_.emplace());
  return *info_;
}

const MsdfsInfo& Model::msdfs() {
  if (!msdfs_) load_msdfsinfo(settings_, &msdfs_.emplace());
  return *msdfs_;
}

const CrawlerAccount& Model::crawler() {
  if (!crawler_) load_crawler_account(settings_, &crawler_.emplace());
  return *crawler_;
}

const SideLists& Model::side_lists() {
  if (!side_) {
    if (!offline_) load_offlinefile(&offline_.emplace());
    if (!hidden_) load_shareinfo_hidden(&hidden_.emplace());
    if (!vfs_) load_shareinfo_vfs(&vfs_.emplace());
    side_.emplace().index(*hidden_, *vfs_, *offline_);
  }
  return *side_;
}

int Model::feature_onoff(const char* keyword) {
  auto [it, fresh] = features_.try_emplace(std::string("onoff:") + keyword, 0);
  if (fresh) it->second = LibKestrunBin_GetConfOnOffValInIntByKey(keyword);
  return it->second;
}

int Model::feature(const char* name, int (*query)()) {
  auto [it, fresh] = features_.try_emplace(name, 0);
  if (fresh) it->second = query();
  return it->second;
}

const std::string& Model::feature_text(const char* keyword, int size) {
  auto [it, fresh] = feature_texts_.try_emplace(std::string(keyword) + ":" + std::to_string(size));
  if (fresh && size > 0) {
    std::string buf(static_cast<size_t>(size), '\0');
    if (LibKestrunBin_GetConfValInStringByKey(buf.data(), size, keyword) == 0) it->second.assign(buf.c_str());
  }
  return it->second;
}

const SystemGroups& Model::system_groups() {
  if (!system_groups_) load_system_groups(&system_groups_.emplace());
  return *system_groups_;
}

const LvList& Model::lvlist() {
  if (!lvlist_) load_lvlist(&lvlist_.emplace());
  return *lvlist_;
}

}  // namespace confsmith
