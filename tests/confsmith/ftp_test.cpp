// confsmith -c proftpd on a table of settings fixtures: each file compared line
// for line with the text it must give, and judged by the FTP server's own
// checker (proftpd -t -d 10), which must accept it and resolve each directory
// block to the folder the block names.
//
// A fixture is a folder of tests/confsmith/ftp_fixtures/: root/ (the settings
// tree; an empty file named .keep makes its folder), expected/ (proftpd.conf and
// ftp), folders (share folders the checker must resolve, one a line), and
// optionally log (texts the system log must hold, one a line).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "confined.h"
#include "fixture_dirs.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = kt::source("tests/confsmith/ftp_fixtures");
constexpr char kLog[] = "/var/log/confsmith.log";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void lay_fixture(const kt::SimRoot& root, const fs::path& dir) {
  const fs::path tree = dir / "root";
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = "/" + fs::relative(e.path(), tree).string();
    if (e.path().filename() == ".keep")
      root.mkdir(fs::path(rel).parent_path().string());
    else
      root.write(rel, kt::read_text(e.path().string()));
  }
  root.mkdir("/etc/proftpd");
  root.mkdir("/etc/pam.d");
}

kt::RunResult generate(const kt::SimRoot& root) {
  return root.run({kt::bin("confsmith"), "-c", "proftpd"}, nullptr, {"KESTRUN_LOG_FILE=" + root.path(kLog)});
}

// What the checker made of a file: its exit status, its output, and the folder
// of every directory block it added.
struct Verdict {
  int code = -1;
  std::string out;
  std::set<std::string> resolved;
};

// The checker runs on a copy that loads the TLS module (else its block is
// skipped unread) and names a throwaway certificate, with its own /run (its
// control socket) and an empty /mnt, so no folder of this machine resolves a path.
Verdict judge(const kt::SimRoot& root, const std::string& conf) {
  std::string copy = "ModulePath /usr/lib/proftpd\nLoadModule mod_tls.c\n" + conf;
  for (const char* file : {"server.crt", "server.key"}) {
    const std::string from = std::string("/etc/apache/") + file;
    if (size_t at = copy.find(from); at != std::string::npos) copy.replace(at, from.size(), "/run/judge/" + std::string(file));
  }
  kt::write_text(root.path("/judge.conf"), copy);
  const std::string script =
      "set -e\n"
      "mount -t tmpfs tmpfs /run\n"
      "mount -t tmpfs tmpfs /mnt\n"
      "mkdir /run/judge\n"
      "cat > /run/judge/proftpd.conf\n"
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=judge.invalid "
      "-keyout /run/judge/server.key -out /run/judge/server.crt 2>/dev/null\n"
      "set +e\n"
      "proftpd -t -d 10 -c /run/judge/proftpd.conf 2>&1; echo \"status=$?\"\n";
  Verdict v;
  const int status =
      kt_confined::run_sh(script, {}, root.path("/judge.conf"), root.path("/judge.out"), root.path("/judge.err"));
  v.out = kt::read_text(root.path("/judge.out")) + kt::read_text(root.path("/judge.err"));
  const size_t at = v.out.rfind("status=");
  if (status != 0 || at == std::string::npos) return v;
  v.code = std::atoi(v.out.c_str() + at + 7);
  const std::string tag = "adding section for resolved path '";
  for (size_t p = v.out.find(tag); p != std::string::npos; p = v.out.find(tag, p + 1)) {
    const size_t start = p + tag.size();
    v.resolved.insert(v.out.substr(start, v.out.find('\'', start) - start));
  }
  return v;
}

// The folders the file's <Directory> lines name, quotes taken off.
std::set<std::string> directory_lines(const std::string& conf) {
  std::set<std::string> out;
  for (std::string line : lines_of(conf)) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("<Directory ", 0) != 0) continue;
    std::string path = line.substr(11, line.size() - 12);
    if (path.size() >= 2 && path.front() == '"') path = path.substr(1, path.size() - 2);
    out.insert(path);
  }
  return out;
}

class ConfsmithFtp : public ::testing::TestWithParam<std::string> {};

TEST_P(ConfsmithFtp, WritesTheTextAndTheServerAcceptsIt) {
  const fs::path dir = kFixtures / GetParam();
  kt::SimRoot root;
  lay_fixture(root, dir);
  const kt::RunResult r = generate(root);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("file:/etc/proftpd/proftpd.conf\n"), std::string::npos);
  EXPECT_NE(r.out.find("file:/etc/pam.d/ftp\n"), std::string::npos);
  const std::string conf = root.read("/etc/proftpd/proftpd.conf");
  EXPECT_EQ(conf, kt::read_text((dir / "expected/proftpd.conf").string()));
  EXPECT_EQ(root.read("/etc/pam.d/ftp"), kt::read_text((dir / "expected/ftp").string()));

  // No line the server would cut.
  for (const std::string& line : lines_of(conf)) EXPECT_LE(line.size(), 4096u) << line.substr(0, 80);

  const std::string log = root.exists(kLog) ? root.read(kLog) : "";
  if (fs::exists(dir / "log")) {
    for (const std::string& text : lines_of(kt::read_text((dir / "log").string())))
      EXPECT_NE(log.find(text), std::string::npos) << "missing from the log: " << text << "\nlog:\n" << log;
  } else {
    EXPECT_EQ(log, "");
  }

  const Verdict v = judge(root, conf);
  ASSERT_NE(v.code, -1) << "the checker could not be run:\n" << v.out;
  EXPECT_EQ(v.code, 0) << v.out;
  for (const std::string& line : lines_of(v.out)) {
    const bool noise = line.find("unable to scan the localised files") != std::string::npos;
    EXPECT_TRUE(noise || (line.find("fatal:") == std::string::npos && line.find("unknown configuration directive") ==
                                                                             std::string::npos))
        << line;
  }
  // Every block lands on the folder it names, a name with a blank included.
  EXPECT_EQ(v.resolved, directory_lines(conf));
  for (const std::string& folder : lines_of(kt::read_text((dir / "folders").string())))
    EXPECT_TRUE(v.resolved.count(folder)) << folder;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConfsmithFtp, ::testing::ValuesIn(kt_fixtures::names(kFixtures)),
                         [](const auto& p) { return p.param; });

// The judge is sharp: a limit closed with its name ("</Limit READ>") makes the
// server refuse the whole file.
TEST(ConfsmithFtpRun, TheCheckerRefusesANamedLimitEnd) {
  kt::SimRoot root;
  lay_fixture(root, kFixtures / "user_mode");
  ASSERT_EQ(generate(root).code, 0);
  std::string conf = root.read("/etc/proftpd/proftpd.conf");
  const std::string read = "  <Limit READ>\n  </Limit>\n";
  const size_t at = conf.find(read, conf.find("<Anonymous /mnt>"));
  ASSERT_NE(at, std::string::npos);
  conf.replace(at, read.size(), "  <Limit READ>\n  </Limit READ>\n");
  const Verdict v = judge(root, conf);
  ASSERT_NE(v.code, -1) << v.out;
  EXPECT_NE(v.code, 0);
  EXPECT_NE(v.out.find("</Limit>: wrong number of parameters"), std::string::npos) << v.out;
}

TEST(ConfsmithFtpRun, AFileThatCannotBeWrittenFailsTheRun) {
  kt::SimRoot root;
  lay_fixture(root, kFixtures / "share_mode_empty");
  root.remove("/etc/proftpd");
  const kt::RunResult r = generate(root);
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("cannot open /etc/proftpd/proftpd.conf\n"), std::string::npos) << r.err;
  EXPECT_FALSE(root.exists("/etc/pam.d/ftp"));
}

}  // namespace
