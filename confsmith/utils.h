// Text and charset helpers shared by the generators, the mount test, the spool
// folder search, the checks on names written into generated files, and the
// writer of generated files.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/cli.h"
#include "load_config.h"

namespace confsmith {

// Replaces every occurrence of `pattern` by `replacement`; a pattern that begins
// with '^' stands for the start of the text: the replacement is put in front of
// it. Returns 1.
int replace_text(std::string* text, std::string_view pattern, std::string_view replacement);

// The SMB "dos charset" name of a code page index (kCodePages order; CP932 for
// any other index). Prints ">IconvCodeCharset CodePage=N,charset=NAME".
const char* IconvCodeCharset(int index);

enum ShaperKind { kShapeUsers = 0, kShapeGroups = 1 };
// One account of a share list in the SMB list syntax, written whole: '"'
// removed, for groups one leading '@' removed and '@' put in front, the
// account part of a DOMAIN+account element in double quotes, and any part
// that holds a blank, tab, ';' or ',' (where the server splits lists) in
// double quotes too.
std::string smb_account_element(std::string_view element, int kind);
// Rewrites a comma list of accounts element by element (smb_account_element).
// 0 done; 1 for an empty text (left as it is).
int KstSambaFormatShaper(std::string* list, int kind);
// A user element the SMB list syntax reads as a user: not beginning with '@',
// '+' or '&', which make it a group or netgroup.
bool smb_user_is_safe(std::string_view element);
// A value for an SMB parameter line: the value, or "" (logged as "WHAT left
// out of FILE: ...") when it ends in a backslash (trailing blanks aside),
// which makes the server read the next line as part of it.
std::string smb_value(std::string_view value, const char* what, const char* file);

// Filesystem type codes of isMounted.
enum FsType : int {
  kFsUnknown = 0, kFsXfs = 1, kFsExt3, kFsExt2, kFsVfat, kFsNtfs, kFsReiserfs, kFsJfs, kFsHfsplus, kFsUfsd
};
inline bool fs_is_read_only(int fs) { return fs == kFsNtfs || fs == kFsHfsplus; }

// The mount table of one run (/proc/mounts, read the first time it is asked).
class MountTable {
 public:
  // 1 when the first line of the table that holds "PATH " names a known
  // filesystem type (stored in *fs); else 0 with *fs 0. A table that cannot
  // be read is reported at every test.
  int isMounted(std::string_view path, int* fs);
  // As the system library's IsMounted, on the same table: 1 when a line's
  // device or mount point field is exactly the text, else 0.
  int IsMounted(std::string_view text);

 private:
  void load();
  bool loaded_ = false;
  bool readable_ = false;
  std::vector<std::string> lines_;
};

// The spool volume: "/mnt/<volume>" of the first diskinfo line naming array1 or
// array2 with a RAID value, or disk1 to disk4 with the value normal. 0 found, 1
// none, -1 when the model's counts or the disk file cannot be had.
int GetSpoolDirectory(SettingsStore& s, std::string* dst);

// A share, volume, user or group name that a generated file can carry: not
// empty, not "." or "..", no control character and none of [ ] % " \ /.
bool name_is_safe(std::string_view name);
// An account element of a share's user or group list: as a name, where one pair
// of double quotes around the account part ("name", @"group", DOMAIN+"account")
// does not count; any other quote does. At most kMaxAccountElement characters:
// an FTP server line holds at most 4096, and lists are written in pieces of 500.
inline constexpr size_t kMaxAccountElement = 255;
bool account_is_safe(std::string_view element);
// Whether every element of a comma list is a safe account (empty elements are
// passed over) and passes `rule` when one is given; the first unsafe one goes
// to *bad.
bool account_list_is_safe(std::string_view list, std::string* bad, bool (*rule)(std::string_view) = nullptr);
// The name with control characters shown as \xNN, for log lines.
using kestrun::printable;

// Whether each of the share's four account lists is exactly "all" (everybody).
bool all_lists_all(const ShareInfo& s);

// The security mode: the first mode flag that is set, in the order the servers
// know them; none set is user-level security.
enum class Security { kDomain, kAds, kServer, kShare, kUser };
Security security_of(const InfoSettings& info);
// The appliance manages its own accounts: neither NT-domain nor directory
// membership.
inline bool local_accounts(const InfoSettings& info) { return !info.domain && !info.ads; }

// Whether a share can be written into the generated file `file`: its name and
// volume pass name_is_safe (and `path_rule`, a rule of that file's own, when
// given; `name_rule` applies to the name alone) and every element of its four
// account lists passes account_is_safe. A share that cannot is logged as "share
// [NAME] left out of FILE: ..." and must be left out.
struct NameRules {
  bool (*name_rule)(std::string_view) = nullptr;
  bool (*path_rule)(std::string_view) = nullptr;
  bool (*account_rule)(std::string_view) = nullptr;  // each list element, after account_is_safe
  bool (*user_rule)(std::string_view) = nullptr;     // each element of the two user lists besides
};
bool share_is_safe(const ShareInfo& s, const char* file, NameRules rules = {});

// The authentication stack that the FTP server and the SFTP login share, by
// security mode (external server, domain or directory membership, the
// appliance's own accounts), ended by the session line.
std::string login_pam_stack(const InfoSettings& info);

// printf-style appending to a text being built.
void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Generated files: announced ("file:PATH" unless debug is negative) when the
// generator starts on them, then installed whole through a temporary file and a
// rename. install_file gives 0, or -1 after "FAILURE PATH" on standard error
// ("cannot open PATH"), the old file left as it was.
// With kKeepMode the file keeps an old file's mode (new files 0644 less the
// umask); any other mode is given exactly, whatever the old file had: files
// that hold a secret in clear for their server are kPrivateMode.
inline constexpr mode_t kKeepMode = 0;
inline constexpr mode_t kPrivateMode = 0600;
void announce_file(const char* path);
int install_file(const char* path, std::string_view text, mode_t mode = kKeepMode,
                 const char* failure = "cannot open");

}  // namespace confsmith
