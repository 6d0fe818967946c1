// The settings and iSCSI command helpers in-process, against settings files and a
// target session file in a simulated root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kestrun_bin.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct Outcome {
  int result;
  std::string out;
};

// Calls an entry point with a command line, as a front end does.
Outcome call(int (*entry)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CaptureStdout();
  const int r = entry(static_cast<int>(args.size()), argv.data());
  return {r, GetCapturedStdout()};
}

// ---- Settings helper ----------------------------------------------------------

class ConfigHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    // The root's folder name holds no '.', so both key forms can address it.
    ASSERT_EQ(root.dir().find('.'), std::string::npos);
    from_cmdline = 1;
  }
  void TearDown() override {
    from_cmdline = 0;
    debug = 0;
  }

  // The dotted form of a key in a file or folder of the root: "hostname" and
  // "/etc/tavik/info" give "hostname.info.tavik.etc.<root>.tmp".
  std::string dotted_key(const std::string& key, const std::string& abs) const {
    std::string host = root.path(abs);
    std::string out = key;
    for (size_t end = host.size(); end > 0;) {
      size_t slash = host.rfind('/', end - 1);
      if (end > slash + 1) out += "." + host.substr(slash + 1, end - slash - 1);
      end = slash;
    }
    return out;
  }
  // The dotted name messages print for a path of the root.
  std::string dotted_path(const std::string& abs) const { return dotted_key("", abs); }

  Outcome helper(std::vector<std::string> args) {
    args.insert(args.begin(), {"kestrun_cmd", "config_helper"});
    return call(LibKestrunBin_ConfigHelper, args);
  }

  kt::SimRoot root;
};

TEST_F(ConfigHelper, ReadsThroughBothKeyForms) {
  const std::string info = root.path("/etc/tavik/info");
  const std::string whole = "\t" + dotted_path("/etc/tavik/info") +
                            "\n\t{\n\t\thostname=KS-HOMARRA\n\t\tworkgroup=WORKGROUP\n\t\tcodepage=CP932\n"
                            "\t\tworkingmode=0\n\t\tmy_ipaddress=192.168.11.150\n\t\tmy_subnetmask=255.255.255.0\n\t}\n";
  struct Case {
    std::string key;
    int result;
    std::string out;
  };
  const std::vector<Case> cases = {
      {info + "/hostname", 0, "KS-HOMARRA\n"},
      {dotted_key("hostname", "/etc/tavik/info"), 0, "KS-HOMARRA\n"},
      // From the first '.' on, a path-form key is not read.
      {info + "/workgroup.old", 0, "WORKGROUP\n"},
      {dotted_key("hostname", "/etc/tavik/info").replace(8, 1, ".."), 0, "KS-HOMARRA\n"},
      // A key the file lacks fails without a word.
      {info + "/nosuch", -1, ""},
      // A folder and a file name in it: the whole file.
      {info, 0, whole},
      {dotted_key("info", "/etc/tavik"), 0, whole},
      {dotted_key("absent", "/etc/tavik"), -1,
       root.path("/etc/tavik/absent") + " is not exist!\n" + dotted_path("/etc/tavik/absent") +
           " is not a valid registory key.\n"},
      {dotted_key("proc", "/"), -1,
       root.path("/proc") + " is not a file!\n" + dotted_path("/proc") + " is not a valid registory key.\n"},
      {dotted_key("hostname", "/etc/tavik/none"), -1,
       dotted_key("hostname", "/etc/tavik/none") + " is not a valid registory key.\n"},
      {"hostname", -1, ""},
  };
  for (const Case& c : cases) {
    Outcome o = helper({"read", c.key});
    EXPECT_EQ(o.result, c.result) << c.key;
    EXPECT_EQ(o.out, c.out) << c.key;
  }
}

TEST_F(ConfigHelper, WholeFileReadTakesLinesWhole) {
  const std::string long_value(700, 'v');
  root.write("/etc/tavik/misc", "plain line\nk=" + long_value + "\r\na=b=c\n\n");
  Outcome o = helper({"read", dotted_key("misc", "/etc/tavik")});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "\t" + dotted_path("/etc/tavik/misc") + "\n\t{\n\t\tplain line=\n\t\tk=" + long_value +
                       "\n\t\ta=b=c\n\t\t=\n\t}\n");
}

TEST_F(ConfigHelper, WritesAndDeletes) {
  const std::string info = root.path("/etc/tavik/info");

  Outcome o = helper({"write", info + "/hostname", "KS-4200"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "KS-4200\n");
  EXPECT_NE(root.read("/etc/tavik/info").find("hostname=KS-4200\n"), std::string::npos);

  // A new key is announced, appended and read back. Options come only before the
  // operation word: a value beginning with '-' is a value.
  o = helper({"write", dotted_key("ntp_offset", "/etc/tavik/info"), "-5"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, dotted_key("ntp_offset", "/etc/tavik/info") +
                       " is not exist in registory. newly add it.\n-5\n");
  EXPECT_EQ(root.read("/etc/tavik/info").substr(root.read("/etc/tavik/info").size() - 14), "ntp_offset=-5\n");

  // The writer refuses a value that would add a line; the file stays.
  const std::string before = root.read("/etc/tavik/info");
  o = helper({"write", info + "/hostname", "x\nadmin_pass=1"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(root.read("/etc/tavik/info"), before);

  o = helper({"write", dotted_key("k", "/etc/tavik/none"), "v"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.out, dotted_key("k", "/etc/tavik/none") + " is not a valid registory key.\n");
  EXPECT_FALSE(root.exists("/etc/tavik/none"));

  // Delete: a key of the file, a key it lacks (nothing to remove), a key the
  // writer refuses, and a file that is not there.
  EXPECT_EQ(helper({"delete", info + "/ntp_offset"}).result, 0);
  EXPECT_EQ(helper({"delete", info + "/ntp_offset"}).result, 0);
  EXPECT_EQ(root.read("/etc/tavik/info").find("ntp_offset"), std::string::npos);
  o = helper({"delete", info + "/#hostname"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.out, "");
  o = helper({"delete", dotted_key("k", "/etc/tavik/none")});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.out, dotted_key("k", "/etc/tavik/none") + " is not a valid registory key.\n");
  EXPECT_NE(root.read("/etc/tavik/info").find("hostname=KS-4200\n"), std::string::npos);
}

TEST_F(ConfigHelper, CommandLineShapes) {
  const std::string key = root.path("/etc/tavik/info") + "/hostname";
  const std::string usage = "Kestrun config_helper command\n";
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, -1, ""},
      {{"read"}, -1, ""},
      {{"read", key, "extra"}, -1, ""},
      {{"write", key}, -1, ""},
      {{"write", key, "a", "b"}, -1, ""},
      {{"delete", key, "extra"}, -1, ""},
      {{"list", key}, 0, usage},
      {{"-h"}, 0, usage},
      {{"-h", "read", key}, 0, usage},
      {{"-x", "read", key}, -1, usage},
      {{"--", "read", key}, 0, "KS-HOMARRA\n"},
  };
  for (const Case& c : cases) {
    Outcome o = helper(c.args);
    EXPECT_EQ(o.result, c.result) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(c.args);
  }
  // Any six-letter word beginning with "delet" deletes.
  EXPECT_EQ(helper({"deletx", key}).result, 0);
  EXPECT_EQ(root.read("/etc/tavik/info").find("hostname="), std::string::npos);

  debug = 10;
  Outcome o = helper({"read", root.path("/etc/tavik/info") + "/workgroup"});
  EXPECT_EQ(o.out, "argc=3\nargv[0]=config_helper\nWORKGROUP\n");

  CaptureStdout();
  LibKestrunBin_ConfigHelperShowUsage();
  EXPECT_EQ(GetCapturedStdout(), usage);
}

// ---- iSCSI helper -------------------------------------------------------------

const char kSessions[] =
    "tid:3 name:iqn.2026-01.example.kestrun:ks-4200-02A1B2C3D4E5:vol3\n"
    "tid:2 name:iqn.2026-01.example.kestrun:ks-4200-02A1B2C3D4E5:media\n"
    "\tsid:562950490456576 initiator:iqn.1991-05.example.pc:desk1\n"
    "\t\tcid:0 ip:192.168.77.10 state:active hd:none dd:none\n"
    "\tsid:281475513615872 initiator:iqn.1993-08.org.example:01:5eedcafe\n"
    "\t\tcid:0 ip:192.168.77.11 state:active hd:none dd:none\n"
    "\t\tcid:1 ip:192.168.77.12 state:active hd:none dd:none\n"
    "\tsid:844425467166720 initiator:iqn.1991-05.example.pc:idle\n"
    "tid:1 name:iqn.2026-01.example.kestrun:ks-4200-02A1B2C3D4E5:vol1\n"
    "\tsid:1 initiator:iqn.1991-05.example.pc:lab\n"
    "\t\tcid:0 ip:10.0.0.9 state:active hd:none dd:none\n";

const std::string kPrefix = "iqn.2026-01.example.kestrun:ks-4200-02A1B2C3D4E5:";

class IscsiHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    from_cmdline = 1;
  }
  void TearDown() override { from_cmdline = 0; }

  Outcome helper(std::vector<std::string> args) {
    args.insert(args.begin(), "iscsi_helper");
    kt::SimRoot::Use use(root);
    return call(LibKestrunBin_iSCSIHelper, args);
  }
  void volume(int n, const std::string& target, const std::string& device) {
    root.write("/etc/tavik/iscsi_disks" + std::to_string(n),
               "iscsi_device0_target=" + target + "\niscsi_device0_path_lun0=" + device + "\n");
  }

  kt::SimRoot root;
};

TEST_F(IscsiHelper, SummarisesSessionsAndVolumes) {
  root.write("/proc/net/iet/session", kSessions);
  volume(1, "vol1", "/dev/lvm_vg/lv1");
  volume(2, "gone", "/dev/sdb6");
  volume(5, "media", "/dev/lvm_vg/media");
  // Matched on the whole volume part, not a prefix of it.
  volume(6, "vol", "/dev/sdc1");

  std::string volumes;
  for (int n = 1; n <= 32; ++n) {
    if (n == 1) volumes += "1<>/dev/lvm_vg/lv1<>1<>" + kPrefix + "vol1<>\n";
    else if (n == 2) volumes += "2<>/dev/sdb6<><><>\n";
    else if (n == 5) volumes += "5<>/dev/lvm_vg/media<>2<>" + kPrefix + "media<>\n";
    else if (n == 6) volumes += "6<>/dev/sdc1<><><>\n";
    else volumes += std::to_string(n) + "<><><><>\n";
  }
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string out;
  };
  const std::vector<Case> cases = {
      // A target without sessions has a line of its own; a session without
      // connections has none; a session has one line per connection. The
      // initiator's name is kept whole, however many ':' it holds.
      {{"session_info"},
       0,
       "3<>" + kPrefix + "vol3<><><>\n" +                                                     //
           "2<>" + kPrefix + "media<>562950490456576<>iqn.1991-05.example.pc:desk1<>192.168.77.10\n" +  //
           "2<>" + kPrefix + "media<>281475513615872<>iqn.1993-08.org.example:01:5eedcafe<>192.168.77.11\n" +
           "2<>" + kPrefix + "media<>281475513615872<>iqn.1993-08.org.example:01:5eedcafe<>192.168.77.12\n" +
           "1<>" + kPrefix + "vol1<>1<>iqn.1991-05.example.pc:lab<>10.0.0.9\n"},
      {{"volume_info"}, 0, volumes},
      {{"IsConnected"}, 3, "3\n"},
      {{"GetNewTID"}, 4, "4\n"},
      {{"GetTIDfromTCID", "1"}, 1, "1\n"},
      {{"GetTIDfromTCID", "5"}, 2, "2\n"},
      {{"GetTIDfromTCID", "05x"}, 2, "2\n"},
      {{"GetTIDfromTCID", "2"}, -1, "-1\n"},
      {{"GetTIDfromTCID", "7"}, -1, "-1\n"},
      {{"GetTIDfromTCID", "33"}, -1, "-1\n"},
      {{"GetTIDfromTCID", "4294967297"}, -1, "-1\n"},
      {{"GetTIDfromTCID", "x1"}, -1, "-1\n"},
      {{"GetTIDfromTCID"}, -1, "-1\n"},
  };
  for (const Case& c : cases) {
    Outcome o = helper(c.args);
    EXPECT_EQ(o.result, c.result) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(c.args);
  }

  // Without the command-line flag the queries only return.
  from_cmdline = 0;
  EXPECT_EQ(helper({"IsConnected"}).out, "");
  EXPECT_EQ(helper({"GetNewTID"}).out, "");
  Outcome o = helper({"nonsense"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.out, "");
}

TEST_F(IscsiHelper, TargetNumbersAndOddSessionFiles) {
  // No session file: nothing connected, every number free.
  EXPECT_EQ(helper({"session_info"}).out, "");
  EXPECT_EQ(helper({"IsConnected"}).result, 0);
  EXPECT_EQ(helper({"GetNewTID"}).result, 1);

  root.write("/proc/net/iet/session",
             "tid:1 name:iqn.2026-01.example.kestrun:nas:a\ntid:2 name:iqn.2026-01.example.kestrun:nas:b\n");
  EXPECT_EQ(helper({"GetNewTID"}).result, 3);

  std::string all;
  for (int tid = 32; tid >= 1; --tid) all += "tid:" + std::to_string(tid) + " name:iqn.x:nas:v" + std::to_string(tid) + "\n";
  root.write("/proc/net/iet/session", all);
  Outcome o = helper({"GetNewTID"});
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.out, "-1\n");

  // A target number that is not a number, or too large for one, is -1; a name
  // over 127 characters is left empty (its volume still matches).
  const std::string long_name = "iqn.2026-01.example.kestrun:nas:" + std::string(100, 'l');
  root.write("/proc/net/iet/session",
             "tid:x name:iqn.x:nas:odd\n"
             "tid:99999999999 name:iqn.x:nas:big\n"
             "tid:4 name:" + long_name + "\n");
  volume(1, std::string(100, 'l'), "/dev/sdd1");
  EXPECT_EQ(helper({"session_info"}).out,
            "-1<>iqn.x:nas:odd<><><>\n-1<>iqn.x:nas:big<><><>\n4<><><><>\n");
  EXPECT_EQ(helper({"GetTIDfromTCID", "1"}).result, 4);
  EXPECT_EQ(helper({"GetNewTID"}).result, 1);
}

TEST_F(IscsiHelper, UsageForAnythingElse) {
  const std::string usage =
      "\niSCSI helper subcommands\n\n"
      "  session_info   : Show session info by <> separated format\n"
      "                   tid<>target name<>sid<>initiator name<>initiator IP<>;\n\n"
      "  volume_info    : Show target info written in iscsi_disks[n]\n"
      "                   config No.<>device name<>tid<>target name<>;\n\n"
      "  IsConnected    : Easy information for how many clients are connecting this server\n\n"
      "  GetTIDfromTCID : Show target tid specified by TargetConfiguretionID.\n\n"
      "  GetNewTID      : Show tid, which number is youngest value of disactive tid.\n\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"session"}, {"isconnected"}}) {
    Outcome o = helper(args);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, usage);
  }
}

}  // namespace
