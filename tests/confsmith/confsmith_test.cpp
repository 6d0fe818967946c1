// confsmith as a program: the command line, and the SMB configuration of a table
// of settings fixtures, each compared line for line with the text it must give
// and judged by Samba's own checker (testparm).
//
// A fixture is a folder of tests/confsmith/fixtures/: root/ (the settings tree),
// smbd_version (what the SMB server's --version prints), expected/ (smb.conf and
// pam_smb.conf), checks (section, parameter and value as testparm reports them,
// tab-separated) and optionally log (texts the system log must hold, one a line).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_dirs.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = kt::source("tests/confsmith/fixtures");

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Parameters the generated file carries for the appliance's SMB server that the
// Samba release judging it here no longer knows.
const std::set<std::string> kRetiredParameters = {
    "display charset",     "auth methods", "password level",         "paranoid server security",
    "printer admin",       "username",     "force security mode",    "force directory security mode",
};

// The judge: testparm -s -l on the file; exit 0, no "Unknown parameter" beyond the
// retired ones, no rejected value. Share- and server-level security are values of
// the appliance's server that this Samba release refuses outright; that one line
// is judged as user-level security, and every other line as written.
struct Judge {
  explicit Judge(const kt::SimRoot& root, const std::string& conf) : path(root.path("/judge.conf")) {
    std::string text = conf;
    for (const char* mode : {"    security = share\n", "    security = server\n"})
      if (size_t at = text.find(mode); at != std::string::npos)
        text.replace(at, std::string(mode).size(), "    security = user\n");
    kt::write_text(path, text);
  }

  void accepts() const {
    kt::RunResult r = kt::run({"testparm", "-s", "-l", path});
    ASSERT_NE(r.code, 127) << "testparm is missing: scripts/setup-deps installs samba-common-bin";
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("invalid value"), std::string::npos) << r.err;
    const std::string tag = "Unknown parameter encountered: \"";
    for (size_t at = r.err.find(tag); at != std::string::npos; at = r.err.find(tag, at + 1)) {
      const size_t start = at + tag.size();
      const std::string name = r.err.substr(start, r.err.find('"', start) - start);
      EXPECT_TRUE(kRetiredParameters.count(name)) << "testparm does not know \"" << name << "\"";
    }
  }

  std::string value(const std::string& section, const std::string& parameter) const {
    kt::RunResult r = kt::run(
        {"testparm", "-s", "-l", "--section-name=" + section, "--parameter-name=" + parameter, path});
    EXPECT_EQ(r.code, 0) << section << "/" << parameter << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  std::string path;
};

// Lays a fixture's tree into the simulated root and fakes the SMB server.
void lay_fixture(kt::SimRoot& root, const fs::path& dir) {
  const fs::path tree = dir / "root";
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    root.write("/" + fs::relative(e.path(), tree).string(), kt::read_text(e.path().string()));
  }
  root.mkdir("/etc/samba");
  root.fake("smbd").output(kt::read_text((dir / "smbd_version").string()));
}

class ConfsmithSmb : public ::testing::TestWithParam<std::string> {};

TEST_P(ConfsmithSmb, WritesTheTextAndSambaAcceptsIt) {
  const fs::path dir = kFixtures / GetParam();
  kt::SimRoot root;
  lay_fixture(root, dir);
  const kt::RunResult r =
      root.run({kt::bin("confsmith"), "-c", "samba"}, nullptr, {"KESTRUN_LOG_FILE=" + root.path("/syslog")});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("file:/etc/samba/smb.conf\n"), std::string::npos);
  EXPECT_NE(r.out.find("file:/etc/pam_smb.conf\n"), std::string::npos);

  const std::string conf = root.read("/etc/samba/smb.conf");
  EXPECT_EQ(conf, kt::read_text((dir / "expected/smb.conf").string()));
  EXPECT_EQ(root.read("/etc/pam_smb.conf"), kt::read_text((dir / "expected/pam_smb.conf").string()));
  // The server version was asked exactly so.
  const std::vector<kt::Call> calls = root.fake("smbd").calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"--version"});

  const Judge judge(root, conf);
  judge.accepts();
  for (const std::string& line : split_lines(kt::read_text((dir / "checks").string()))) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    EXPECT_EQ(judge.value(line.substr(0, a), line.substr(a + 1, b - a - 1)), line.substr(b + 1)) << line;
  }

  const std::string log = root.exists("/syslog") ? root.read("/syslog") : "";
  if (fs::exists(dir / "log")) {
    for (const std::string& text : split_lines(kt::read_text((dir / "log").string())))
      EXPECT_NE(log.find(text), std::string::npos) << "missing from the log: " << text << "\nlog:\n" << log;
  } else {
    EXPECT_EQ(log, "");
  }
  // The crawler's password never leaves its settings file.
  EXPECT_EQ((conf + r.out + r.err + log).find("Cr4wl-s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConfsmithSmb, ::testing::ValuesIn(kt_fixtures::names(kFixtures)),
                         [](const auto& p) { return p.param; });

// ---- The command line ------------------------------------------------------

class Confsmith : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_fixture(root, kFixtures / "user_mode");
    env = {"KESTRUN_LOG_FILE=" + root.path("/syslog")};
  }
  kt::RunResult confsmith(std::vector<std::string> args) {
    args.insert(args.begin(), kt::bin("confsmith"));
    return root.run(args, nullptr, env);
  }
  kt::SimRoot root;
  std::vector<std::string> env;
};

constexpr char kUsage[] =
    "usage\n"
    " confsmith -b DIR       : output under DIR directories.\n"
    " confsmith -i interface : output ip address .\n"
    " confsmith -m interface : output mac address .\n"
    " confsmith -c <samba|proftpd|atalk|syslog|iscsi|dhcps|nfs> : make configration files.\n";

TEST_F(Confsmith, UsageAndBanner) {
  kt::RunResult r = confsmith({});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, kUsage);

  r = confsmith({"-v"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out.rfind("Homarra/Rackarra utility 2.00, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(kUsage), std::string::npos);

  // The accepted informational letters take their arguments and go on.
  r = confsmith({"-p", "x", "-k", "-c", "samba"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(root.exists("/etc/samba/smb.conf"));
}

TEST_F(Confsmith, ServiceNamesAndTheLastResult) {
  // dhcps and any name that begins so, on a model without the server: refused,
  // and the status is that of the SMB generator after it.
  kt::RunResult r = confsmith({"-c", "dhcpserver", "-c", "samba"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("This model don't support dhcp server function\n", 0), 0u) << r.out;

  r = confsmith({"-c", "dhcps"});
  EXPECT_EQ(r.code, 255);
  // An unknown name does nothing; a longer name is not a service.
  r = confsmith({"-c", "sambax"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "");
  r = confsmith({"-c", "samba", "-c", "nfsx"});
  EXPECT_EQ(r.code, 0);

  // -d sets the level: traces above 0, no file announcement below 0.
  r = confsmith({"-d", "1", "-c", "samba"});
  EXPECT_NE(r.out.find("load_info in load_config: hostname = nas-one.example.lan.\n"), std::string::npos) << r.out;
  r = confsmith({"-d", "-1", "-c", "samba"});
  EXPECT_EQ(r.out.find("file:"), std::string::npos);
  EXPECT_EQ(r.out.find("not found in"), std::string::npos);
}

TEST_F(Confsmith, FilesReplacedWholeAndFailuresReported) {
  root.write("/etc/samba/smb.conf", "old\n", 0640);
  kt::RunResult r = confsmith({"-c", "samba"});
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(root.path("/etc/samba/smb.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";
  for (const auto& e : fs::directory_iterator(root.path("/etc/samba")))
    EXPECT_EQ(e.path().filename(), "smb.conf") << "temporary file left behind";

  // The companion file cannot be replaced (a folder stands in its place): -1, the
  // SMB file complete.
  root.remove("/etc/samba/smb.conf");
  root.remove("/etc/pam_smb.conf");
  root.mkdir("/etc/pam_smb.conf/x");
  r = confsmith({"-c", "samba"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/pam_smb.conf\n"), std::string::npos) << r.err;
  EXPECT_NE(root.read("/etc/samba/smb.conf").find("#####END#####\n"), std::string::npos);

  // No SMB folder: -1, nothing else written.
  root.remove("/etc/pam_smb.conf");
  root.remove("/etc/samba");
  r = confsmith({"-c", "samba"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/samba/smb.conf\n"), std::string::npos) << r.err;
  EXPECT_FALSE(root.exists("/etc/pam_smb.conf"));
}

TEST_F(Confsmith, WithoutServerVersionTheVersionLinesGo) {
  root.fake("smbd").output("").status(127);
  kt::RunResult r = confsmith({"-c", "samba"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string conf = root.read("/etc/samba/smb.conf");
  EXPECT_NE(conf.find("    disable spoolss = yes\n    strict allocate = yes\n"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("lanman auth"), std::string::npos);
}

// Each settings and list file is opened once however many look-ups a run makes,
// even with two generators in one run.
TEST_F(Confsmith, EachSettingsFileReadOncePerRun) {
  const std::string trace = root.path("/trace");
  std::vector<std::string> args{"strace", "-f", "-e", "trace=openat,open", "-o", trace, kt::bin("confsmith"),
                                "-c",     "samba", "-c", "samba"};
  std::vector<std::string> e = env;
  e.push_back("ASAN_OPTIONS=detect_leaks=0");
  kt::RunResult r = root.run(args, nullptr, e);
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, int> opens;
  for (const std::string& line : split_lines(kt::read_text(trace))) {
    const size_t at = line.find(root.dir() + "/etc/tavik/");
    if (at == std::string::npos) continue;
    const size_t end = line.find('"', at);
    ++opens[line.substr(at + root.dir().size(), end - at - root.dir().size())];
  }
  EXPECT_GE(opens.size(), 5u);
  for (const auto& [path, n] : opens) EXPECT_EQ(n, 1) << path;
}

TEST_F(Confsmith, ListsDirectories) {
  for (const char* d : {"/data/a", "/data/b", "/data/lost+found", "/data/spool"}) root.mkdir(d);
  root.write("/data/file", "x");
  fs::create_directory_symlink(root.path("/data/a"), root.path("/data/link"));
  const std::string dir = root.path("/data");
  kt::RunResult r = confsmith({"-b", dir});
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], "\t" + dir + "/a");
  EXPECT_EQ(lines[1], "\t" + dir + "/b");
  EXPECT_EQ(lines[2], "\t" + dir);

  r = confsmith({"-b", root.path("/nothere")});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err, "cannot open directory: " + root.path("/nothere") + "\n");
}

TEST_F(Confsmith, InterfaceAddresses) {
  // The loopback interface every namespace has; read only.
  kt::RunResult r = confsmith({"-i", "lo"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "127.0.0.1\n");
  r = confsmith({"-m", "lo"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "00:00:00:00:00:00\n");
  r = confsmith({"-i", "nosuchif0"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "IPADDRS_nosuchif0=error\n");
  r = confsmith({"-m", "nosuchif0"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "MACADRS_nosuchif0=error\n");
}

}  // namespace
