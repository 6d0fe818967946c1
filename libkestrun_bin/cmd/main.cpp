// kestrun_cmd: the command-line front end of the system library's entry points,
// for the firmware's scripts and for maintenance by hand.
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrun/base/cli.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace {

constexpr char kProg[] = "kestrun_cmd";

// The one line that says why a command failed; returns the failure.
int fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int fail(const char* fmt, ...) {
  std::fprintf(stderr, "%s: ", kProg);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return -1;
}

// A word of the command line as a message shows it.
const char* shown(const char* word) {
  static std::string kept[4];
  static size_t next = 0;
  std::string& slot = kept[next++ % 4];
  slot = kestrun::printable(word);
  return slot.c_str();
}

// A settings file named on the command line is an appliance path: it is
// looked up under the system root like every fixed path.
std::string appliance_file(const char* path) { return kestrun::sys_path(path); }

// Why a settings file cannot be used, or "" when it can be read.
const char* file_problem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "no such file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}
// The JSON form of a query entry (-j): one object, fields in the order the text
// form prints them.
using Json = nlohmann::ordered_json;

struct Command {
  const char* name;
  int args;  // arguments after the command name; kAnyArgs for an entry point
  const char* usage;
  int (*run)(char** argv);
  // An entry point of the library that takes the whole vector (argc, argv) from
  // the front end's name on and gives the program's exit status.
  int (*entry)(int argc, char** argv) = nullptr;
  // The JSON printer of a query entry: fills `out` from the same values the text
  // form prints; 0, or on failure (with its message on standard error) -1 for
  // status 255 or the text form's own failure status.
  int (*json)(char** argv, Json& out) = nullptr;
};

constexpr int kAnyArgs = -1;

// A key of a settings file: the value, or null when the key is missing.
const char* read_key(char** argv, char (&value)[4096]) {
  return get_StringbyKey(appliance_file(argv[0]).c_str(), argv[1], value, sizeof value);
}

int cmd_getkey(char** argv) {
  const std::string file = appliance_file(argv[0]);
  if (const char* problem = file_problem(file); *problem != '\0') return fail("getkey: %s: %s", shown(argv[0]), problem);
  char value[4096] = {};
  if (get_StringbyKey(file.c_str(), argv[1], value, sizeof value) == nullptr)
    return fail("getkey: %s: no key '%s'", shown(argv[0]), shown(argv[1]));
  std::printf("%s\n", value);
  return 0;
}

int cmd_setkey(char** argv) {
  const std::string file = appliance_file(argv[0]);
  if (set_StringbyKey(file.c_str(), argv[1], argv[2]) == 0) return 0;
  if (std::strpbrk(argv[2], "\r\n") != nullptr) return fail("setkey: the value holds a line end");
  if (argv[1][0] == '\0' || argv[1][0] == '#' || std::strpbrk(argv[1], "= \t\r\n") != nullptr)
    return fail("setkey: '%s' cannot be a key (empty, '=', blanks, line ends or a leading '#')", shown(argv[1]));
  return fail("setkey: %s: cannot be written", shown(argv[0]));
}

int cmd_delkey(char** argv) {
  const std::string file = appliance_file(argv[0]);
  if (const char* problem = file_problem(file); *problem != '\0') return fail("delkey: %s: %s", shown(argv[0]), problem);
  if (del_StringbyKey(file.c_str(), argv[1], nullptr) != 0) return fail("delkey: %s: cannot be written", shown(argv[0]));
  return 0;
}

int json_getkey(char** argv, Json& out) {
  const std::string file = appliance_file(argv[0]);
  if (const char* problem = file_problem(file); *problem != '\0') return fail("getkey: %s: %s", shown(argv[0]), problem);
  char value[4096] = {};
  if (read_key(argv, value) == nullptr) return fail("getkey: %s: no key '%s'", shown(argv[0]), shown(argv[1]));
  out = {{"file", argv[0]}, {"key", argv[1]}, {"value", value}};
  return 0;
}


// The library prints the value (from_cmdline is set): a number for on/off and
// numeric features, the raw text otherwise.
int cmd_feature(char** argv) {
  return LibKestrunBin_GetConfValByKey(argv[0]) == -1 ? fail("feature: %s: no such feature", shown(argv[0])) : 0;
}

int cmd_setfeature(char** argv) {
  if (LibKestrunBin_SetConfValInString(argv[0], argv[1]) == 0) return 0;
  return fail("setfeature: %s could not be set (see the lines above)", shown(argv[0]));
}

// The same reading as the library's printer: on/off and numeric features as
// their number, any other as its raw text.
int json_feature(char** argv, Json& out) {
  const int n = LibKestrunBin_GetConfOnOffValInIntByKey(argv[0]);
  char value[512] = {};
  if (n != -1) {
    out = {{"keyword", argv[0]}, {"value", n}};
  } else if (LibKestrunBin_GetConfValInStringByKey(value, sizeof value, argv[0]) == 0) {
    out = {{"keyword", argv[0]}, {"value", value}};
  } else {
    std::fprintf(stderr, "wrong feature name\n");
    return -1;
  }
  return 0;
}


int cmd_platform(char**) {
  char name[32];
  if (LibKestrunBin_GetPlatformStr(name, sizeof name) != nullptr) return 0;
  return fail("platform: this board is none of the known platforms");
}

// The library prints what it finds while from_cmdline is set; the JSON printers
// take the values alone.
struct Quiet {
  int saved = from_cmdline;
  Quiet() { from_cmdline = 0; }
  ~Quiet() { from_cmdline = saved; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

int json_platform(char**, Json& out) {
  const Quiet quiet;
  char name[32];
  if (LibKestrunBin_GetPlatformStr(name, sizeof name) == nullptr) {
    std::fprintf(stderr, "kestrun_cmd: no known platform\n");
    return -1;
  }
  out = {{"platform", LibKestrunBin_GetPlatform()}, {"name", name}};
  return 0;
}

int cmd_osver(char**) {
  LibKestrunBin_OsVer ver;
  if (LibKestrunBin_GetOsVer(&ver) != 0) return fail("osver: /proc/sys/kernel/osrelease cannot be read");
  LibKestrunBin_PrintOsVer(&ver);
  return 0;
}

// The four parts the text form prints as a.b.c.d, and the suffix after its '-'.
int json_osver(char**, Json& out) {
  LibKestrunBin_OsVer ver;
  if (LibKestrunBin_GetOsVer(&ver) != 0) {
    std::fprintf(stderr, "kestrun_cmd: no kernel release\n");
    return -1;
  }
  out = {{"version",
          {(ver.high >> 16) & 0xffff, ver.high & 0xffff, (ver.low >> 16) & 0xffff, ver.low & 0xffff}},
         {"suffix", ver.suffix}};
  return 0;
}

int cmd_osnewer(char** argv) {
  std::printf("%d\n", LibKestrunBin_IsOsNewerThan(argv[0]));
  return 0;
}

int cmd_dayafter(char** argv) {
  int days = 0;
  if (!kestrun::parse_int(argv[0], &days)) {
    kestrun::complain_bad_value(kProg, "dayafter: DAYS", argv[0], "a whole number");
    return -1;
  }
  return LibKestrunBin_PrintDayAfter(days) == 0 ? 0 : fail("dayafter: the date cannot be worked out");
}
int cmd_tomorrow(char**) { return LibKestrunBin_Tomorrow() == 0 ? 0 : fail("tomorrow: the date cannot be worked out"); }

int json_osnewer(char** argv, Json& out) {
  out = {{"version", argv[0]}, {"newer", LibKestrunBin_IsOsNewerThan(argv[0])}};
  return 0;
}


// A user ID given on the command line: a whole decimal number, or named as refused.
bool uid_argument(const char* text, uid_t* uid) {
  int64_t v = 0;
  if (!kestrun::parse_decimal(text, 0, UINT32_MAX - 1, &v)) {
    kestrun::complain_bad_value(kProg, "username: UID", text, "a user ID (a number)");
    return false;
  }
  *uid = static_cast<uid_t>(v);
  return true;
}

int cmd_username(char** argv) {
  uid_t uid = 0;
  if (!uid_argument(argv[0], &uid)) return -1;
  char name[256];
  if (LibKestrunBin_GetUsernameByUID(name, sizeof name, uid) == nullptr)
    return fail("username: no account with UID %s in /etc/passwd", shown(argv[0]));
  std::printf("%s\n", name);
  return 0;
}

int json_username(char** argv, Json& out) {
  uid_t uid = 0;
  if (!uid_argument(argv[0], &uid)) return -1;
  char name[256];
  if (LibKestrunBin_GetUsernameByUID(name, sizeof name, uid) == nullptr)
    return fail("username: no account with UID %s in /etc/passwd", shown(argv[0]));
  out = {{"uid", uid}, {"username", name}};
  return 0;
}

int cmd_urlencode(char** argv) {
  char out[4096];
  if (LibKestrunBin_URLEncode(out, sizeof out, argv[0]) == nullptr) return fail("urlencode: the text is too long");
  std::printf("%s\n", out);
  return 0;
}

int cmd_to_local(char** argv) {
  char out[4096];
  if (remote2local_UTF8(out, sizeof out, argv[0]) == nullptr)
    return fail("to_local: the text cannot be converted from the PC code page");
  std::printf("%s\n", out);
  return 0;
}

int cmd_to_remote(char** argv) {
  char out[4096];
  if (local2remote_UTF8(out, sizeof out, argv[0]) == nullptr)
    return fail("to_remote: the text cannot be converted to the PC code page");
  std::printf("%s\n", out);
  return 0;
}

int cmd_firminfo(char**) {
  const LibKestrunBin_FirmInfo* fi = Firminfo_GetFirmInfo();
  std::printf("PRODUCTNAME=%s\nVERSIONFLAG=%d\nSUBVERSION=%s\nPRODUCTID=%d\nBUILDDATE=%s\n", fi->product_name,
              fi->version_flag, fi->sub_version, static_cast<int>(fi->product_id), fi->build_date);
  std::printf("RELEASE_VERSIONFLAG=%d\nRELEASE_SUBVERSION=%s\nRELEASE_PRODUCTID=%d\nRELEASE_BUILDDATE=%s\n",
              fi->rel_version_flag, fi->rel_sub_version, static_cast<int>(fi->rel_product_id), fi->rel_build_date);
  return 0;
}

int json_firminfo(char**, Json& out) {
  const LibKestrunBin_FirmInfo* fi = Firminfo_GetFirmInfo();
  out = {{"PRODUCTNAME", fi->product_name},
         {"VERSIONFLAG", fi->version_flag},
         {"SUBVERSION", fi->sub_version},
         {"PRODUCTID", fi->product_id},
         {"BUILDDATE", fi->build_date},
         {"RELEASE_VERSIONFLAG", fi->rel_version_flag},
         {"RELEASE_SUBVERSION", fi->rel_sub_version},
         {"RELEASE_PRODUCTID", fi->rel_product_id},
         {"RELEASE_BUILDDATE", fi->rel_build_date}};
  return 0;
}

int cmd_sync(char**) {
  LibKestrunBin_Sync();
  return 0;
}

int cmd_getifinfo(char** argv) {
  return getifinfo(argv[0]) == 0 ? 0 : fail("getifinfo: %s: no such interface, or it cannot be read", shown(argv[0]));
}

// A value of an address query as the text form shows it: dotted, or null where
// the text form says "error".
Json dotted_or_null(int (*query)(const char*, in_addr*), const char* name) {
  in_addr a{};
  if (query(name, &a) != 0) return nullptr;
  unsigned char u[4];
  std::memcpy(u, &a, sizeof u);
  return std::to_string(u[0]) + "." + std::to_string(u[1]) + "." + std::to_string(u[2]) + "." + std::to_string(u[3]);
}

// getifinfo's lines by their labels, from the same queries; like the text form
// it answers for any name, with null for each value that cannot be read.
int json_getifinfo(char** argv, Json& out) {
  const char* name = argv[0];
  out = {{"interface", name}};
  unsigned char mac[6];
  if (Netdev_GetHwAddr(name, mac) == 0) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    out["MACADRS"] = text;
  } else {
    out["MACADRS"] = nullptr;
  }
  out["IPADDRS"] = dotted_or_null(Netdev_GetIpAddr, name);
  out["BCAST"] = dotted_or_null(Netdev_GetBroadAddr, name);
  out["NETMASK"] = dotted_or_null(Netdev_GetNetmask, name);
  const int mtu = Netdev_GetMtu(name);
  out["MTU"] = mtu >= 1 ? Json(mtu) : Json(nullptr);
  const int flags = Netdev_GetFlags(name);
  out["FLAG"] = flags >= 0 ? Json(static_cast<unsigned>(flags)) : Json(nullptr);
  const int index = Netdev_GetIfIndex(name);
  out["IFINDEX"] = index >= 0 ? Json(index) : Json(nullptr);
  return 0;
}

// The net command reads its options from the vector after the command word.
int entry_net(int argc, char** argv) { return LibKestrunBin_NetHelper(argc, argv) == 0 ? 0 : 255; }
// These start at their command word.
int entry_nameif(int argc, char** argv) { return LibKestrunBin_Nameif(argc - 1, argv + 1) == 0 ? 0 : 255; }
int entry_ethinfo(int argc, char** argv) { return LibKestrunBin_EthInfo(argc - 1, argv + 1) == 0 ? 0 : 255; }
// 0 when a name server answered, 1 when none did.
int entry_dnsreach(int argc, char** argv) { return LibKestrunBin_IsDNSReachable(argc - 1, argv + 1) == 1 ? 0 : 1; }
// The backup helper takes its operation word as argv[1].
int entry_backup(int argc, char** argv) { return LibKestrunBin_BackupHelperEntry(argc - 1, argv + 1) == 0 ? 0 : 255; }

// ---- JSON from entry points that only print ---------------------------------

// The words after the command word (the vector ends with a null).
std::vector<char*> words(char** argv) {
  std::vector<char*> v;
  while (*argv != nullptr) v.push_back(*argv++);
  return v;
}

// What an entry point printed, caught in a memory file standing in for standard
// output, and the status it returned; false when the stand-in cannot be made.
bool capture(const std::function<int()>& entry, int* status, std::string* text) {
  std::fflush(stdout);
  const int fd = memfd_create("kestrun_cmd", MFD_CLOEXEC);
  if (fd < 0) return false;
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    if (saved >= 0) close(saved);
    close(fd);
    return false;
  }
  *status = entry();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  text->clear();
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got <= 0) break;
    text->append(buf, static_cast<size_t>(got));
    at += got;
  }
  close(fd);
  return true;
}

// A value of a KEY=value line: a number when the key names a number and the
// value is one, its text otherwise.
Json text_value(const std::string& key, const std::string& v, std::initializer_list<const char*> numbers) {
  bool numeric = false;
  for (const char* n : numbers) numeric = numeric || key == n;
  if (numeric && !v.empty() && v.size() < 10 && v.find_first_not_of("0123456789") == std::string::npos)
    return std::stoi(v);
  return v;
}

// Calls fn with each line of a caught text, without its line end.
template <typename Fn>
void for_each_line(const std::string& text, Fn fn) {
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    fn(text.substr(from, end - from));
    from = end + 1;
  }
}

// Runs a printing entry point on {front, word, words after the command word...}
// and gives its text; on failure the text goes to standard error and -1 comes back.
int caught(int (*entry)(int, char**), std::vector<char*> v, bool (*failed)(int, const std::string&),
           std::string* text) {
  v.push_back(nullptr);
  int status = 0;
  if (!capture([&] { return entry(static_cast<int>(v.size() - 1), v.data()); }, &status, text)) {
    std::fprintf(stderr, "%s: %s: standard output cannot be caught\n", kProg, v[1]);
    return -1;
  }
  if (failed(status, *text)) {
    std::fputs(text->c_str(), stderr);
    return -1;
  }
  return 0;
}
bool nonzero(int status, const std::string&) { return status != 0; }

// The Ethernet report is printed by the library alone (the per-port reading is
// its own), so its fixed lines are read back: "[ethN]" opens a port, "KEY=value"
// lines fill it.
int json_ethinfo(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  v.insert(v.begin(), {const_cast<char*>(kProg), const_cast<char*>("ethinfo")});
  std::string text;
  // The entry starts at its command word.
  if (caught([](int argc, char** a) { return LibKestrunBin_EthInfo(argc - 1, a + 1); }, v, nonzero, &text) != 0)
    return -1;
  const bool one = v.size() == 3;
  out = one ? Json{{"interface", v[2]}} : Json::array();
  Json* port = one ? &out : nullptr;
  for_each_line(text, [&](const std::string& line) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      out.push_back({{"interface", line.substr(1, line.size() - 2)}});
      port = &out.back();
    } else if (const size_t eq = line.find('='); eq != std::string::npos && port != nullptr) {
      const std::string key = line.substr(0, eq);
      (*port)[key] = text_value(key, line.substr(eq + 1), {"link", "mtu"});
    }
  });
  return 0;
}

// The settings helper's key parsing and file listing are its own, so its fixed
// text is read back: one line is the key's value; a folder's file comes as its
// dotted name, then "\t{", a "\t\tKEY=value" line for each line, "\t}".
int json_config_helper(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  if (v.size() != 2 || std::strcmp(v[0], "read") != 0) return fail("config_helper: the JSON form is read KEY");
  v.insert(v.begin(), {const_cast<char*>(kProg), const_cast<char*>("config_helper")});
  std::string text;
  if (caught(LibKestrunBin_ConfigHelper, v, nonzero, &text) != 0) return -1;
  if (!text.empty() && text.find('\n') == text.size() - 1) {
    out = {{"key", v[3]}, {"value", text.substr(0, text.size() - 1)}};
    return 0;
  }
  out = {{"key", v[3]}, {"file", nullptr}, {"settings", Json::array()}};
  for_each_line(text, [&](const std::string& line) {
    if (line.compare(0, 2, "\t\t") == 0) {
      const size_t eq = line.find('=');
      out["settings"].push_back({{"key", line.substr(2, eq - 2)}, {"value", line.substr(eq + 1)}});
    } else if (out["file"].is_null() && line.size() > 1 && line[0] == '\t') {
      out["file"] = line.substr(1);
    }
  });
  return 0;
}

// The backup helper prints a task as fixed KEY=value lines from its own reading
// of the task file; they are read back. A task it cannot read gives its usage
// (status 0 in the text form); here that is a failure.
int json_backup(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  if (v.size() != 2 || std::strcmp(v[0], "Info") != 0) return fail("backup: the JSON form is Info TASK");
  v.insert(v.begin(), {const_cast<char*>(kProg), const_cast<char*>("backup")});
  std::string text;
  auto unread = [](int status, const std::string& t) { return status != 0 || t.compare(0, 7, "status=") != 0; };
  auto entry = [](int argc, char** a) { return LibKestrunBin_BackupHelperEntry(argc - 1, a + 1); };
  if (caught(entry, v, unread, &text) != 0) return -1;
  out = {{"task", v[3]}};
  for_each_line(text, [&](const std::string& line) {
    if (const size_t eq = line.find('='); eq != std::string::npos) {
      const std::string key = line.substr(0, eq);
      out[key] = text_value(key, line.substr(eq + 1), {"keep_generation"});
    }
  });
  return 0;
}

// One interface of the net command: the text form's fields under its labels,
// those chosen by -o (all of them by default).
Json net_record(const host_info& rec, int selection) {
  auto dotted = [](const ip_info& ip) {
    return std::to_string(ip.u_ip[0]) + "." + std::to_string(ip.u_ip[1]) + "." + std::to_string(ip.u_ip[2]) + "." +
           std::to_string(ip.u_ip[3]);
  };
  Json r;
  if ((selection & NET_SHOW_IFNAME) != 0) r["if_name"] = rec.if_name;
  if ((selection & NET_SHOW_HOSTNAME) != 0) r["hostname"] = rec.hostname;
  if ((selection & NET_SHOW_IP) != 0) r["ip"] = dotted(rec.ip);
  if ((selection & NET_SHOW_MASK) != 0) r["mask"] = dotted(rec.mask);
  if ((selection & NET_SHOW_MASK_SIZE) != 0) r["mask_size"] = rec.mask_size;
  if ((selection & NET_SHOW_NET_ADDR) != 0) r["net_addr"] = dotted(rec.net_addr);
  return r;
}

// The net command from the library's values: every known interface (an array),
// one (-i), or the calculation (-c -I -M); -o picks fields as in the text form.
int json_net(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  host_info rec{};
  if (v.empty()) {
    out = Json::array();
    for (const auto& name : target_ifs)
      if (LibKestrunBin_FillInfo(&rec, name) == 0) out.push_back(net_record(rec, -1));
    return 0;
  }
  v.insert(v.begin(), const_cast<char*>("net"));
  v.push_back(nullptr);
  static constexpr struct {
    const char* word;
    int bit;
  } kWords[] = {{"ip_addr", NET_SHOW_IP}, {"mask_size", NET_SHOW_MASK_SIZE}, {"mask", NET_SHOW_MASK},
                {"net_addr", NET_SHOW_NET_ADDR}};
  int selection = -1;
  bool calc = false;
  optind = 0;
  opterr = 0;
  for (int c; (c = getopt(static_cast<int>(v.size() - 1), v.data(), "i:o:cI:M:")) != -1;) {
    if (c == 'i') {
      std::snprintf(rec.if_name, sizeof rec.if_name, "%s", optarg);
    } else if (c == 'o') {
      int bit = 0;
      for (const auto& w : kWords)
        if (bit == 0 && std::strncmp(optarg, w.word, std::strlen(w.word)) == 0) bit = w.bit;
      if (bit == 0) return fail("net: Invalid argument(%s)!!!", shown(optarg));
      selection = (selection == -1 ? NET_SHOW_IFNAME : selection) | bit;
    } else if (c == 'c') {
      calc = true;
    } else if (c == 'I') {
      std::snprintf(rec.ip.sz_ip, sizeof rec.ip.sz_ip, "%s", optarg);
    } else if (c == 'M') {
      std::snprintf(rec.mask.sz_ip, sizeof rec.mask.sz_ip, "%s", optarg);
    } else {
      return fail("net: the JSON form takes -i, -o, -c, -I and -M");
    }
  }
  if (calc) {
    for (ip_info* field : {&rec.ip, &rec.mask})
      if (LibKestrunBin_IpAtoU(field) != 0) return fail("net: Invalid argument(%s)!!!", shown(field->sz_ip));
  } else if (LibKestrunBin_FillInfo(&rec, rec.if_name) != 0) {
    return fail("net: %s: no IPv4 address or netmask", shown(rec.if_name));
  }
  rec.mask_size = LibKestrunBin_GetMaskSize(&rec.mask);
  LibKestrunBin_GetNetip(&rec.ip, &rec.mask, &rec.net_addr);
  out = net_record(rec, selection);
  return 0;
}

// The iSCSI helper reads the target server's session file and the volume
// settings itself and prints them as "<>"-separated lines; they are read back.
// A part that is empty in the text is null here, a number a number.
std::vector<std::string> split_parts(const std::string& line) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t at = line.find("<>", from);
    parts.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 2;
  }
}
Json part_value(const std::string& text, bool number) {
  if (text.empty()) return nullptr;
  if (number && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos)
    return std::stoull(text);
  return text;
}
// The parts from..to (exclusive) joined again: a name that holds "<>" itself
// stays whole between the fixed parts around it.
std::string joined(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (i > from ? "<>" : "") + parts[i];
  return out;
}

int json_iscsi_helper(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  if (v.size() != 1) return fail("iscsi_helper: the JSON form is session_info|volume_info|IsConnected|GetNewTID");
  const std::string op = v[0];
  const bool count = op == "IsConnected" || op == "GetNewTID";
  if (op != "session_info" && op != "volume_info" && !count)
    return fail("iscsi_helper: the JSON form is session_info|volume_info|IsConnected|GetNewTID");
  v.insert(v.begin(), {const_cast<char*>(kProg), const_cast<char*>("iscsi_helper")});
  std::string text;
  auto entry = [](int argc, char** a) { return LibKestrunBin_iSCSIHelper(argc - 1, a + 1); };
  if (caught(entry, v, [](int status, const std::string&) { return status == -1; }, &text) != 0) return -1;
  if (count) {
    out = {{op == "IsConnected" ? "connected" : "tid", std::atoi(text.c_str())}};
    return 0;
  }
  out = Json::array();
  const bool sessions = op == "session_info";
  for_each_line(text, [&](const std::string& line) {
    const std::vector<std::string> p = split_parts(line);
    if (sessions && p.size() >= 5) {
      out.push_back({{"tid", part_value(p[0], true)},
                     {"target_name", part_value(p[1], false)},
                     {"sid", part_value(p[2], true)},
                     {"initiator_name", part_value(joined(p, 3, p.size() - 1), false)},
                     {"initiator_ip", part_value(p.back(), false)}});
    } else if (!sessions && p.size() >= 5) {
      out.push_back({{"config", part_value(p[0], true)},
                     {"device_name", part_value(joined(p, 1, p.size() - 3), false)},
                     {"tid", part_value(p[p.size() - 3], true)},
                     {"target_name", part_value(p[p.size() - 2], false)}});
    }
  });
  return 0;
}

// The settings helper takes the vector from the front end's name on (as net does);
// the iSCSI and firewall helpers start at their command word.
int entry_config_helper(int argc, char** argv) { return LibKestrunBin_ConfigHelper(argc, argv) == 0 ? 0 : 255; }
int entry_iscsi_helper(int argc, char** argv) { return LibKestrunBin_iSCSIHelper(argc - 1, argv + 1) == -1 ? 255 : 0; }
int entry_firewall(int argc, char** argv) { return LibKestrunBin_FirewallEntry(argc - 1, argv + 1) == 0 ? 0 : 255; }

// Disks: the name look-ups print their result (from_cmdline is set).
int cmd_diskname(char** argv) {
  char name[128];
  if (LibKestrunBin_GetDisknameFromDevname(argv[0], name, sizeof name) == 0) return 0;
  return fail("diskname: %s: no bay holds this device", shown(argv[0]));
}
int cmd_devname(char** argv) {
  char name[128];
  if (LibKestrunBin_GetDevnameFromDiskname(argv[0], name, sizeof name) == 0) return 0;
  return fail("devname: %s: no device in this bay", shown(argv[0]));
}
int cmd_scsiid(char** argv) {
  char id[128];
  if (LibKestrunBin_GetScsiIDFromDiskname(argv[0], id, sizeof id) == 0) return 0;
  return fail("scsiid: %s: no SCSI address for this bay", shown(argv[0]));
}
int cmd_diskpath(char**) {
  return LibKestrunBin_DumpDiskPathConfig() == 0 ? 0 : fail("diskpath: this board has no disk table");
}
int cmd_disktemp(char** argv) {
  return LibKestrunBin_GetDiskTemperature(0, argv[0]) == 0 ? 0
                                                           : fail("disktemp: %s: no temperature from smartctl", shown(argv[0]));
}
// The disk table in force, from the library's table: the names used instead of
// disk / usbdisk (when the table sets one), then the internal and USB slots,
// under the labels of the text form's lines. No table: empty lists, as the
// text form prints nothing and succeeds.
int json_diskpath(char**, Json& out) {
  const disk_path* table = LibKestrunBin_GetPlatformDiskSet();
  out = Json::object();
  for (const auto& [kind, label] : {std::pair{DISK_PATH_INTERNAL, "HDD_DISKNAME"}, {DISK_PATH_USB, "USB_DISKNAME"}}) {
    for (const disk_path* e = table; e != nullptr && e->kind != DISK_PATH_END; ++e) {
      if (e->kind != kind || e->name_prefix == nullptr) continue;
      out[label] = e->name_prefix;
      break;
    }
  }
  out["HDD_INTERNAL"] = Json::array();
  out["HDD_USB"] = Json::array();
  for (const disk_path* e = table; e != nullptr && e->kind != DISK_PATH_END; ++e) {
    if (e->kind == DISK_PATH_INTERNAL)
      out["HDD_INTERNAL"].push_back(
          {{"number", e->number}, {"path", e->path}, {"scsi_addr", e->scsi_addr != nullptr ? e->scsi_addr : ""}});
    else if (e->kind == DISK_PATH_USB)
      out["HDD_USB"].push_back({{"number", e->number}, {"path", e->path}, {"port", e->port}, {"sub_port", e->sub_port}});
  }
  disk_path_free(table);
  return 0;
}
// The name look-ups in JSON: the name asked about and the one found.
int json_lookup(char** argv, Json& out, const char* from, const char* to,
                int (*lookup)(const char*, char*, int)) {
  const Quiet quiet;
  char found[128];
  if (lookup(argv[0], found, sizeof found) != 0) {
    std::fprintf(stderr, "kestrun_cmd: %s: not found\n", argv[0]);
    return -1;
  }
  out = {{from, argv[0]}, {to, found}};
  return 0;
}
int json_diskname(char** argv, Json& out) {
  return json_lookup(argv, out, "devname", "diskname", LibKestrunBin_GetDisknameFromDevname);
}
int json_devname(char** argv, Json& out) {
  return json_lookup(argv, out, "diskname", "devname", LibKestrunBin_GetDevnameFromDiskname);
}
int json_scsiid(char** argv, Json& out) {
  return json_lookup(argv, out, "name", "scsiid", LibKestrunBin_GetScsiIDFromDiskname);
}
// The temperature is printed by the library alone (smartctl's report is read
// there), so its one number is caught and read back.
int json_disktemp(char** argv, Json& out) {
  std::string text;
  auto unread = [](int status, const std::string& t) { return status != 0 || t.empty() || t.back() != '\n'; };
  if (caught([](int, char** a) { return LibKestrunBin_GetDiskTemperature(0, a[2]); }, {const_cast<char*>(kProg),
             const_cast<char*>("disktemp"), argv[0]}, unread, &text) != 0)
    return fail("disktemp: %s: no temperature from smartctl", shown(argv[0]));
  out = {{"device", argv[0]}, {"temperature", std::atoi(text.c_str())}};
  return 0;
}

// A text field of the signature as the text form prints it (up to its end).
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// disk_signature get from the library's decoded record; its read errors (which
// it prints on standard output) go to standard error.
int json_disk_signature(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  if (v.size() != 2 || std::strcmp(v[0], "get") != 0) return fail("disk_signature: the JSON form is get DEVICE");
  disk_signature sig{};
  int status = 0;
  std::string text;
  if (!capture([&] { return LibKestrunBin_LoadDiskSignature(v[1], &sig); }, &status, &text) || status != 0) {
    std::fputs(text.c_str(), stderr);
    return -1;
  }
  out = {{"device", v[1]},
         {"version", {sig.sig_ver_major, sig.sig_ver_minor}},
         {"hdr_len", sig.hdr_len},
         {"raw_device_name", field_text(sig.raw_device_name)},
         {"mac_address", field_text(sig.mac_address)},
         {"in_device", field_text(sig.in_device)},
         {"cryptinfo", field_text(sig.cryptinfo)}};
  return 0;
}

// disk_readerrorcnt get: the counter is read and printed by the library alone;
// its number is read back, and its failure status (2) kept.
int json_disk_readerrorcnt(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  if (v.size() != 2 || std::strcmp(v[0], "get") != 0) return fail("disk_readerrorcnt: the JSON form is get DEVICE");
  v.insert(v.begin(), {const_cast<char*>(kProg), const_cast<char*>("disk_readerrorcnt")});
  v.push_back(nullptr);
  int status = 0;
  std::string text;
  if (!capture([&] { return DiskReadErrorCnt(static_cast<int>(v.size() - 1), v.data()); }, &status, &text))
    return fail("disk_readerrorcnt: standard output cannot be caught");
  if (status != 0 || text.empty() || text.back() != '\n') {
    std::fputs(text.c_str(), stderr);
    return status != 0 ? status & 0xff : -1;
  }
  out = {{"device", v[3]}, {"count", std::atoi(text.c_str())}};
  return 0;
}

// The array helper builds its array and disk model (and links them) inside the
// library and prints from it, so its fixed text is read back: mdinfo and
// diskinfo as "label : value" lines (section titles carry nothing), diskcap as
// four percentages, diskmode as the panel's one text. A name that is not
// there prints its notice and status 0 in the text form; here it is a failure.
int json_mdhelper(char** argv, Json& out) {
  std::vector<char*> v = words(argv);
  const std::string sub = v.empty() ? "" : v[0];
  const bool named = (sub == "mdinfo" || sub == "diskinfo") && v.size() == 2 && std::strcmp(v[1], "guess") != 0;
  if (!named && !((sub == "diskmode" || sub == "diskcap") && v.size() == 1))
    return fail("mdhelper: the JSON form is mdinfo MD|diskinfo DISK|diskmode|diskcap");
  v.insert(v.begin(), {const_cast<char*>(kProg), const_cast<char*>("mdhelper")});
  std::string text;
  auto missing = [](int status, const std::string& t) {
    return status != 0 || t.find("\n  not exist\n") != std::string::npos ||
           t.compare(0, 27, "LibKestrunBin_ShowDiskInfo ") == 0;
  };
  auto entry = [](int argc, char** a) { return LibKestrunBin_MdHelper(argc - 1, a + 1); };
  if (caught(entry, v, missing, &text) != 0) return -1;
  if (sub == "diskmode") {
    out = {{"diskmode", text}};
    return 0;
  }
  if (sub == "diskcap") {
    out = {{"diskcap", Json::array()}};
    for (size_t from = 0; from < text.size();) {
      const size_t blank = text.find(' ', from);
      out["diskcap"].push_back(std::stoull(text.substr(from, blank - from)));
      from = blank == std::string::npos ? text.size() : blank + 1;
    }
    return 0;
  }
  out = {{sub == "mdinfo" ? "md" : "disk", v[3]}};
  for_each_line(text, [&](const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string key = line.substr(0, line.find_last_not_of(' ', colon - 1) + 1);
    const std::string value = line.compare(colon, 2, ": ") == 0 ? line.substr(colon + 2) : line.substr(colon + 1);
    const bool number = value.size() < 20 && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
                        key != "name" && key != "md_name" && key != "scsiname";
    if (key == "raid_disks name" && value != " Unkown") {
      Json names = Json::array();
      for (size_t from = value.find_first_not_of(' '); from != std::string::npos;) {
        const size_t blank = value.find(' ', from);
        names.push_back(value.substr(from, blank - from));
        from = value.find_first_not_of(' ', blank == std::string::npos ? value.size() : blank);
      }
      out[key] = names;
    } else {
      out[key] = number ? Json(std::stoull(value)) : Json(value);
    }
  });
  return 0;
}

// The signature and counter commands read the vector from the front end's name on.
int entry_disk_signature(int argc, char** argv) { return DiskSignature(argc, argv) == 0 ? 0 : 255; }
int entry_disk_readerrorcnt(int argc, char** argv) { return DiskReadErrorCnt(argc, argv) & 0xff; }
// The array helper starts at its command word.
int entry_mdhelper(int argc, char** argv) { return LibKestrunBin_MdHelper(argc - 1, argv + 1); }
// 0 when the disk's signature names this unit, 1 when not, 255 when eth0 has no address.
int entry_ismydisk(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrun_cmd ismydisk DEVICE\n");
    return 1;
  }
  const int mine = IsMyDisk(argv[2]);
  return mine == 1 ? 0 : mine == 0 ? 1 : 255;
}

// The project's release, as its packages carry it.
int cmd_version(char**) {
  std::printf("kestrun_cmd %s\n", KESTRUN_VERSION);
  return 0;
}
int json_version(char**, Json& out) {
  out = {{"program", "kestrun_cmd"}, {"version", KESTRUN_VERSION}};
  return 0;
}

// Hardware maintenance. The line test: 0 all steps passed, 1 some failed, 255
// the port could not be used. The flash erase: its result (0 done, 1 or 2 the
// partition that could not be erased, 3 NAND booting still on).
int entry_ups_test(int, char**) {
  const int r = LibKestrunBin_UpsTest();
  return r == 0 ? 0 : r > 0 ? 1 : 255;
}
int entry_nand_erase(int, char**) { return LibKestrunBin_NandErase(); }

const Command kCommands[] = {
    {"getkey", 2, "getkey FILE KEY", cmd_getkey, nullptr, json_getkey},
    {"setkey", 3, "setkey FILE KEY VALUE", cmd_setkey},
    {"delkey", 2, "delkey FILE KEY", cmd_delkey},
    {"feature", 1, "feature KEYWORD", cmd_feature, nullptr, json_feature},
    {"setfeature", 2, "setfeature KEYWORD VALUE", cmd_setfeature},
    {"platform", 0, "platform", cmd_platform, nullptr, json_platform},
    {"osver", 0, "osver", cmd_osver, nullptr, json_osver},
    {"osnewer", 1, "osnewer VERSION", cmd_osnewer, nullptr, json_osnewer},
    {"dayafter", 1, "dayafter DAYS", cmd_dayafter},
    {"tomorrow", 0, "tomorrow", cmd_tomorrow},
    {"username", 1, "username UID", cmd_username, nullptr, json_username},
    {"urlencode", 1, "urlencode TEXT", cmd_urlencode},
    {"to_local", 1, "to_local TEXT", cmd_to_local},
    {"to_remote", 1, "to_remote TEXT", cmd_to_remote},
    {"firminfo", 0, "firminfo", cmd_firminfo, nullptr, json_firminfo},
    {"sync", 0, "sync", cmd_sync},
    {"getifinfo", 1, "getifinfo INTERFACE", cmd_getifinfo, nullptr, json_getifinfo},
    {"net", kAnyArgs, "net [-i INTERFACE] [-o WORD] [-c -I ADDRESS -M NETMASK] [-h]", nullptr, entry_net, json_net},
    {"nameif", kAnyArgs, "nameif OLD NEW", nullptr, entry_nameif},
    {"ethinfo", kAnyArgs, "ethinfo [INTERFACE]", nullptr, entry_ethinfo, json_ethinfo},
    {"dnsreach", kAnyArgs, "dnsreach [-t SECONDS] [-r RETRIES]", nullptr, entry_dnsreach},
    {"backup", kAnyArgs, "backup GetDestination TASK PAIR | Info TASK | Destinfo TASK | Version", nullptr,
     entry_backup, json_backup},
    {"config_helper", kAnyArgs, "config_helper read|delete KEY | write KEY VALUE", nullptr, entry_config_helper,
     json_config_helper},
    {"iscsi_helper", kAnyArgs, "iscsi_helper session_info|volume_info|IsConnected|GetNewTID|GetTIDfromTCID N",
     nullptr, entry_iscsi_helper, json_iscsi_helper},
    {"firewall", kAnyArgs, "firewall --start|--stop|--restart [--config FILE] | --def_config | --ports_list", nullptr,
     entry_firewall},
    {"diskname", 1, "diskname DEVNAME", cmd_diskname, nullptr, json_diskname},
    {"devname", 1, "devname DISKNAME", cmd_devname, nullptr, json_devname},
    {"scsiid", 1, "scsiid DISKNAME", cmd_scsiid, nullptr, json_scsiid},
    {"diskpath", 0, "diskpath", cmd_diskpath, nullptr, json_diskpath},
    {"disktemp", 1, "disktemp DEVICE", cmd_disktemp, nullptr, json_disktemp},
    {"disk_signature", kAnyArgs, "disk_signature set|get DEVICE [-r NAME] [-d NAME] [-e yes|no]", nullptr,
     entry_disk_signature, json_disk_signature},
    {"disk_readerrorcnt", kAnyArgs, "disk_readerrorcnt set|get DEVICE [-c] [-n COUNT]", nullptr,
     entry_disk_readerrorcnt, json_disk_readerrorcnt},
    {"ismydisk", kAnyArgs, "ismydisk DEVICE", nullptr, entry_ismydisk},
    {"mdhelper", kAnyArgs, "mdhelper mdinfo MD|diskinfo guess|diskinfo DISK|diskmode|diskcap|GetEmptyMdNameForTmp",
     nullptr, entry_mdhelper, json_mdhelper},
    {"version", 0, "version", cmd_version, nullptr, json_version},
    {"ups_test", kAnyArgs, "ups_test", nullptr, entry_ups_test},
    {"nand_erase", kAnyArgs, "nand_erase", nullptr, entry_nand_erase},
};

void usage(FILE* out) {
  std::fprintf(out,
               "usage: kestrun_cmd [-j|--json] COMMAND [ARGS]\n"
               "       kestrun_cmd --help | --version\n"
               "Runs one entry point of the system library. A settings FILE is an\n"
               "appliance path, looked up under $KESTRUN_ROOT when that is set.\n"
               "commands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  std::fprintf(out,
               "exit status: 0 success, 1 usage error, 255 failure (with its reason on\n"
               "standard error); dnsreach, ismydisk, ups_test, nand_erase as documented.\n");
}

// The entry points that report their own failures on standard output (their
// texts are fixed) get one line on standard error saying which one failed.
int run_entry(const Command& c, int argc, char** argv) {
  const int status = c.entry(argc, argv);
  // The settings helper names its own reasons.
  if (status == 255 && c.entry != entry_config_helper) std::fprintf(stderr, "%s: %s failed\n", kProg, c.name);
  return status;
}

// A query entry in its JSON form: one object on standard output; a failure as
// status 255 with its message on standard error.
int run_json(const Command& c, char** args) {
  Json out;
  if (const int r = c.json(args, out); r != 0) return r < 0 ? 255 : r;
  // Texts from files are bytes, not always UTF-8: replaced, never refused.
  const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (std::printf("%s\n", text.c_str()) < 0 || std::fflush(stdout) != 0) return 255;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // -j or --json before the command word: the JSON form of a query entry.
  const bool json = argc > 1 && (std::strcmp(argv[1], "-j") == 0 || std::strcmp(argv[1], "--json") == 0);
  if (json) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    usage(stderr);
    return 1;
  }
  const char* word = argv[1];
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "help") == 0) {
    usage(stdout);
    return 0;
  }
  if (std::strcmp(word, "--version") == 0) return cmd_version(nullptr);
  if (word[0] == '-') {
    kestrun::complain_unknown_option(kProg, word);
    return 1;
  }
  from_cmdline = 1;
  for (const Command& c : kCommands) {
    if (std::strcmp(word, c.name) != 0) continue;
    if (json && c.json == nullptr) {
      std::fprintf(stderr, "%s: -j: %s has no JSON form\n", kProg, c.name);
      return 1;
    }
    // An entry point's JSON printer reads the words after the command word.
    if (json && c.entry != nullptr) return run_json(c, argv + 2);
    if (c.entry != nullptr) return run_entry(c, argc, argv);
    if (argc - 2 != c.args) {
      std::fprintf(stderr, "usage: kestrun_cmd %s\n", c.usage);
      return 1;
    }
    if (json) return run_json(c, argv + 2);
    return c.run(argv + 2) == 0 ? 0 : 255;
  }
  std::fprintf(stderr, "%s: unknown command '%s' (kestrun_cmd --help lists them)\n", kProg, shown(word));
  return 1;
}
