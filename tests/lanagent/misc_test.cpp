// Host settings of the management service against a simulated root: the key
// writer, host name and work group changes, the markers, and the pieces of the
// interface record that need no interface.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kestrun/base/log.h"
#include "misc/ifinfo.h"
#include "misc/misc.h"

namespace {

using namespace lanagent;

// Log lines ("priority:text") while it lives.
struct LogCapture {
  LogCapture() {
    kestrun::log_set_sink([](int prio, const char* line, void* ctx) {
      static_cast<std::vector<std::string>*>(ctx)->push_back(std::to_string(prio) + ":" + line);
    }, &lines);
  }
  ~LogCapture() { kestrun::log_set_sink(nullptr, nullptr); }
  std::vector<std::string> lines;
};

class Misc : public ::testing::Test {
 protected:
  void SetUp() override { root.appliance(); }
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
};

TEST_F(Misc, KeyWriterKeepsEachLinesLayout) {
  struct Case {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"quotes escaped, LF kept", "hostname=NAS\nwg=OLD\nx=1\n", "wg", "A\"B\"C",
       "hostname=NAS\nwg=A\\\\\\\"B\\\\\\\"C\nx=1\n"},
      {"spaces and CR LF kept", "[global]\r\n   workgroup = OLDGROUP\r\n   netbios name = NAS\r\n", "workgroup",
       "NEWGROUP", "[global]\r\n   workgroup = NEWGROUP\r\n   netbios name = NAS\r\n"},
      {"every line of the key", "a=1\n\ta\t= 2\nab=3\n", "a", "9", "a=9\n\ta\t= 9\nab=3\n"},
      {"last line without its end", "x=1\nwg=OLD", "wg", "NEW", "x=1\nwg=NEW"},
      {"a missing key is not added", "x=1\n", "wg", "NEW", "x=1\n"},
      {"empty value", "wg=OLD\n", "wg", "", "wg=\n"},
  };
  for (const Case& c : cases) {
    root.write("/etc/test.conf", c.before);
    EXPECT_EQ(WriteMiscKey("/etc/test.conf", c.key, c.value), 0) << c.name;
    EXPECT_EQ(root.read("/etc/test.conf"), c.after) << c.name;
  }
  // A long line is one line: a "key=" in its middle is no line of its own.
  const std::string long_line = "comment=" + std::string(300, 'x') + "wg=inside\n";
  root.write("/etc/test.conf", long_line + "wg=OLD\n");
  EXPECT_EQ(WriteMiscKey("/etc/test.conf", "wg", "NEW"), 0);
  EXPECT_EQ(root.read("/etc/test.conf"), long_line + "wg=NEW\n");
}

TEST_F(Misc, KeyWriterCreatesAndRefuses) {
  EXPECT_EQ(WriteMiscKey("/etc/new.conf", "wg", "A\"B"), 0);
  EXPECT_EQ(root.read("/etc/new.conf"), "wg=\"A\\\\\\\"B\"\n");
  EXPECT_EQ(WriteMiscKey("/etc/hq_servd.log", "INITIALIZE", "1"), 0);
  EXPECT_EQ(root.read("/etc/hq_servd.log"), "INITIALIZE=1\n");

  // A value or key that would add lines is refused and nothing is written.
  root.write("/etc/test.conf", "wg=OLD\n");
  EXPECT_EQ(WriteMiscKey("/etc/test.conf", "wg", "X\nadmin=1"), sys_error(EINVAL));
  EXPECT_EQ(WriteMiscKey("/etc/test.conf", "wg", "X\r"), sys_error(EINVAL));
  EXPECT_EQ(WriteMiscKey("/etc/test.conf", "w=g", "X"), sys_error(EINVAL));
  EXPECT_EQ(root.read("/etc/test.conf"), "wg=OLD\n");

  // A folder that cannot take the file: the system error, logged at debug level.
  {
    LogCapture log;
    EXPECT_EQ(WriteMiscKey("/nosuchdir/x.conf", "wg", "X"), sys_error(ENOENT));
    EXPECT_EQ(log.lines, std::vector<std::string>{std::to_string(LOG_DEBUG) + ":misc 494 No such file or directory\n"});
  }
}

TEST(HostsFile, WholeWordsOnly) {
  const std::string before =
      "127.0.0.1\tlocalhost\n192.168.1.5 NAS\n192.168.1.6 NAS2 # NAS-backup\n10.0.0.1 myNAS\n"
      "192.168.1.7 other NAS\n";
  EXPECT_EQ(hosts_rewrite(before, "NAS", "192.168.1.9", "NEW"),
            "127.0.0.1\tlocalhost\n192.168.1.6 NAS2 # NAS-backup\n10.0.0.1 myNAS\n192.168.1.9 NEW\n");
  // An unknown old name keeps every line.
  EXPECT_EQ(hosts_rewrite("127.0.0.1 localhost", "", "1.2.3.4", "NEW"), "127.0.0.1 localhost\n1.2.3.4 NEW\n");
  EXPECT_EQ(hosts_rewrite("1.1.1.1 OLD\r\n", "OLD", "1.2.3.4", "NEW"), "1.2.3.4 NEW\n");
}

TEST(Names, HostAndGroupNames) {
  for (const char* ok : {"NAS", "ks-homarra-01", "a", "ABCDEFGHIJKLMNOP"}) EXPECT_TRUE(host_name_ok(ok)) << ok;
  for (const char* bad : {"", "-nas", "ABCDEFGHIJKLMNOPQ", "nas\nevil", "nas.local", "nas name", "n\"as", "ñas"})
    EXPECT_FALSE(host_name_ok(bad)) << bad;
  for (const char* ok : {"WORKGROUP", "my group", "ABCDEFGHIJKLMNOP", "\x83\x65\x83\x58\x83\x67"})
    EXPECT_TRUE(group_name_ok(ok)) << ok;
  for (const char* bad : {"", "ABCDEFGHIJKLMNOPQ", "A\"B", "A\nB", "A\rB", "A\tB", "A\x7f"})
    EXPECT_FALSE(group_name_ok(bad)) << bad;
}

class HostName : public Misc {
 protected:
  void SetUp() override {
    Misc::SetUp();
    hostname.action("[ $# -eq 0 ] && echo OLD-NAS\n");
    root.write("/etc/hosts", "127.0.0.1 localhost\n192.168.11.150 OLD-NAS\n");
    root.write("/proc/net/dev", "Inter-| Receive\n face |bytes\n    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    for (const char* s : {"/etc/init.d/networking.sh", "/etc/init.d/smb.sh", "/etc/init.d/atalk.sh"})
      root.fake(s).action("echo \"FROM_SERVER=$FROM_SERVER\" > \"$rec/call.$n/env\"\n");
  }
  kt::FakeTool& hostname = root.fake("/bin/hostname");
};

TEST_F(HostName, ChangesTheNameAndItsHostsLine) {
  char name[64];
  ASSERT_EQ(GetHostName(name, sizeof name), 0);
  EXPECT_STREQ(name, "OLD-NAS");
  char small[4];
  ASSERT_EQ(GetHostName(small, sizeof small), 0);
  EXPECT_STREQ(small, "OLD");

  EXPECT_EQ(libhq_SetApHostName("NEW-NAS", 0, "nosuch9"), 0);
  std::vector<kt::Call> calls = hostname.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].args, std::vector<std::string>{"NEW-NAS"});
  // The interface has no address here: the line says so (the namespace test has one).
  EXPECT_EQ(root.read("/etc/hosts"), "127.0.0.1 localhost\n0.0.0.0 NEW-NAS\n");
  EXPECT_TRUE(root.fake("/etc/init.d/smb.sh").calls().empty());

  // The current name again: nothing more is run or written.
  hostname.action("[ $# -eq 0 ] && echo NEW-NAS\n");
  root.write("/etc/hosts", "127.0.0.1 localhost\n");
  EXPECT_EQ(libhq_SetApHostName("NEW-NAS", 1, "lo"), 0);
  EXPECT_EQ(hostname.calls().size(), 5u);
  EXPECT_EQ(root.read("/etc/hosts"), "127.0.0.1 localhost\n");
  EXPECT_TRUE(root.fake("/etc/init.d/networking.sh").calls().empty());
}

TEST_F(HostName, RestartsTheServicesWhenAsked) {
  EXPECT_EQ(libhq_SetApHostName("NAS3", 1, "lo"), 0);
  for (const char* s : {"/etc/init.d/networking.sh", "/etc/init.d/smb.sh", "/etc/init.d/atalk.sh"}) {
    ASSERT_EQ(root.fake(s).calls().size(), 1u) << s;
    EXPECT_EQ(root.fake(s).calls()[0].args, std::vector<std::string>{"restart"});
  }
  EXPECT_EQ(kt::read_text(root.path("/.fake/_etc_init.d_networking.sh/call.1/env")), "FROM_SERVER=1\n");
  EXPECT_EQ(kt::read_text(root.path("/.fake/_etc_init.d_smb.sh/call.1/env")), "FROM_SERVER=\n");
}

TEST_F(HostName, RefusalsWriteNothing) {
  for (const char* bad : {"", "ABCDEFGHIJKLMNOPQ", "NAS\n10.0.0.1 evil", "-x", "a b"})
    EXPECT_EQ(libhq_SetApHostName(bad, 1, "lo"), kErrHostName) << bad;
  EXPECT_TRUE(hostname.calls().empty());
  EXPECT_EQ(root.read("/etc/hosts"), "127.0.0.1 localhost\n192.168.11.150 OLD-NAS\n");

  // The tool refusing the name: /etc/hosts stays as it was.
  hostname.action("[ $# -eq 0 ] && echo OLD-NAS && exit 0; exit 1\n");
  EXPECT_EQ(libhq_SetApHostName("NAS4", 0, "lo"), sys_error(EIO));
  EXPECT_EQ(root.read("/etc/hosts"), "127.0.0.1 localhost\n192.168.11.150 OLD-NAS\n");

  // No /etc/hosts: the name is changed, the file's error returned.
  hostname.action("[ $# -eq 0 ] && echo OLD-NAS\nexit 0\n");
  root.remove("/etc/hosts");
  EXPECT_EQ(libhq_SetApHostName("NAS5", 0, "lo"), sys_error(ENOENT));
  EXPECT_EQ(hostname.calls().back().args, std::vector<std::string>{"NAS5"});
}

TEST_F(Misc, WorkGroup) {
  root.write("/etc/tavik/info", "codepage=CP932\nwg=OLD\n");
  root.write("/etc/samba/smb.conf", "[global]\n  workgroup = OLD\n");
  root.fake("/etc/init.d/smb.sh");
  // The PC's code page (here CP932) becomes UTF-8.
  EXPECT_EQ(libhq_SetGroupName("\x83\x65\x83\x58\x83\x67", 1), 0);
  EXPECT_EQ(root.read("/etc/samba/smb.conf"), "[global]\n  workgroup = \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\n");
  EXPECT_EQ(root.read("/etc/tavik/info"), "codepage=CP932\nwg=\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\n");
  EXPECT_EQ(root.fake("/etc/init.d/smb.sh").calls().size(), 1u);

  char name[64];
  ASSERT_EQ(GetGroupName(name, sizeof name), 0);
  EXPECT_STREQ(name, "\x83\x65\x83\x58\x83\x67");
  char small[3];
  ASSERT_EQ(GetGroupName(small, sizeof small), 0);
  EXPECT_STREQ(small, "\x83\x65");

  for (const char* bad : {"", "ABCDEFGHIJKLMNOPQ", "A\"B", "G\n[evil]", "G\r"})
    EXPECT_EQ(libhq_SetGroupName(bad, 1), kErrGroupName) << bad;
  EXPECT_EQ(root.read("/etc/samba/smb.conf"), "[global]\n  workgroup = \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\n");
  EXPECT_EQ(root.fake("/etc/init.d/smb.sh").calls().size(), 1u);

  root.write("/etc/tavik/info", "codepage=CP932\n");
  std::strcpy(name, "keep");
  EXPECT_EQ(GetGroupName(name, sizeof name), kErrNoGroup);
  EXPECT_STREQ(name, "keep");
  // A code page the system cannot convert into.
  root.write("/etc/tavik/info", "codepage=NO_SUCH_PAGE\nwg=WG\n");
  ASSERT_EQ(GetGroupName(name, sizeof name), 0);
  EXPECT_STREQ(name, "UNKNOWN");
}

TEST_F(Misc, InitializedFlagAndMarkers) {
  EXPECT_EQ(IsInitialized(), 0);
  {
    LogCapture log;
    EXPECT_EQ(libhq_SetInitializedFlag(), 0);
    EXPECT_EQ(log.lines, std::vector<std::string>{std::to_string(LOG_INFO) + ":>libhq_SetInitializedFlag\n"});
  }
  EXPECT_EQ(IsInitialized(), 1);
  root.write("/etc/hq_servd.log", "INITIALIZE=0\n");
  EXPECT_EQ(IsInitialized(), 0);
  EXPECT_EQ(libhq_SetInitializedFlag(), 0);
  EXPECT_EQ(root.read("/etc/hq_servd.log"), "INITIALIZE=1\n");

  EXPECT_EQ(IsStandbyMode(), 0);
  EXPECT_EQ(IsEmergencyMode(), 0);
  root.write("/etc/homarra_standby", "");
  root.write("/etc/homarra_emergence", "");
  EXPECT_EQ(IsStandbyMode(), 1);
  EXPECT_EQ(IsEmergencyMode(), 1);
}

TEST(ProcNetDev, ExactlyThatInterfacesLine) {
  const std::string dev =
      "Inter-|   Receive                            |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes packets errs drop fifo colls carrier "
      "compressed\n"
      " veth1:  900 9 9 9 9 9 9 9 900 9 9 9 9 9 9 9\n"
      "  eth1: 1000 10 1 2 3 4 5 6 2000 20 7 8 9 10 11 12\n"
      "eth10:5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5\n"
      "  eth2: 1 2 3\n";
  uint64_t c[kIfCounters] = {};
  bool present = false;
  ASSERT_TRUE(proc_net_dev_counters(dev, "eth1", c, &present));
  EXPECT_EQ(std::vector<uint64_t>(c, c + kIfCounters),
            (std::vector<uint64_t>{1000, 10, 1, 2, 3, 4, 5, 6, 2000, 20, 7, 8, 9, 10, 11, 12}));
  ASSERT_TRUE(proc_net_dev_counters(dev, "eth10", c, &present));
  EXPECT_EQ(c[kRxBytes], 5u);
  EXPECT_FALSE(proc_net_dev_counters(dev, "eth2", c, &present));
  EXPECT_TRUE(present);  // there, but its counters cannot be read
  EXPECT_FALSE(proc_net_dev_counters(dev, "eth", c, &present));
  EXPECT_FALSE(present);
  EXPECT_FALSE(proc_net_dev_counters(dev, "face |bytes", c, &present));
  EXPECT_FALSE(present);
}

TEST(Lease, StrictAddressesAndFields) {
  uint32_t a = 0;
  EXPECT_TRUE(strict_dotted("192.168.1.1", &a));
  EXPECT_EQ(std::memcmp(&a, "\xc0\xa8\x01\x01", 4), 0);
  EXPECT_TRUE(strict_dotted("0.0.0.0", &a));
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.", "1..2.3", " 1.2.3.4", "1.2.3.4 ", "1.2.3.x", "1.2.3.0004"})
    EXPECT_FALSE(strict_dotted(bad, &a)) << bad;

  IfLease lease;
  parse_lease("GETTIME=1700000000\nLEASETIME=86400\nGATEWAY=192.168.1.1\nDHCPSID=192.168.1.2\n"
              "DNS=8.8.8.8,1.1.1.300\nDNSDOMAIN=x\nDOMAIN='example.test'\r\nSOMETHING=1\n",
              &lease);
  EXPECT_EQ(lease.obtained, 1700000000);
  EXPECT_EQ(lease.lease_time, 86400);
  EXPECT_EQ(std::memcmp(&lease.gateway, "\xc0\xa8\x01\x01", 4), 0);
  EXPECT_EQ(std::memcmp(&lease.server, "\xc0\xa8\x01\x02", 4), 0);
  EXPECT_EQ(std::memcmp(&lease.dns[0], "\x08\x08\x08\x08", 4), 0);
  EXPECT_EQ(lease.dns[1], 0u);  // malformed
  EXPECT_STREQ(lease.domain, "'example.test'");
  IfLease one;
  parse_lease("DNS=9.9.9.9\nDOMAIN=" + std::string(100, 'd') + "\n", &one);
  EXPECT_EQ(std::memcmp(&one.dns[0], "\x09\x09\x09\x09", 4), 0);
  EXPECT_EQ(one.dns[1], 0u);
  EXPECT_EQ(std::strlen(one.domain), 64u);
}

TEST_F(Misc, InterfaceRecordRefusals) {
  root.write("/proc/net/dev", " veth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  IfInfo info;
  std::strcpy(info.name, "eth1");
  EXPECT_EQ(libhq_GetIfInfo(&info, 0), kErrNoInterface);
  IfInfo escape;
  std::strcpy(escape.name, "../x");
  EXPECT_EQ(libhq_GetIfInfo(&escape, 0), kErrNoInterface);
}

}  // namespace
