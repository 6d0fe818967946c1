// confsmith's system service generators as a program: iSCSI target, syslog, NFS
// exports, search crawler, SNMP agent and DHCP server. Each table case lays a
// settings tree, runs the generator and compares the text with what it must be;
// where the server has a checker of its own, that checker judges the text too:
// dhcpd -t, rsyslogd -N1, exportfs (in a user namespace of its own) and a real
// snmpd queried by snmpget across network namespaces.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "confined.h"
#include "harness.h"

namespace {

using Files = std::map<std::string, std::string>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A model with every service this table needs.
constexpr char kFeatures[] =
    "SERIES_NAME=\"Homarra\"\n"
    "MAX_DISK_NUM=2\n"
    "MAX_USBDISK_NUM=2\n"
    "MAX_ARRAY_NUM=1\n"
    "SUPPORT_DHCPS=on\n"
    "SUPPORT_ISCSI=on\n"
    "SUPPORT_REPLICATION=off\n"
    "SUPPORT_AV=NA\n"
    "DEVICE_NETWORK_NUM=2\n";

void lay(kt::SimRoot& root, const Files& files) {
  root.write("/etc/nas_feature", kFeatures);
  root.write("/proc/sys/kernel/hostname", "nas-one\n");
  root.write("/etc/tavik/info", "hostname=nas-one\ncodepage=CP1252\n");
  root.write("/proc/kestrun/firmware", "SERIES=KS-4200\nPRODUCTNAME=KS-4200/R1(B)\nVERSION=1.20\n");
  root.write("/etc/homarra_release", "VERSION=1.20\nBUILDDATE=2026/01/15\n");
  for (const auto& [path, text] : files) root.write(path, text);
}

bool is_root() { return geteuid() == 0; }

// Runs confsmith in a network namespace of its own, where eth0 has the MAC
// address 02:11:22:AA:BB:CC and the address 192.168.11.1/24 (and nothing of
// this machine's network is seen). `eth0` false: no eth0 at all.
kt::RunResult confsmith_netns(const kt::SimRoot& root, std::vector<std::string> args, bool eth0 = true) {
  const std::string setup = eth0 ? "ip link add eth0 type veth peer name kpeer0 && "
                                   "ip link set eth0 address 02:11:22:aa:bb:cc && "
                                   "ip addr add 192.168.11.1/24 dev eth0 && ip link set eth0 up && "
                                   "ip link set kpeer0 up && "
                                 : "";
  std::vector<std::string> argv{"unshare", "-n", "sh", "-c", setup + "exec \"$@\"", "sh", kt::bin("confsmith")};
  argv.insert(argv.end(), args.begin(), args.end());
  return root.run(argv, nullptr, {"KESTRUN_LOG_FILE=" + root.path("/syslog")});
}

std::string log_of(const kt::SimRoot& root) { return root.exists("/syslog") ? root.read("/syslog") : ""; }

void expect_logged(const std::string& log, const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    EXPECT_NE(log.find(t), std::string::npos) << "missing from the log: " << t << "\n" << log;
  }
  if (texts.empty()) {
    EXPECT_EQ(log, "");
  }
}

mode_t mode_of(const kt::SimRoot& root, const std::string& path) {
  struct stat st {};
  if (stat(root.path(path).c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ---- DHCP server ----------------------------------------------------------

struct DhcpCase {
  const char* name;
  const char* settings;  // /etc/tavik/dhcps
  const char* fixed;     // /etc/tavik/dhcps_fixed; null: no file
  const char* expected;
  std::vector<std::string> log;
  bool judged;  // complete and valid: dhcpd -t accepts it
};

const DhcpCase kDhcpCases[] = {
    {"options",
     "lan_subnet=192.168.11.0\nlan_netmask=255.255.255.0\nrange_min=192.168.11.100\nrange_max=192.168.11.200\n"
     "lan_if=eth0\ndns_server=192.168.11.1\ndns_domain_name=office.example.lan\nlease_time=86400\n"
     "max_lease_time=172800\nsubnet_notify=on\nbroadcast_notify=on\ngateway_notify=on\ndns_notify=none\n"
     "dn_notify=on\ngateway_notify=off\n",
     "pc1<>02:00:00:00:00:01<>192.168.11.10<>a<>b<>c<>\n"
     "five<>02:00:00:00:00:05<>192.168.11.13<>a<>b<>\n"
     "seven<>02:00:00:00:00:07<>192.168.11.14<>a<>b<>c<>d<>\n"
     "PC-2.office<>02:AA:bb:00:00:02<>192.168.11.11<>a<>b<>c<>\n",
     "subnet 192.168.11.0 netmask 255.255.255.0{\n"
     "\trange 192.168.11.100 192.168.11.200;\n"
     "\tdefault-lease-time 86400;\n\tmax-lease-time 172800;\n"
     "\toption subnet-mask 255.255.255.0;\n"
     "\toption broadcast-address 192.168.11.255;\n"
     "\toption routers 192.168.11.1;\n"
     "\toption domain-name-servers 192.168.11.1;\n"
     "\toption domain-name \"office.example.lan\";\n"
     "}\n"
     "\nhost pc1 {\n\thardware ethernet 02:00:00:00:00:01;\n\tfixed-address 192.168.11.10;\n}\n"
     "\nhost PC-2.office {\n\thardware ethernet 02:AA:bb:00:00:02;\n\tfixed-address 192.168.11.11;\n}\n",
     {},
     true},
    {"plain subnet, no fixed hosts file",
     "lan_subnet=10.1.0.0\nlan_netmask=255.255.0.0\nrange_min=10.1.0.10\nrange_max=10.1.0.99\nlease_time=600\n"
     "max_lease_time=7200\nbroadcast_notify=on\n",
     nullptr,
     "subnet 10.1.0.0 netmask 255.255.0.0{\n\trange 10.1.0.10 10.1.0.99;\n"
     "\tdefault-lease-time 600;\n\tmax-lease-time 7200;\n\toption broadcast-address 10.1.255.255;\n}\n",
     {},
     true},
    // Values that would add statements of their own are left out, each logged
    // with its key; so is a second host of a name already written.
    {"values checked",
     "lan_subnet=192.168.11.0\nlan_netmask=255.255.255.0\nrange_min=192.168.11.100;}\nrange_max=192.168.11.200\n"
     "lease_time=600\nmax_lease_time=600\ndn_notify=on\ndns_domain_name=a.lan\"; option x\n",
     "pc1<>02:00:00:00:00:01<>192.168.11.10<>a<>b<>c<>\n"
     "pc1<>02:00:00:00:00:02<>192.168.11.12<>a<>b<>c<>\n"
     "evil<>02:00:00:00:00:03<>192.168.11.10;}subnet 10.0.0.0 netmask 255.0.0.0{range 10.0.0.1 10.0.0.9;<>a<>b<>c<>\n"
     "-opt<>02:00:00:00:00:04<>192.168.11.15<>a<>b<>c<>\n"
     "pc5<>02:00:00:00:00<>192.168.11.16<>a<>b<>c<>\n"
     "pc 6<>02:00:00:00:00:06<>192.168.11.17<>a<>b<>c<>\n"
     "pc7<>02:00:00:00:00:07<>192.168.11.256<>a<>b<>c<>\n",
     "subnet 192.168.11.0 netmask 255.255.255.0{\n"
     "\tdefault-lease-time 600;\n\tmax-lease-time 600;\n}\n"
     "\nhost pc1 {\n\thardware ethernet 02:00:00:00:00:01;\n\tfixed-address 192.168.11.10;\n}\n",
     {"range_min [192.168.11.100;}] is not an address; range left out",
      "dns_domain_name [a.lan\"; option x] is not a domain name; option left out",
      "host [pc1] of /etc/tavik/dhcps_fixed left out: its host name, already written, [pc1]",
      "host [evil] of /etc/tavik/dhcps_fixed left out: its fixed address [192.168.11.10;}subnet",
      "host [-opt] of /etc/tavik/dhcps_fixed left out: its host name [-opt]",
      "host [pc5] of /etc/tavik/dhcps_fixed left out: its hardware address [02:00:00:00:00]",
      "host [pc 6] of /etc/tavik/dhcps_fixed left out: its host name [pc 6]",
      "host [pc7] of /etc/tavik/dhcps_fixed left out: its fixed address [192.168.11.256]"},
     true},
    {"bad subnet leaves the block out",
     "lan_subnet=192.168.11.0 netmask 0.0.0.0 {}\nlan_netmask=255.255.255.0\nrange_min=1.1.1.1\nrange_max=1.1.1.2\n",
     "pc1<>02:00:00:00:00:01<>192.168.11.10<>a<>b<>c<>\n",
     "\nhost pc1 {\n\thardware ethernet 02:00:00:00:00:01;\n\tfixed-address 192.168.11.10;\n}\n",
     {"lan_subnet [192.168.11.0 netmask 0.0.0.0 {}] is not an address; subnet block left out"},
     true},
    // Missing keys still give the lines, with empty values.
    {"missing keys",
     "lan_subnet=192.168.11.0\nlan_netmask=255.255.255.0\n",
     "",
     "subnet 192.168.11.0 netmask 255.255.255.0{\n\trange  ;\n\tdefault-lease-time 0;\n\tmax-lease-time 0;\n}\n",
     {},
     false},
};

void PrintTo(const DhcpCase& c, std::ostream* os) { *os << c.name; }

class ConfsmithDhcp : public ::testing::TestWithParam<DhcpCase> {};

TEST_P(ConfsmithDhcp, WritesTheTextAndDhcpdAcceptsIt) {
  if (!is_root()) GTEST_SKIP() << "needs root for a network namespace";
  const DhcpCase& c = GetParam();
  kt::SimRoot root;
  Files files{{"/etc/tavik/dhcps", c.settings}};
  if (c.fixed != nullptr) files["/etc/tavik/dhcps_fixed"] = c.fixed;
  lay(root, files);
  const kt::RunResult r = confsmith_netns(root, {"-c", "dhcps"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("file:"), std::string::npos) << "the file is not announced";
  EXPECT_EQ(root.read("/etc/dhcpd.conf"), c.expected);
  expect_logged(log_of(root), c.log);
  if (c.fixed == nullptr) {
    EXPECT_NE(r.out.find("File /etc/tavik/dhcps_fixed is not found\n"), std::string::npos);
  }
  if (c.judged) {
    const kt::RunResult j = kt::run({"dhcpd", "-t", "-4", "-cf", root.path("/etc/dhcpd.conf")});
    ASSERT_NE(j.code, 127) << "dhcpd is missing: scripts/setup-deps installs isc-dhcp-server";
    EXPECT_EQ(j.code, 0) << j.out << j.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfsmithDhcp, ::testing::ValuesIn(kDhcpCases), [](const auto& p) {
  std::string n = p.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(ConfsmithDhcpRun, TracesModelCheckAndWriteFailure) {
  kt::SimRoot root;
  lay(root, {{"/etc/tavik/dhcps", "dns_domain_name=office.example.lan\n"}});
  // The domain traces are printed at every level, the raw value with its newline.
  kt::RunResult r = root.run({kt::bin("confsmith"), "-d", "-1", "-c", "dhcpserver"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("data = office.example.lan\n\nconf->dns_domain_name=office.example.lan\n"), std::string::npos)
      << r.out;
  // The output folder replaced by a file: reported, -1.
  root.remove("/etc");
  lay(root, {});
  root.remove("/etc/dhcpd.conf");
  root.mkdir("/etc/dhcpd.conf/x");
  r = root.run({kt::bin("confsmith"), "-c", "dhcps"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/dhcpd.conf\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("File /etc/tavik/dhcps is not found\n"), std::string::npos);
}

// ---- Syslog -------------------------------------------------------------------

struct SyslogCase {
  const char* name;
  const char* info;
  const char* features;  // appended to the model's features
  const char* tail;      // what follows the fixed local rules
  std::vector<std::string> log;
  bool antivirus = false;  // the anti-virus product is there and reports itself running
};

constexpr char kSyslogHead[] =
    "*.info;cron.none;user.none;local6.none\t/var/log/messages\n"
    "cron.*\t-/var/log/cron\n"
    "*.emerg\t*\n"
    "local0.*\t/var/log/homarra.log\n";

const SyslogCase kSyslogCases[] = {
    {"forward all",
     "syslog_forward=on\nsyslog_forward_target=logs.example.lan\nsyslog_forward_item=system<>file_smb<>file_ftp<>file_iscsi<>\n",
     "SUPPORT_REPLICATION=on\n",
     "local4.*\t-/var/log/replication.log\nlocal5.*\t-/var/log/ietd.log\n"
     "local6.=info\t-/var/log/file.smb\nlocal7.*\t-/var/log/backup.log\n"
     "local0.*\t@logs.example.lan\nlocal6.=info\t@logs.example.lan\nlocal5.*\t@logs.example.lan\n",
     {}},
    {"iscsi item without iscsi",
     "syslog_forward=on\nsyslog_forward_target=10.0.0.9\nsyslog_forward_item=file_iscsi<>\n",
     "SUPPORT_ISCSI=off\n",
     "local6.=info\t-/var/log/file.smb\nlocal7.*\t-/var/log/backup.log\n",
     {}},
    {"forwarding off",
     "syslog_forward=off\nsyslog_forward_target=10.0.0.9\nsyslog_forward_item=system<>\n",
     "",
     "local5.*\t-/var/log/ietd.log\nlocal6.=info\t-/var/log/file.smb\nlocal7.*\t-/var/log/backup.log\n",
     {}},
    // A target that is not a host would end the action and name a template.
    {"target checked",
     "syslog_forward=on\nsyslog_forward_target=logs;RSYSLOG_TraditionalFileFormat\nsyslog_forward_item=system<>\n",
     "",
     "local5.*\t-/var/log/ietd.log\nlocal6.=info\t-/var/log/file.smb\nlocal7.*\t-/var/log/backup.log\n",
     {"log forwarding left out of /etc/syslog.conf: target [logs;RSYSLOG_TraditionalFileFormat]"}},
    {"antivirus debug logs",
     "syslog_forward=off\n",
     "SUPPORT_AV=splx\n",
     "local5.*\t-/var/log/ietd.log\nlocal6.=info\t-/var/log/file.smb\nlocal7.*\t-/var/log/backup.log\n"
     "local3.*\t/var/splx/log/splx_user_debug_log\nkern.*\t\t/var/splx/log/splx_kernel_debug_log\n",
     {},
     true},
};

void PrintTo(const SyslogCase& c, std::ostream* os) { *os << c.name; }

class ConfsmithSyslog : public ::testing::TestWithParam<SyslogCase> {};

TEST_P(ConfsmithSyslog, WritesTheRulesAndRsyslogAcceptsThem) {
  const SyslogCase& c = GetParam();
  kt::SimRoot root;
  lay(root, {{"/etc/tavik/info", c.info}});
  root.write("/etc/nas_feature", std::string(c.features) + kFeatures);
  if (c.antivirus) {
    root.write("/etc/tavik/splx", "splx=on\n");
    root.fake("/etc/init.d/splx").output("splxd is running\nsplx-scan is running\n");
    root.fake("/usr/local/sbin/confsmith_splx")
        .action("case \"$2\" in UserDebugLevel) echo 0;; KernelDebugLevel) echo 3;; VarPath) echo /var/splx/log;; esac\n");
  }
  const kt::RunResult r = root.run({kt::bin("confsmith"), "-c", "syslog"}, nullptr,
                                   {"KESTRUN_LOG_FILE=" + root.path("/syslog")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("file:"), std::string::npos) << "the file is not announced";
  const std::string conf = root.read("/etc/syslog.conf");
  EXPECT_EQ(conf, std::string(kSyslogHead) + c.tail);
  expect_logged(log_of(root), c.log);
  if (c.antivirus) {
    EXPECT_NE(r.out.find("is_splx_running:run 2\n"), std::string::npos) << r.out;
    const std::vector<kt::Call> status = root.fake("/etc/init.d/splx").calls();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].args, std::vector<std::string>{"status"});
    EXPECT_EQ(root.fake("/usr/local/sbin/confsmith_splx").calls().size(), 4u);
    EXPECT_FALSE(root.exists("/tmp/splx_status")) << "the status goes through a pipe, not a file in /tmp";
  }

  // The judge reads a copy whose console rule uses the action's current name.
  std::string copy = conf;
  copy.replace(copy.find("*.emerg\t*\n"), 10, "*.emerg\t:omusrmsg:*\n");
  kt::write_text(root.path("/judge.conf"), copy);
  const kt::RunResult j = kt::run({"rsyslogd", "-N1", "-f", root.path("/judge.conf")});
  ASSERT_NE(j.code, 127) << "rsyslogd is missing: scripts/setup-deps installs rsyslog";
  EXPECT_EQ(j.code, 0) << j.out << j.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfsmithSyslog, ::testing::ValuesIn(kSyslogCases), [](const auto& p) {
  std::string n = p.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(ConfsmithSyslogRun, AntivirusStepsThatStop) {
  kt::SimRoot root;
  lay(root, {{"/etc/tavik/info", "syslog_forward=off\n"}, {"/etc/tavik/splx", "splx=on\n"}});
  root.write("/etc/nas_feature", std::string("SUPPORT_AV=splx\n") + kFeatures);
  const std::string base = std::string(kSyslogHead) +
                           "local5.*\t-/var/log/ietd.log\nlocal6.=info\t-/var/log/file.smb\nlocal7.*\t-/var/log/backup.log\n";
  // One "running" line is not enough, and without the start marker nothing is asked.
  root.fake("/etc/init.d/splx").output("splxd is running\n");
  root.fake("/usr/local/sbin/confsmith_splx").output("5\n");
  kt::RunResult r = root.run({kt::bin("confsmith"), "-c", "syslog"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("is_splx_running:run 1\nis_splx_init_start: 0"), std::string::npos) << r.out;
  EXPECT_EQ(root.read("/etc/syslog.conf"), base);
  EXPECT_TRUE(root.fake("/usr/local/sbin/confsmith_splx").calls().empty());
  // With the marker the levels are asked; a query tool that is missing stops the step.
  root.write("/var/lock/subsys/splx_init_start", "");
  root.remove("/usr/local/sbin/confsmith_splx");
  r = root.run({kt::bin("confsmith"), "-c", "syslog"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("is_splx_init_start: 1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Warn! pipe exec failed. /usr/local/sbin/confsmith_splx -a UserDebugLevel\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(root.read("/etc/syslog.conf"), base);
  // The settings switch off: nothing is run.
  root.write("/etc/tavik/splx", "splx=off\n");
  r = root.run({kt::bin("confsmith"), "-c", "syslog"});
  EXPECT_EQ(root.fake("/etc/init.d/splx").calls().size(), 2u);
  // No folder for the file: "cannnot open", -1.
  root.remove("/etc/syslog.conf");
  root.mkdir("/etc/syslog.conf/x");
  r = root.run({kt::bin("confsmith"), "-c", "syslog"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannnot open /etc/syslog.conf\n"), std::string::npos) << r.err;
}

// ---- NFS exports --------------------------------------------------------------

constexpr char kShareFields[] = "<>c<>all<>all<>all<>all<>1<>0<>0<>0<>x<>0<>0<>0<>0<>0<>0<>\n";

std::string share(const std::string& name, const std::string& volume) { return name + "<>" + volume + kShareFields; }

// Runs exportfs -ra on the generated table in a user namespace mapped to an
// unprivileged user of this machine, with its own mount and network
// namespaces: tmpfs on /var/lib/nfs and /mnt (holding `folders`), the table
// bound over /etc/exports. Returns the exit status and the etab it left.
struct ExportfsResult {
  int code = -1;
  std::string etab;
  std::string err;
};

ExportfsResult exportfs(const kt::SimRoot& root, const std::vector<std::string>& folders) {
  std::string script =
      "set -e\n"
      "mount -t tmpfs tmpfs /var/lib/nfs\n"
      "mount -t tmpfs tmpfs /mnt\n"
      "cat > /var/lib/nfs/exports.judged\n"
      "touch /var/lib/nfs/etab /var/lib/nfs/rmtab\n"
      "mount --bind /var/lib/nfs/exports.judged /etc/exports\n"
      "for d in \"$@\"; do mkdir -p \"$d\"; done\n"
      "set +e\n"
      "exportfs -ra 2>&3; echo \"status=$?\"\n"
      "cat /var/lib/nfs/etab\n";
  const std::string out_file = root.path("/exportfs.out"), err_file = root.path("/exportfs.err");
  ExportfsResult result;
  const int status = kt_confined::run_sh(script, folders, root.path("/etc/exports"), out_file, err_file);
  const std::string out = kt::read_text(out_file);
  result.err = kt::read_text(err_file);
  const size_t at = out.find("status=");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    result.err += "exportfs run failed: status " + std::to_string(status) + "\n" + out;
    return result;
  }
  result.code = std::atoi(out.c_str() + at + 7);
  result.etab = out.substr(out.find('\n', at) + 1);
  return result;
}

struct NfsCase {
  const char* name;
  const char* nfs_info;  // null: no file
  const char* expected;
  std::vector<std::string> etab;  // path<TAB>client(options...) prefixes, any order
  std::vector<std::string> log;
};

constexpr char kRootSquash[] = "(rw,sync,wdelay,hide,nocrossmnt,secure,no_root_squash,no_all_squash,no_subtree_check,";
constexpr char kAllSquash[] = "(rw,sync,wdelay,hide,nocrossmnt,secure,root_squash,all_squash,no_subtree_check,";

const NfsCase kNfsCases[] = {
    {"network and mask",
     "nfs_networkaddress=10.0.0.0\nnfs_subnetmask=255.255.255.0\nnfs_guestpermission=off\n",
     "/mnt/array1/docs 10.0.0.0/255.255.255.0(rw,sync,no_root_squash,no_subtree_check)\n"
     "\"/mnt/array1/my docs\" 10.0.0.0/255.255.255.0(rw,sync,no_root_squash,no_subtree_check)\n"
     "/mnt/disk1/hex 10.0.0.0/255.255.255.0(rw,sync,no_root_squash,no_subtree_check)\n",
     {std::string("/mnt/array1/docs\t10.0.0.0/255.255.255.0") + kRootSquash,
      std::string("/mnt/array1/my\\040docs\t10.0.0.0/255.255.255.0") + kRootSquash,
      std::string("/mnt/disk1/hex\t10.0.0.0/255.255.255.0") + kRootSquash},
     {"share [bad/name] on [array1] left out of /etc/exports"}},
    {"guest access and prefix length",
     "nfs_networkaddress=192.168.5.0\nnfs_subnetmask=24\nnfs_guestpermission=on\n",
     "/mnt/array1/docs 192.168.5.0/24(rw,sync,all_squash,anonuid=99,anongid=99,no_subtree_check)\n"
     "\"/mnt/array1/my docs\" 192.168.5.0/24(rw,sync,all_squash,anonuid=99,anongid=99,no_subtree_check)\n"
     "/mnt/disk1/hex 192.168.5.0/24(rw,sync,all_squash,anonuid=99,anongid=99,no_subtree_check)\n",
     {std::string("/mnt/array1/docs\t192.168.5.0/24") + kAllSquash + "secure_locks,acl,no_pnfs,anonuid=99,anongid=99",
      std::string("/mnt/array1/my\\040docs\t192.168.5.0/24") + kAllSquash,
      std::string("/mnt/disk1/hex\t192.168.5.0/24") + kAllSquash},
     {"share [bad/name] on [array1] left out of /etc/exports"}},
    // A client text that is not a network never reaches the table: it could
    // open the shares to every host.
    {"network checked",
     "nfs_networkaddress=* (rw,no_root_squash)\nnfs_subnetmask=\nnfs_guestpermission=off\n",
     "",
     {},
     {"exports left out of /etc/exports: network [* (rw,no_root_squash)] and mask []"}},
    {"no settings file", nullptr, "", {}, {"exports left out of /etc/exports: network [] and mask []"}},
};

void PrintTo(const NfsCase& c, std::ostream* os) { *os << c.name; }

class ConfsmithNfs : public ::testing::TestWithParam<NfsCase> {};

TEST_P(ConfsmithNfs, ExportfsListsExactlyTheExports) {
  const NfsCase& c = GetParam();
  kt::SimRoot root;
  Files files{
      {"/etc/tavik/shareinfo", share("docs", "array1") + share("my docs", "array1") + share("off", "array1") +
                                   share("hex", "disk1") + share("bad/name", "array1") + share("plain", "disk1")},
      // docs: the second record of its name sets the flag; 0x1 reads as 1.
      {"/etc/tavik/shareinfo.vfs",
       "docs<>off<>0<>0<>off<>\ndocs<>off<>1<>0<>off<>\nmy docs<>off<>1<>0<>off<>\nhex<>off<>0x1<>0<>off<>\n"
       "bad/name<>off<>1<>0<>off<>\noff<>off<>2<>1<>off<>\n"}};
  if (c.nfs_info != nullptr) files["/etc/tavik/nfs_info"] = c.nfs_info;
  lay(root, files);
  root.write("/etc/exports", "/ *(rw)\n");
  const kt::RunResult r = root.run({kt::bin("confsmith"), "-c", "nfs"}, nullptr,
                                   {"KESTRUN_LOG_FILE=" + root.path("/syslog")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("file:/etc/exports\n"), std::string::npos);
  EXPECT_EQ(root.read("/etc/exports"), c.expected);
  expect_logged(log_of(root), c.log);

  if (!is_root()) GTEST_SKIP() << "exportfs needs root for its namespaces";
  const ExportfsResult e = exportfs(root, {"/mnt/array1/docs", "/mnt/array1/my docs", "/mnt/disk1/hex"});
  ASSERT_NE(e.code, 127) << "exportfs is missing: scripts/setup-deps installs nfs-kernel-server";
  EXPECT_EQ(e.code, 0) << e.err;
  const std::vector<std::string> etab = lines_of(e.etab);
  ASSERT_EQ(etab.size(), c.etab.size()) << e.etab;
  for (const std::string& want : c.etab) {
    bool found = false;
    for (const std::string& line : etab) found = found || line.rfind(want, 0) == 0;
    EXPECT_TRUE(found) << "etab lacks " << want << "\n" << e.etab;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfsmithNfs, ::testing::ValuesIn(kNfsCases), [](const auto& p) {
  std::string n = p.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// ---- Search crawler -------------------------------------------------------------

constexpr char kCrawlerConf[] = "/usr/local/lantern/etc/lantern/crawler.conf";

std::string crawler_text(const std::string& index_password) {
  return "verbose-level = 1\n"
         "index-uri = http://127.0.0.1:1978/\n"
         "index-user = admin\n"
         "index-password = " + index_password + "\n"
         "filter-timeout = 10\n"
         "filter-command-timeout = 10\n"
         "filter-command-path = /usr/local/lantern/bin:/usr/bin:/bin\n"
         "filter-tmpdir = /usr/local/lantern/var/tmp\n"
         "target-uris =\n"
         "\tsmb://nas-one/docs/\n"
         "\tsmb://nas-one/hidden$/\n"
         "\tsmb://nas-one/shown/\n"
         "target-user = crawler1\n"
         "target-password = Cr4wl-s3cret\n";
}

TEST(ConfsmithLantern, IndexedSharesAccountsAndThePrivateFile) {
  kt::SimRoot root;
  lay(root, {{"/etc/tavik/shareinfo", share("docs", "array1") + share("hidden", "array1") + share("shown", "disk1") +
                                          share("plain", "disk1") + share("bad\x01name", "disk1")},
             {"/etc/tavik/shareinfo.vfs",
              "docs<>off<>0<>0<>off<>\ndocs<>off<>0<>1<>off<>\nhidden<>off<>0<>0x1<>off<>\nshown<>off<>0<>1<>off<>\n"
              "bad\x01name<>off<>0<>1<>off<>\n"},
             {"/etc/tavik/shareinfo.hidden", "hidden<>off<>\nshown<>on<>\n"},
             {"/etc/tavik/lantern", "lantern_crawler_user=crawler1\nlantern_password=Cr4wl-s3cret\n"},
             {"/etc/tavik/info", "hostname=nas-one\n"}});
  root.mkdir("/usr/local/lantern/etc/lantern");
  root.write(kCrawlerConf, "old\n", 0644);
  const std::vector<std::string> env{"KESTRUN_LOG_FILE=" + root.path("/syslog")};
  auto run = [&] {
    kt::RunResult r = root.run({kt::bin("confsmith"), "-c", "lantern"}, nullptr, env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("file:") + kCrawlerConf + "\n"), std::string::npos);
    return r;
  };

  // No password file: written empty, a notice logged; the file private even
  // over an old world-readable one.
  kt::RunResult r = run();
  EXPECT_EQ(root.read(kCrawlerConf), crawler_text(""));
  EXPECT_EQ(mode_of(root, kCrawlerConf), 0600u);
  std::string log = log_of(root);
  EXPECT_NE(log.find("no password file; the index service password is left empty"), std::string::npos) << log;
  EXPECT_NE(log.find("share [bad\\x01name] on [disk1] left out of"), std::string::npos) << log;

  // A private file of root gives the password (its first line).
  root.write("/etc/tavik/lantern_index.secret", "Idx-pa55\nsecond\n", 0600);
  r = run();
  EXPECT_EQ(root.read(kCrawlerConf), crawler_text("Idx-pa55"));
  // Readable by others, or a symlink: refused.
  root.remove("/syslog");
  chmod(root.path("/etc/tavik/lantern_index.secret").c_str(), 0640);
  r = run();
  EXPECT_EQ(root.read(kCrawlerConf), crawler_text(""));
  EXPECT_NE(log_of(root).find("the password file is not a private file of root"), std::string::npos);
  root.write("/etc/tavik/real.secret", "Idx-pa55\n", 0600);
  root.remove("/etc/tavik/lantern_index.secret");
  ASSERT_EQ(symlink(root.path("/etc/tavik/real.secret").c_str(), root.path("/etc/tavik/lantern_index.secret").c_str()), 0);
  r = run();
  EXPECT_EQ(root.read(kCrawlerConf), crawler_text(""));
  // Neither password reaches the output or the log.
  r = root.run({kt::bin("confsmith"), "-d", "9", "-c", "lantern"}, nullptr, env);
  for (const char* secret : {"Idx-pa55", "Cr4wl-s3cret"})
    EXPECT_EQ((r.out + r.err + log_of(root)).find(secret), std::string::npos) << secret;
}

// ---- iSCSI target ----------------------------------------------------------------

constexpr char kIqn[] = "iqn.2010-07.example.kestrun:nas-one-021122AABBCC:";

TEST(ConfsmithIscsi, TargetFileAndInitiatorFiles) {
  if (!is_root()) GTEST_SKIP() << "needs root for a network namespace";
  kt::SimRoot root;
  lay(root, {{"/etc/tavik/iscsi_info",
              "iscsi_authtype=duplex\niscsi_IncomingUser_name=inuser\niscsi_IncomingUser_password=InPass12\n"
              "iscsi_OutgoingUser_name=outuser\niscsi_OutgoingUser_password=\n"},
             {"/etc/tavik/iscsi_disks1",
              "iscsi_device0_target=vol1\niscsi_device0_path_lun0=/dev/lvm_vg/lv1\niscsi_device0_available=on\n"
              "iscsi_device0_alias=first\niscsi_device0_authtype=simplex\n"
              "iscsi_device0_IncomingUser_name=t1user\niscsi_device0_IncomingUser_password=T1pass99\n"
              "iscsi_device0_MaxConnections=4\niscsi_device0_MaxXmitDataSegmentLength=0\n"
              "iscsi_device0_HeaderDigest=CRC32C\niscsi_device0_ip_restrict=on\n"
              "iscsi_device0_initiators.allow=iqn.2026-01.lan.example:pc1\n"
              "iscsi_device2_target=vol2\niscsi_device2_path_lun0=/dev/sdb6\niscsi_device2_available=off\n"
              "iscsi_device2_initiators.allow=iqn.2026-01.lan.example:pc2\n"
              "iscsi_device2_HeaderDigest=None\n"},
             {"/etc/tavik/iscsi_disks2",
              "iscsi_device0_target=vol3\niscsi_device0_path_lun0=/dev/sdb6\niscsi_device0_available=on\n"
              "iscsi_device0_ip_restrict=off\niscsi_device0_initiators.allow=iqn.x:pc3\n"
              "iscsi_device2_target=vol4\niscsi_device2_path_lun0=/dev/md1/lvm_x\niscsi_device2_available=on\n"
              "iscsi_device3_target=vol5\niscsi_device3_path_lun0=/dev/sdb6,IOMode=wb\niscsi_device3_available=on\n"
              "iscsi_device4_target=vol6\niscsi_device4_path_lun0=/dev/sdb6\niscsi_device4_available=on\n"
              "iscsi_device4_authtype=simplex\niscsi_device4_IncomingUser_name=u6\n"
              "iscsi_device4_IncomingUser_password=two words\n"
              "iscsi_device5_target=vol7\niscsi_device5_path_lun0=/dev/sdc1\niscsi_device5_available=on\n"},
             // Target 0 missing: the file contributes nothing.
             {"/etc/tavik/iscsi_disks3", "iscsi_device1_target=vol8\niscsi_device1_path_lun0=/dev/sdb6\n"},
             {"/dev/lvm_vg/lv1", ""},
             {"/dev/sdb6", ""},
             {"/dev/md1/lvm_x", ""}});
  root.write("/etc/ietd.conf", "old\n", 0644);
  kt::RunResult r = confsmith_netns(root, {"-c", "iscsi"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string iqn = kIqn;
  EXPECT_EQ(root.read("/etc/ietd.conf"),
            "#iSCSI global configuration\n"
            "IncomingUser inuser InPass12\n"
            "\n"
            "\n#Disk1\n"
            "Target  " + iqn + "vol1\n"
            "    IncomingUser t1user T1pass99\n"
            "Lun 0 Path=/dev/lvm_vg/lv1,Type=blockio,ScsiSN=vol1\n"
            "    Alias first\n"
            "    HeaderDigest CRC32C\n"
            "    MaxConnections 4\n"
            "\n#Disk2\n"
            "Target  " + iqn + "vol3\n"
            "Lun 0 Path=/dev/sdb6,Type=blockio,ScsiSN=vol3\n");
  EXPECT_EQ(mode_of(root, "/etc/ietd.conf"), 0600u) << "it holds the CHAP passwords";
  EXPECT_EQ(root.read("/etc/initiators.allow"),
            iqn + "vol1 iqn.2026-01.lan.example:pc1\n" + iqn + "vol2 iqn.2026-01.lan.example:pc2\n" + iqn + "vol3 ALL\n" + iqn + "vol4 ALL\n" +
                iqn + "vol7 ALL\n");
  EXPECT_EQ(root.read("/etc/initiators.deny"),
            iqn + "vol1 ALL\n" + iqn + "vol2 ALL\n" + iqn + "vol3 ALL\n" + iqn + "vol4 ALL\n" + iqn + "vol7 ALL\n");
  EXPECT_NE(r.out.find("checkpath /dev/lvm_vg/lv1 : lvm\ncheckpath /dev/sdb6 : raw\ncheckpath /dev/md1/lvm_x : raw\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("cannot open /dev/sdc1\n"), std::string::npos) << r.err;
  for (const char* f : {"/etc/ietd.conf", "/etc/initiators.allow", "/etc/initiators.deny"})
    EXPECT_NE(r.out.find(std::string("file:") + f + "\n"), std::string::npos) << f;
  const std::string log = log_of(root);
  EXPECT_NE(log.find("iSCSI target [vol5] left out: its device path"), std::string::npos) << log;
  EXPECT_NE(log.find("iSCSI target [vol6] left out: a user name or password"), std::string::npos) << log;
  EXPECT_EQ((r.out + r.err + log).find("InPass12"), std::string::npos);

  // Without eth0 the names carry twelve zeros.
  r = confsmith_netns(root, {"-c", "iscsi"}, false);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(root.read("/etc/initiators.deny").rfind("iqn.2010-07.example.kestrun:nas-one-000000000000:vol1 ALL\n", 0),
            0u);

  // A file that cannot be written: -1 after "cannot open", the later files untouched.
  root.remove("/etc/initiators.allow");
  root.mkdir("/etc/initiators.allow/x");
  root.write("/etc/initiators.deny", "kept\n");
  r = confsmith_netns(root, {"-c", "iscsi"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/initiators.allow\n"), std::string::npos) << r.err;
  EXPECT_EQ(root.read("/etc/initiators.deny"), "kept\n");
}

// ---- All six in one run ------------------------------------------------------------

TEST(ConfsmithServices, AllSixInOneRunReadEachSettingsFileOnce) {
  if (!is_root()) GTEST_SKIP() << "needs root for a network namespace";
  kt::SimRoot root;
  lay(root, {{"/etc/tavik/info", "hostname=nas-one\ncodepage=CP1252\nsyslog_forward=off\n"},
             {"/etc/tavik/shareinfo", share("docs", "array1")},
             {"/etc/tavik/shareinfo.vfs", "docs<>off<>1<>1<>off<>\n"},
             {"/etc/tavik/nfs_info", "nfs_networkaddress=10.0.0.0\nnfs_subnetmask=8\n"},
             {"/etc/tavik/lantern", "lantern_crawler_user=crawler1\n"},
             {"/etc/tavik/snmp", "community_name=ro1\n"},
             {"/etc/tavik/iscsi_info", "iscsi_authtype=no\n"},
             {"/etc/tavik/iscsi_disks1", "iscsi_device0_target=vol1\niscsi_device0_path_lun0=/dev/sdb6\n"},
             {"/dev/sdb6", ""},
             {"/etc/tavik/dhcps", "lan_subnet=10.0.0.0\nlan_netmask=255.0.0.0\n"},
             {"/etc/tavik/dhcps_fixed", ""}});
  for (const char* d : {"/usr/local/lantern/etc/lantern", "/usr/local/share/snmp"}) root.mkdir(d);
  const std::string trace = root.path("/trace");
  std::vector<std::string> args{"strace", "-f", "-e", "trace=openat,open", "-o", trace, kt::bin("confsmith")};
  for (const char* s : {"iscsi", "syslog", "nfs", "lantern", "snmp", "dhcps"}) {
    args.push_back("-c");
    args.push_back(s);
  }
  std::vector<std::string> full{"unshare", "-n"};
  full.insert(full.end(), args.begin(), args.end());
  const kt::RunResult r = root.run(full, nullptr, {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* f : {"/etc/ietd.conf", "/etc/syslog.conf", "/etc/exports", kCrawlerConf,
                        "/usr/local/share/snmp/snmpd.conf", "/etc/dhcpd.conf"})
    EXPECT_TRUE(root.exists(f)) << f;
  std::map<std::string, int> opens;
  for (const std::string& line : lines_of(kt::read_text(trace))) {
    const size_t at = line.find(root.dir() + "/etc/tavik/");
    if (at == std::string::npos) continue;
    const size_t end = line.find('"', at);
    ++opens[line.substr(at + root.dir().size(), end - at - root.dir().size())];
  }
  for (const char* f : {"/etc/tavik/info", "/etc/tavik/shareinfo", "/etc/tavik/shareinfo.vfs", "/etc/tavik/nfs_info",
                        "/etc/tavik/lantern", "/etc/tavik/snmp", "/etc/tavik/iscsi_info", "/etc/tavik/iscsi_disks1",
                        "/etc/tavik/dhcps", "/etc/tavik/dhcps_fixed"})
    EXPECT_EQ(opens[f], 1) << f;
  for (const auto& [path, n] : opens) EXPECT_LE(n, 1) << path;
}

}  // namespace
