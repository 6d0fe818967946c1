// The settings model every generator of confsmith works from: typed readers over
// the key=value settings files, the `<>`-separated list files (shares, users,
// groups and the side lists of shares), the host-wide settings record, the DFS
// settings and the search crawler's account.
//
// Each settings file is read once per run (SettingsStore) and each list once
// (Model); records are plain values in file order, and the side lists of shares
// are indexed by name so that a generator's look-ups do not grow with the lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lvlist.h"
#include "system_groups.h"

namespace confsmith {

// ---- Fixed files -----------------------------------------------------------

inline constexpr char kInfoFile[] = "/etc/tavik/info";
inline constexpr char kDiskInfoFile[] = "/etc/tavik/diskinfo";
inline constexpr char kShareInfoFile[] = "/etc/tavik/shareinfo";
inline constexpr char kUsbShareInfoFile[] = "/etc/tavik/usbshareinfo";
inline constexpr char kMcShareInfoFile[] = "/etc/tavik/mcshareinfo";
inline constexpr char kUserInfoFile[] = "/etc/tavik/userinfo";
inline constexpr char kPdcUserInfoFile[] = "/etc/tavik/pdcuserinfo";
inline constexpr char kAutoAddUserInfoFile[] = "/etc/tavik/autoadduserinfo";
inline constexpr char kGroupInfoFile[] = "/etc/tavik/groupinfo";
inline constexpr char kPdcGroupInfoFile[] = "/etc/tavik/pdcgroupinfo";
inline constexpr char kShareHiddenFile[] = "/etc/tavik/shareinfo.hidden";
inline constexpr char kShareVfsFile[] = "/etc/tavik/shareinfo.vfs";
inline constexpr char kOfflineFile[] = "/etc/tavik/offlinefile";
inline constexpr char kMsdfsFile[] = "/etc/tavik/msdfs";
inline constexpr char kLanternFile[] = "/etc/tavik/lantern";

// ---- Key=value settings files ---------------------------------------------

// One settings file as the system library's reader sees it: the first value of
// each key, and the raw lines for the few readers that scan them.
struct KeyFile {
  bool present = false;  // a regular file that could be read
  std::unordered_map<std::string, std::string> values;
  std::string text;
};

// Parses settings text with the library's own key rule (leading blanks skipped,
// the text before the first '=' cut at white space, comments and lines without
// '=' carry no key; the value runs to the line end, CR/LF removed; the first line
// of a key wins).
void parse_key_file(std::string_view text, KeyFile* out);

// The settings files of one run, each read the first time it is asked for.
class SettingsStore {
 public:
  // `path` is the appliance path; it is opened under the sandbox root.
  const KeyFile& file(const std::string& path);

 private:
  std::unordered_map<std::string, std::unique_ptr<KeyFile>> files_;
};

// Typed readers. A missing key prints "<reader>:key=[KEY] not found in PATH."
// when `debug` is at or above `level` and leaves the destination untouched.
// Text: 0 found (cut to size - 1 bytes), -1 missing.
int LoadConfFileStringEx(SettingsStore& s, const char* path, const char* key, std::string* dst, size_t size,
                         int level);
// Decimal (leading digits, 0 if none): 0 found, -1 missing.
int LoadConfFileIntEx(SettingsStore& s, const char* path, const char* key, int32_t* dst, int level);
// As the integer reader, stored in 8 bits.
int LoadConfFileCharEx(SettingsStore& s, const char* path, const char* key, uint8_t* dst, int level);
// 1 for exactly "on", 0 for any other value, -1 missing.
int LoadConfFileOnOffEx(SettingsStore& s, const char* path, const char* key, int level);

inline int LoadConfFileString(SettingsStore& s, const char* path, const char* key, std::string* dst, size_t size) {
  return LoadConfFileStringEx(s, path, key, dst, size, 0);
}
inline int LoadConfFileInt(SettingsStore& s, const char* path, const char* key, int32_t* dst) {
  return LoadConfFileIntEx(s, path, key, dst, 0);
}
inline int LoadConfFileChar(SettingsStore& s, const char* path, const char* key, uint8_t* dst) {
  return LoadConfFileCharEx(s, path, key, dst, 0);
}
inline int LoadConfFileOnOff(SettingsStore& s, const char* path, const char* key) {
  return LoadConfFileOnOffEx(s, path, key, 0);
}

// ---- List files --------------------------------------------------------------

// The fields of one list line, each ended by the two characters "<>": a field
// runs to the first '<', '>' or NUL and the next one begins two bytes behind it.
// Fields past the end of the line are empty; the line's newline belongs to the
// field it stands in.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : line_(line) {}
  // The field cut to width - 1 bytes (a fixed-width text of the record).
  std::string get_words(size_t width);
  // The whole field (a heap text of the record).
  std::string get_words_with_allocate();
  // A decimal field as a 32-byte buffer holds it, base 10, 0 when not numeric.
  int64_t decimal();
  void skip() { (void)field(); }

 private:
  std::string_view field();
  std::string_view line_;
  size_t pos_ = 0;
};

// One share (a line of shareinfo, usbshareinfo or mcshareinfo).
struct ShareInfo {
  std::string name;     // 60
  std::string volume;   // 64: mount point name under /mnt
  std::string comment;  // 100
  std::string rw_users, rw_groups, ro_users, ro_groups;  // comma lists; "all" is everybody
  uint8_t smb = 0, afp = 0, ftp = 0, rsync = 0;
  uint8_t read_only = 0, trash = 0, sftp = 0;
};

struct UserInfo {
  std::string name;  // 129
};

struct GroupInfo {
  std::string name;  // 50
};

struct ShareHidden {
  std::string name;  // 60
  bool visible = false;
};

struct ShareVfs {
  std::string name;  // 60
  bool trash = false;
  bool nfs = false;      // exported over NFS
  bool lantern = false;  // indexed by the search crawler
  bool backup = false;   // a backup target
  bool audit = false;    // never set
};

struct Offline {
  std::string name;  // 60
  bool enabled = false;
  std::string policy;  // 32
};

// A loaded list: the loader's result (records read, or -1) and the records.
template <class Record>
struct List {
  int count = 0;
  std::vector<Record> records;
};

// Loaders: the result is the number of lines read, or -1 when the file cannot be
// opened ("Can't Open : PATH" on standard error). The list is cleared first.
int load_shareinfo(const char* path, List<ShareInfo>* list);
int load_userinfo(const char* path, List<UserInfo>* list);
int load_groupinfo(const char* path, List<GroupInfo>* list);
int load_shareinfo_hidden(List<ShareHidden>* list);
int load_shareinfo_vfs(List<ShareVfs>* list);
int load_offlinefile(List<Offline>* list);
void close_shareinfo(List<ShareInfo>* list);
void close_shareinfo_hidden(List<ShareHidden>* list);
void close_shareinfo_vfs(List<ShareVfs>* list);
void close_offlinefile(List<Offline>* list);

// Parsers of one line, for the loaders and the fuzz target.
ShareInfo parse_shareinfo_line(std::string_view line);
ShareHidden parse_hidden_line(std::string_view line);
ShareVfs parse_vfs_line(std::string_view line);
Offline parse_offline_line(std::string_view line);

// The side lists of shares, looked up by share name: the first record of a name
// decides, except for the services list, where any record of the name that sets
// a flag sets it.
class SideLists {
 public:
  void index(const List<ShareHidden>& hidden, const List<ShareVfs>& vfs, const List<Offline>& offline);
  const ShareHidden* hidden(const std::string& name) const;
  const Offline* offline(const std::string& name) const;
  // The services flags of every record of the name, or'ed (audit always clear).
  ShareVfs vfs(const std::string& name) const;

 private:
  std::unordered_map<std::string, const ShareHidden*> hidden_;
  std::unordered_map<std::string, const Offline*> offline_;
  std::unordered_map<std::string, ShareVfs> vfs_;
};

// ---- Host-wide settings ------------------------------------------------------

// Array kinds (/etc/tavik/diskinfo "array<n>"), 0 unused.
enum ArrayKind : int {
  kArrayNone = 0, kJbod = 1, kRaid0, kRaid1, kRaid5, kRaid10, kRaid6, kRaid50, kRaid51, kRaid60, kRaid61
};
// Disk kinds ("disk<n>"): 1 normal, 2..7 member of array 1..6, 100 mc.
inline constexpr int kDiskNormal = 1;
inline constexpr int kDiskMc = 100;
inline constexpr int kMaxArrays = 6;
inline constexpr int kMaxDisks = 12;
inline constexpr int kMaxUsbDisks = 14;

struct InfoSettings {
  std::string netbios_name;  // 19 characters
  std::string workgroup;     // 30
  // The security mode: at most one set; none is user-level security.
  bool domain = false, ads = false, server = false, share = false;
  std::string ad_realm;      // 256
  std::string dc_name;       // 64
  std::string auth_server;   // 64
  bool auth_dc_server = false, auth_user_auto_add = false, auth_test = false;
  std::string auth_test_folder;  // 50
  std::string wins_server;       // 20
  std::string server_string;     // 100
  int codepage = 0;              // index of kCodePages
  bool afp_enabled = false, ftp_enabled = false, anonymous_ftp = false;
  std::string anonymous_ftp_folder;  // 50
  bool anonymous_ftp_writable = false;
  bool printer_sharing = false;
  bool syslog_forward = false;
  std::string syslog_target;  // 50
  bool forward_system = false, forward_file_smb = false, forward_file_ftp = false, forward_file_iscsi = false;
  bool info_share = false;
  bool smb2 = false;
  bool recycle_admin = false;
  int array_kind[kMaxArrays] = {};
  int disk_kind[kMaxDisks] = {};
  bool usb_used[kMaxUsbDisks] = {};
  bool guest_account = false;
};

// The code page names of the settings, in index order.
extern const char* const kCodePages[23];

void load_info(SettingsStore& s, InfoSettings* info);

// The system host name as the kernel holds it (the whole name).
std::string system_host_name();

// ---- DFS and the crawler account --------------------------------------------

struct MsdfsLink {
  bool enabled = false;
  std::string name;  // 60
  std::string unc1;  // 256
};

struct MsdfsInfo {
  bool enabled = false;
  bool root_as_link = false;
  std::string root_name;  // 60
  std::string root_path;  // 256
  std::vector<MsdfsLink> links;
};

int load_msdfsinfo(SettingsStore& s, MsdfsInfo* dfs);
void close_msdfsinfo(MsdfsInfo* dfs);

struct CrawlerAccount {
  std::string user;      // 32
  std::string password;  // 32: a secret, never printed
  std::string hostname;  // 32
};

// -1 (record left empty) when /etc/tavik/lantern cannot be opened, else 0.
int load_crawler_account(SettingsStore& s, CrawlerAccount* account);

// ---- The model of one run -----------------------------------------------------

enum class ShareKind { kInternal, kUsb, kMc };
enum class UserKind { kLocal, kDomain, kAutoAdd };
enum class GroupKind { kLocal, kDomain };

// Everything the generators of one run read, each part loaded the first time a
// generator asks for it and kept to the end of the run. Generators only read it.
class Model {
 public:
  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();

  SettingsStore& settings() { return settings_; }
  const List<ShareInfo>& shares(ShareKind kind);
  const List<UserInfo>& users(UserKind kind);
  const List<GroupInfo>& groups(GroupKind kind);
  const InfoSettings& info();
  const MsdfsInfo& msdfs();
  const CrawlerAccount& crawler();
  const SideLists& side_lists();
  // Model feature queries of the system library, each asked once per run:
  // an on/off keyword, or a named query such as LibKestrunBin_IsSupportRaid.
  int feature_onoff(const char* keyword);
  int feature(const char* name, int (*query)());
  // A text feature (LibKestrunBin_GetConfValInStringByKey with a buffer of
  // `size` bytes), asked once per run; empty when the model has none.
  const std::string& feature_text(const char* keyword, int size);
  // The system group database (/etc/group) and the logical volume list
  // (/tmp/lvlist), each read once per run.
  const SystemGroups& system_groups();
  const LvList& lvlist();

 private:
  SettingsStore settings_;
  std::map<ShareKind, List<ShareInfo>> shares_;
  std::map<UserKind, List<UserInfo>> users_;
  std::map<GroupKind, List<GroupInfo>> groups_;
  std::optional<InfoSettings> info_;
  std::optional<MsdfsInfo> msdfs_;
  std::optional<CrawlerAccount> crawler_;
  std::optional<List<ShareHidden>> hidden_;
  std::optional<List<ShareVfs>> vfs_;
  std::optional<List<Offline>> offline_;
  std::optional<SideLists> side_;
  std::map<std::string, int> features_;
  std::map<std::string, std::string> feature_texts_;
  std::optional<SystemGroups> system_groups_;
  std::optional<LvList> lvlist_;
};

}  // namespace confsmith
