// Host settings of the management service: the layout-keeping key writer, host
// name, work group, the initialized flag, the standby and emergency markers, and
// the restart of the network-facing services.
//
// Results: 0 for success; a system error as -10000 minus the error number; the
// other negative values below.
#pragma once

#include <string>
#include <string_view>

namespace lanagent {

inline constexpr int kErrNoMemory = -1;
inline constexpr int kErrHostName = -108;   // host name empty, too long or not a host name
inline constexpr int kErrGroupName = -112;  // work group empty, too long or unsafe
inline constexpr int kErrNoGroup = -113;    // no work group in the settings

inline constexpr size_t kMaxHostName = 16;
inline constexpr size_t kMaxGroupName = 16;

inline int sys_error(int err) { return -10000 - err; }

// Settings and status files of the service.
inline constexpr char kHostsFile[] = "/etc/hosts";
inline constexpr char kSmbConf[] = "/etc/samba/smb.conf";
inline constexpr char kInfoFile[] = "/etc/tavik/info";
inline constexpr char kServdLog[] = "/etc/hq_servd.log";
inline constexpr char kStandbyMarker[] = "/etc/homarra_standby";
inline constexpr char kEmergencyMarker[] = "/etc/homarra_emergence";

// Sets `key` in the key=value file at `file` (an appliance path) to `value`, keeping
// every line's own layout: the text up to the "=" and the blanks after it, and the
// line end. A double quote in the value is written as three backslashes and the
// quote. A missing file is created with the one line key="value" (INITIALIZE
// without quotes); a key missing from an existing file is not added. A value
// holding a line end or NUL is refused (sys_error(EINVAL)).
int WriteMiscKey(const char* file, const char* key, const char* value);

// The running host name (the first line /bin/hostname prints), at most size - 1
// characters. 0, or -1 when the tool cannot be started.
int GetHostName(char* buf, int size);

// Changes the host name and this host's line of /etc/hosts (with the address of
// `ifname`); with `restart` restarts networking, SMB and AppleTalk.
int libhq_SetApHostName(const char* name, int restart, const char* ifname);

// The work group of the settings in the PC's code page ("UNKNOWN" when it cannot be
// converted); kErrNoGroup when there is none.
int GetGroupName(char* buf, int size);

// Changes the work group (given in the PC's code page) in the SMB configuration and
// the settings; with `restart` restarts SMB.
int libhq_SetGroupName(const char* name, int restart);

int IsInitialized();
int libhq_SetInitializedFlag();
int IsStandbyMode();
int IsEmergencyMode();

// Wait statuses of the service scripts (-1 when they cannot be started).
int RestartNetworking();
int RestartSmb();
int RestartAtalk();

// ---- pieces of the above, for the tests -----------------------------------

// A host name we can set: 1 to 16 letters, digits and '-', not beginning with '-'.
bool host_name_ok(std::string_view name);
// A work group we can write: 1 to 16 bytes, no control character and no '"'.
bool group_name_ok(std::string_view name);

// The key writer's rewrite of a file's text (true when some line carried the key).
std::string misc_escape(std::string_view value);
bool misc_rewrite(std::string_view text, std::string_view key, std::string_view escaped, std::string* out);

// /etc/hosts without the lines that hold `old_name` as a word (all lines when it is
// empty), with "<address> <new_name>" appended.
std::string hosts_rewrite(std::string_view text, std::string_view old_name, std::string_view address,
                          std::string_view new_name);

}  // namespace lanagent
