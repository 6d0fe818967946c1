// The library's command front end run as a program against a simulated root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace {

class KestrunCmd : public ::testing::Test {
 protected:
  void SetUp() override { root.appliance(); }
  kt::RunResult cmd(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, env);
  }
  kt::SimRoot root;
};

TEST_F(KestrunCmd, QueriesReadTheSimulatedAppliance) {
  EXPECT_EQ(cmd({"platform"}).out, "pinora\n");
  EXPECT_EQ(cmd({"osver"}).out, "2.6.31.8-arm1\n");
  EXPECT_EQ(cmd({"feature", "SERIES_NAME"}).out, "\"Homarra\"\n");
  EXPECT_EQ(cmd({"username", "52"}).out, "admin\n");
  auto fi = cmd({"firminfo"});
  EXPECT_NE(fi.out.find("PRODUCTNAME=KS-4200/R1\n"), std::string::npos) << fi.out;
  EXPECT_NE(fi.out.find("PRODUCTID=32337\n"), std::string::npos) << fi.out;

  auto missing = cmd({"feature", "NO_SUCH"});
  EXPECT_EQ(missing.code, 255);
  auto bad = cmd({"frobnicate"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("unknown command 'frobnicate'"), std::string::npos);
}

// Each query entry's JSON form parses and carries what its text form prints.
TEST_F(KestrunCmd, JsonFormsCarryWhatTheTextFormsPrint) {
  // An appliance path: the program looks it up under the root.
  const std::string info = "/etc/tavik/info";
  // A value with quotes, a backslash, blanks, ';' and '#' travels as it is.
  const std::string odd = "a \"quoted\" \\ value; # not a comment\t";
  ASSERT_EQ(cmd({"setkey", info, "comment", odd}).code, 0);
  root.write("/etc/nas_feature", root.read("/etc/nas_feature") + "SUPPORT_UPS=one\n");
  struct Case {
    std::vector<std::string> args;
    const char* json;
    std::string text;
  } cases[] = {
      {{"platform"}, R"({"platform":0,"name":"pinora"})", "pinora\n"},
      {{"osver"}, R"({"version":[2,6,31,8],"suffix":"arm1"})", "2.6.31.8-arm1\n"},
      {{"osnewer", "2.6.30"}, R"({"version":"2.6.30","newer":1})", "1\n"},
      {{"feature", "SERIES_NAME"}, R"({"keyword":"SERIES_NAME","value":"\"Homarra\""})", "\"Homarra\"\n"},
      {{"feature", "SUPPORT_RAID"}, R"({"keyword":"SUPPORT_RAID","value":1})", "1\n"},
      {{"feature", "SUPPORT_UPS"}, R"({"keyword":"SUPPORT_UPS","value":1})", "1\n"},
      {{"feature", "MAX_DISK_NUM"}, R"({"keyword":"MAX_DISK_NUM","value":2})", "2\n"},
      {{"username", "52"}, R"({"uid":52,"username":"admin"})", "admin\n"},
      {{"getkey", info, "comment"}, nullptr, odd + "\n"},
      {{"version"}, nullptr, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> json_args{"-j"};
    json_args.insert(json_args.end(), c.args.begin(), c.args.end());
    const kt::RunResult j = cmd(json_args);
    const std::string what = c.args[0];
    ASSERT_EQ(j.code, 0) << what << j.err;
    EXPECT_EQ(j.err, "") << what;
    const nlohmann::json got = nlohmann::json::parse(j.out);
    if (c.json != nullptr) {
      EXPECT_EQ(got, nlohmann::json::parse(c.json)) << what << j.out;
    }
    if (!c.text.empty()) {
      EXPECT_EQ(cmd(c.args).out, c.text) << what;
    }
  }
  const nlohmann::json value = nlohmann::json::parse(cmd({"--json", "getkey", info, "comment"}).out);
  EXPECT_EQ(value, (nlohmann::json{{"file", info}, {"key", "comment"}, {"value", odd}}));
  const nlohmann::json version = nlohmann::json::parse(cmd({"-j", "version"}).out);
  EXPECT_EQ(cmd({"version"}).out, "kestrun_cmd " + version["version"].get<std::string>() + "\n");

  // firminfo: the text form's KEY=value lines, numbers as numbers.
  const nlohmann::ordered_json fi = nlohmann::ordered_json::parse(cmd({"-j", "firminfo"}).out);
  std::string text;
  for (const auto& [key, v] : fi.items())
    text += key + "=" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
  EXPECT_EQ(text, cmd({"firminfo"}).out);
  EXPECT_EQ(fi["PRODUCTID"], 32337);

  // Failures: a non-zero status, the message on standard error, nothing on
  // standard output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "feature", "NO_SUCH"}, {"-j", "getkey", info, "no_such_key"},
        {"-j", "username", "4242"}}) {
    const kt::RunResult r = cmd(args);
    EXPECT_EQ(r.code, 255) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_NE(r.err, "") << args[1];
  }
  // Entries without a JSON form refuse the option with one line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-j", "dayafter", "1"},
                                               {"--json", "nameif", "a", "b"}, {"-j", "setkey", info, "k", "v"}}) {
    const kt::RunResult r = cmd(args);
    EXPECT_EQ(r.code, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "kestrun_cmd: -j: " + args[1] + " has no JSON form\n");
  }
  EXPECT_EQ(root.read("/etc/tavik/info").find("k=v"), std::string::npos);
}

// The settings helper's read in JSON: a key's value, or a folder's file as its
// dotted name and its lines; each compared with the text form.
TEST_F(KestrunCmd, SettingsHelperReadInJson) {
  // Keys name appliance paths, looked up under the root.
  const std::string info = "/etc/tavik/info";
  const std::string odd = "a \"quoted\" \\ value; # x=y";
  ASSERT_EQ(cmd({"setkey", info, "comment", odd}).code, 0);
  auto json = [&](const std::string& key) {
    const kt::RunResult r = cmd({"-j", "config_helper", "read", key});
    EXPECT_EQ(r.code, 0) << key << r.err;
    EXPECT_EQ(r.err, "") << key;
    return nlohmann::ordered_json::parse(r.out);
  };
  for (const char* key : {"hostname", "comment"}) {
    const nlohmann::ordered_json value = json(info + "/" + key);
    EXPECT_EQ(value["key"], info + "/" + key);
    EXPECT_EQ(value["value"].get<std::string>() + "\n", cmd({"config_helper", "read", info + "/" + key}).out);
  }
  EXPECT_EQ(json(info + "/comment")["value"], odd);

  // A folder's file: the whole listing, lines in their order.
  const std::string key = "/etc/tavik/info";
  const nlohmann::ordered_json whole = json(key);
  std::string text = "\t" + whole["file"].get<std::string>() + "\n\t{\n";
  for (const auto& line : whole["settings"])
    text += "\t\t" + line["key"].get<std::string>() + "=" + line["value"].get<std::string>() + "\n";
  EXPECT_EQ(text + "\t}\n", cmd({"config_helper", "read", key}).out);
  EXPECT_EQ(whole["settings"][0], (nlohmann::json{{"key", "hostname"}, {"value", "KS-HOMARRA"}}));

  // Failures: the text form's status, nothing on standard output; and the other
  // operations have no JSON form (nothing written).
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "config_helper", "read", info + "/no_such_key"},
        {"-j", "config_helper", "read", "/etc/tavik/none/k"},
        {"-j", "config_helper", "write", info + "/hostname", "X"}, {"-j", "config_helper", "-h"}}) {
    const kt::RunResult r = cmd(args);
    EXPECT_EQ(r.code, 255) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
    EXPECT_NE(r.err, "") << args[2];
  }
  EXPECT_EQ(cmd({"getkey", info, "hostname"}).out, "KS-HOMARRA\n");
}

// The iSCSI helper's "<>" lines in JSON: each line one object, empty parts null,
// an initiator name holding "<>" kept whole.
TEST_F(KestrunCmd, IscsiHelperInJson) {
  const std::string prefix = "iqn.2026-01.example.kestrun:ks-4200-02A1B2C3D4E5:";
  root.write("/proc/net/iet/session",
             "tid:3 name:" + prefix + "vol3\n"
             "tid:2 name:" + prefix + "media\n"
             "\tsid:562950490456576 initiator:iqn.1991-05.example.pc:a<>b\"c\"\n"
             "\t\tcid:0 ip:192.168.77.10 state:active hd:none dd:none\n");
  root.write("/etc/tavik/iscsi_disks5", "iscsi_device0_target=media\niscsi_device0_path_lun0=/dev/lvm_vg/media\n");
  auto json = [&](const char* op) {
    const kt::RunResult r = cmd({"-j", "iscsi_helper", op});
    EXPECT_EQ(r.code, 0) << op << r.err;
    return nlohmann::ordered_json::parse(r.out);
  };
  // Each object back into its line: null as an empty part.
  auto lines = [](const nlohmann::ordered_json& rows, bool trailing) {
    std::string t;
    for (const auto& row : rows) {
      std::string line;
      for (const auto& [key, v] : row.items())
        line += (line.empty() && key == row.begin().key() ? "" : "<>") +
                (v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump());
      t += line + (trailing ? "<>" : "") + "\n";
    }
    return t;
  };
  const nlohmann::ordered_json sessions = json("session_info");
  EXPECT_EQ(lines(sessions, false), cmd({"iscsi_helper", "session_info"}).out);
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions[1]["sid"], 562950490456576ULL);
  EXPECT_EQ(sessions[1]["initiator_name"], "iqn.1991-05.example.pc:a<>b\"c\"");
  EXPECT_TRUE(sessions[0]["sid"].is_null());
  const nlohmann::ordered_json volumes = json("volume_info");
  EXPECT_EQ(lines(volumes, true), cmd({"iscsi_helper", "volume_info"}).out);
  EXPECT_EQ(nlohmann::json::parse(volumes[4].dump()), (nlohmann::json{{"config", 5}, {"device_name", "/dev/lvm_vg/media"}, {"tid", 2},
                                        {"target_name", prefix + "media"}}));
  EXPECT_EQ(json("IsConnected"), (nlohmann::json{{"connected", std::stoi(cmd({"iscsi_helper", "IsConnected"}).out)}}));
  EXPECT_EQ(json("GetNewTID"), (nlohmann::json{{"tid", 1}}));
  EXPECT_EQ(cmd({"iscsi_helper", "GetNewTID"}).out, "1\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-j", "iscsi_helper", "session"},
                                               {"-j", "iscsi_helper", "GetTIDfromTCID", "5"}}) {
    const kt::RunResult r = cmd(args);
    EXPECT_EQ(r.code, 255) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
    EXPECT_NE(r.err, "") << args[2];
  }
}

TEST_F(KestrunCmd, SettingsRoundTripThroughTheProgram) {
  // An appliance path, looked up under the root.
  const std::string info = "/etc/tavik/info";
  EXPECT_EQ(cmd({"setkey", info, "hostname", "NAS-2"}).code, 0);
  EXPECT_EQ(cmd({"getkey", info, "hostname"}).out, "NAS-2\n");
  EXPECT_EQ(cmd({"setkey", info, "hostname", "x\nadmin=1"}).code, 255);
  EXPECT_EQ(cmd({"delkey", info, "hostname"}).code, 0);
  EXPECT_EQ(cmd({"getkey", info, "hostname"}).code, 255);
}

// Every path the program opens, stats or runs, as strace sees it.
std::vector<std::string> traced_paths(const std::string& log) {
  std::vector<std::string> paths;
  std::istringstream in(log);
  std::string line;
  // "openat(AT_FDCWD, "/etc/x", ...)", "execve("/bin/x", ...)", "stat("/x", ...)": the
  // first quoted text of a file call is its path.
  while (std::getline(in, line)) {
    size_t open_paren = line.find('(');
    size_t q1 = line.find('"', open_paren == std::string::npos ? 0 : open_paren);
    if (open_paren == std::string::npos || q1 == std::string::npos) continue;
    size_t q2 = line.find('"', q1 + 1);
    if (q2 != std::string::npos) paths.push_back(line.substr(q1 + 1, q2 - q1 - 1));
  }
  return paths;
}

// The loader, the C library's own data and the build tree are the system's, not
// the appliance's.
bool system_path(const std::string& p) {
  static const char* allowed[] = {"/etc/ld.so.cache", "/etc/ld.so.preload", "/lib/", "/lib64/",
                                  "/usr/lib/", "/usr/lib64/", "/usr/share/locale", "/usr/share/zoneinfo/", "/proc/self/",
                                  "/dev/null", "/sys/devices/system/cpu", "/usr/arm-linux-gnueabihf/"};
  for (const char* a : allowed)
    if (p.compare(0, std::strlen(a), a) == 0) return true;
  return p.compare(0, std::strlen(KESTRUN_TEST_BUILD_DIR), KESTRUN_TEST_BUILD_DIR) == 0;
}

TEST_F(KestrunCmd, ReadsAndWritesOnlyInsideTheRoot) {
  if (kt::run({"strace", "-V"}).code != 0) GTEST_SKIP() << "strace not installed";
  const std::string trace = root.path("/../strace.log");
  const std::vector<std::vector<std::string>> commands = {
      {"platform"}, {"osver"}, {"osnewer", "2.6"}, {"firminfo"}, {"feature", "MAX_DISK_NUM"},
      {"username", "0"}, {"to_local", "abc"}, {"dayafter", "3"}, {"tomorrow"},
      {"setkey", "/etc/tavik/info", "k", "v"}, {"setfeature", "SUPPORT_RAID", "on"},
      {"iscsi_helper", "volume_info"}, {"firewall", "--def_config"},
  };
  // The feature writer runs putfeat and showfeat (traced too): a store, and the tools
  // where the library looks for them.
  root.feature_store({});
  for (const char* tool : {"putfeat", "showfeat"})
    ASSERT_EQ(symlink(kt::bin(tool).c_str(), root.path(std::string("/usr/local/bin/") + tool).c_str()), 0);
  ASSERT_EQ(root.run({kt::bin("putfeat"), "--fix-crc"}).code, 0);
  // The host clock zone file is not the appliance's: a fixed zone needs none.
  for (const auto& args : commands) {
    std::vector<std::string> argv{"strace", "-f", "-qq", "-o", trace, "-e", "trace=%file", kt::bin("kestrun_cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = root.run(argv, nullptr, {"TZ=UTC0", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
    std::string log = kt::read_text(trace);
    unlink(trace.c_str());
    auto paths = traced_paths(log);
    EXPECT_FALSE(paths.empty()) << log;
    for (const std::string& p : paths) {
      if (p.empty() || p.front() != '/') continue;
      EXPECT_TRUE(p.compare(0, root.dir().size() + 1, root.dir() + "/") == 0 || system_path(p))
          << args[0] << " touched " << p << " outside " << root.dir();
    }
  }
}

TEST_F(KestrunCmd, WriteOnAFullFileSystemLeavesTheOldFile) {
  if (geteuid() != 0 || kt::run({"unshare", "--version"}).code != 0)
    GTEST_SKIP() << "needs root and unshare for a private tmpfs";
  // A tiny tmpfs in a private mount namespace: the host's mounts are untouched.
  const std::string dir = root.path("/etc/tavik");
  const std::string script =
      "set -e\n"
      "mount -t tmpfs -o size=16k tmpfs \"$1\"\n"
      "printf 'hostname=OLD\\nworkgroup=WG\\n' > \"$1/info\"\n"
      "dd if=/dev/zero of=\"$1/filler\" bs=1k count=64 2>/dev/null || true\n"
      "set +e\n"
      "\"$2\" setkey \"$1/info\" hostname NEW; echo \"status=$?\"\n"
      "cat \"$1/info\"\n"
      "ls -A \"$1\"\n";
  auto r = root.run({"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", dir,
                     kt::bin("kestrun_cmd")});
  EXPECT_NE(r.out.find("status=255\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("hostname=OLD\nworkgroup=WG\nfiller\ninfo\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("set_StringbyKeyExtend"), std::string::npos) << r.out;
}

}  // namespace
