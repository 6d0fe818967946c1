// confsmith -c atalk and -c sftp: the AFP server's four files and the SFTP
// login's two files for a table of settings fixtures, each compared line by line
// with the text it must give (neither server has a checker to judge them).
//
// A fixture is a folder of tests/confsmith/golden/: root/ (the settings tree),
// expected/ (each file the run must write, at its appliance path), and
// optionally log (texts the system log must hold, one a line; without it the log
// must stay empty) and out (lines standard output must hold).
// KESTRUN_GOLDEN_UPDATE=1 rewrites expected/ from a run, to be read over before
// it is committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGolden = kt::source("tests/confsmith/golden");

const char* const kFiles[] = {"/etc/atalk/AppleVolumes.default", "/etc/pam.d/netatalk", "/etc/atalk/afpd.conf",
                              "/etc/atalk/atalkd.conf",          "/etc/sftponly_config", "/etc/pam.d/sshd"};

// Every line, empty ones included; a missing final newline shows as its own entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos) + " <no newline>");
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

void expect_same_lines(const std::string& file, const std::string& got, const std::string& want) {
  const std::vector<std::string> g = lines_of(got), w = lines_of(want);
  for (size_t i = 0; i < std::max(g.size(), w.size()); ++i) {
    const std::string gl = i < g.size() ? g[i] : "<end of file>";
    const std::string wl = i < w.size() ? w[i] : "<end of file>";
    if (gl != wl) {
      ADD_FAILURE() << file << " line " << i + 1 << ":\n  written:  " << gl << "\n  expected: " << wl;
      return;
    }
  }
}

void lay_tree(const kt::SimRoot& root, const fs::path& tree) {
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    root.write("/" + fs::relative(e.path(), tree).string(), kt::read_text(e.path().string()));
  }
  root.mkdir("/etc/atalk");
  root.mkdir("/etc/pam.d");
}

std::vector<std::string> non_empty_lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(kt::read_text(file.string()));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, AfpAndSftpFilesMatchLineByLine) {
  const fs::path dir = kGolden / GetParam();
  kt::SimRoot root;
  lay_tree(root, dir / "root");
  const kt::RunResult r = root.run({kt::bin("confsmith"), "-c", "atalk", "-c", "sftp"}, nullptr,
                                   {"KESTRUN_LOG_FILE=" + root.path("/syslog")});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const bool update = std::getenv("KESTRUN_GOLDEN_UPDATE") != nullptr;
  for (const char* file : kFiles) {
    EXPECT_NE(r.out.find(std::string("file:") + file + "\n"), std::string::npos) << file;
    ASSERT_TRUE(root.exists(file)) << file;
    const fs::path want = dir / "expected" / (file + 1);
    if (update) {
      fs::create_directories(want.parent_path());
      kt::write_text(want.string(), root.read(file));
      continue;
    }
    expect_same_lines(file, root.read(file), kt::read_text(want.string()));
  }
  if (fs::exists(dir / "out")) {
    for (const std::string& line : non_empty_lines(dir / "out"))
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "missing from the output: " << line << "\n" << r.out;
  }

  const std::string log = root.exists("/syslog") ? root.read("/syslog") : "";
  if (fs::exists(dir / "log")) {
    const std::vector<std::string> want = non_empty_lines(dir / "log");
    for (const std::string& text : want)
      EXPECT_NE(log.find(text), std::string::npos) << "missing from the log: " << text << "\nlog:\n" << log;
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), want.size()) << log;
  } else {
    EXPECT_EQ(log, "");
  }
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kGolden))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::ValuesIn(fixture_names()),
                         [](const auto& p) { return p.param; });

// ---- Results, failures and the small tables ----------------------------------

class AfpSftp : public ::testing::Test {
 protected:
  void SetUp() override { lay_tree(root, kGolden / "user_mode" / "root"); }
  kt::RunResult confsmith(std::vector<std::string> args) {
    args.insert(args.begin(), kt::bin("confsmith"));
    return root.run(args, nullptr, {"KESTRUN_LOG_FILE=" + root.path("/syslog")});
  }
  kt::SimRoot root;
};

// The AFP files are written in order and the run stops at the first that cannot
// be written (-1); the ones before it stay written.
TEST_F(AfpSftp, AfpStopsAtTheFirstFileThatCannotBeWritten) {
  root.mkdir("/etc/pam.d/netatalk/x");  // a folder where the file must go
  kt::RunResult r = confsmith({"-c", "atalk"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/pam.d/netatalk\n"), std::string::npos) << r.err;
  EXPECT_NE(root.read("/etc/atalk/AppleVolumes.default").find("#####END#####\n"), std::string::npos);
  EXPECT_FALSE(root.exists("/etc/atalk/afpd.conf"));
  EXPECT_FALSE(root.exists("/etc/atalk/atalkd.conf"));

  root.remove("/etc/atalk");
  r = confsmith({"-c", "atalk"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/atalk/AppleVolumes.default\n"), std::string::npos) << r.err;
}

TEST_F(AfpSftp, SftpStackNotWrittenWithoutTheAccessFile) {
  root.mkdir("/etc/sftponly_config/x");
  kt::RunResult r = confsmith({"-c", "sftp"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/sftponly_config\n"), std::string::npos) << r.err;
  EXPECT_FALSE(root.exists("/etc/pam.d/sshd"));

  root.remove("/etc/sftponly_config");
  root.remove("/etc/pam.d");
  r = confsmith({"-c", "sftp"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/pam.d/sshd\n"), std::string::npos) << r.err;
  EXPECT_NE(root.read("/etc/sftponly_config").find("# config for sftp server\n"), std::string::npos);
}

// The Mac charset of the volume list and the server line, by code page.
TEST_F(AfpSftp, MacCharsetByCodePage) {
  struct Case {
    const char* codepage;
    const char* charset;
  };
  const Case cases[] = {{"CP932", "MAC_JAPANESE"},     {"CP437", "MAC_ROMAN"},         {"CP936", "MAC_CHINESE_SIMP"},
                        {"CP949", "MAC_KOREAN"},       {"CP950", "MAC_CHINESE_TRAD"},  {"CP1250", "MAC_CENTRALEUROPE"},
                        {"CP1251", "MAC_CYRILLIC"},    {"CP1252", "MAC_JAPANESE"},     {"CP1254", "MAC_TURKISH"},
                        {"CP1255", "MAC_HEBREW"},      {"CP1256", "MAC_ROMAN"},        {"ISO8859_9", "MAC_TURKISH"},
                        {"ISO8859_13", "MAC_CENTRALEUROPE"}, {"ISO8859_15", "MAC_ROMAN"}, {"KOI8", "MAC_JAPANESE"}};
  for (const Case& c : cases) {
    root.write("/etc/tavik/info", std::string("wg=HOMENET\ndomain=off\ncodepage=") + c.codepage + "\n");
    kt::RunResult r = confsmith({"-d", "-1", "-c", "atalk"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string charset = c.charset;
    EXPECT_EQ(root.read("/etc/atalk/afpd.conf"),
              "- -transall -uamlist uams_guest.so,uams_clrtxt.so,uams_dhx.so,uams_dhx2.so -maccodepage " + charset +
                  " -unixcodepage UTF8\n")
        << c.codepage;
    EXPECT_EQ(root.read("/etc/atalk/AppleVolumes.default")
                  .rfind(":DEFAULT: options:usedots,upriv,tm perm:0666 maccharset:" + charset + " volcharset:UTF8\n", 0),
              0u)
        << c.codepage;
  }
}

// A negative debug level announces no files and prints no domain name.
TEST_F(AfpSftp, NegativeDebugLevelIsQuiet) {
  root.write("/etc/tavik/info", "wg=CORP\ndomain=ad\n");
  kt::RunResult r = confsmith({"-d", "-1", "-c", "atalk", "-c", "sftp"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("file:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("domain name:"), std::string::npos) << r.out;
  r = confsmith({"-c", "atalk"});
  EXPECT_NE(r.out.find("domain name:CORP+\n"), std::string::npos) << r.out;
}

}  // namespace
