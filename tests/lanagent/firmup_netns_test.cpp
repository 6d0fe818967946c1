// Firmware and file updates against a real daemon: the client
// (lanagent_client -c filesend / -c firmup) sends whole updates from another
// namespace, and the test peer sends the broken ones a client never makes
// (discover, ACP_FIRMUP2, ACP_FILESEND, the file over TCP, ACP_FILESEND_END,
// each made to order). /boot and a small folder are tmpfs
// file systems in this test's own mount namespace, which the daemon's namespace
// copies, so that their sizes are real and the host's mounts are untouched.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peer_output.h"
#include "service/firmup.h"

namespace {

using lanagent_test::result_in;

using Args = std::vector<std::string>;

constexpr char kAdminPassword[] = "adminpw-42";
constexpr char kArchivePassword[] = "fw-secret-7";
constexpr long long kOk = 0, kPassword = 0x80000001, kNoSpace = 0x8000000F, kProduct = 0x80000010,
                    kFail = 0xFFFFFFFF, kNone = -1;

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The result a step printed ("filesend result=0x..."), kNone when it got no
// reply or did not run.
long long step(const std::string& out, const std::string& name) {
  const std::string line = "\n" + out;
  const size_t at = line.find("\n" + name + " result=");
  return at == std::string::npos ? kNone : std::stoll(line.substr(at + name.size() + 9, 10), nullptr, 16);
}

// Exit statuses of the client's update commands.
constexpr int kDone = 0, kLocal = 1, kRefusedPassword = 2, kRefused = 3, kCutShort = 4, kNoAnswer = 5,
              kNotInstalled = 6;

// The result code on the client's final line ("... (result 0x...)"), kNone when
// it named none.
long long final_result(const std::string& out) {
  const size_t at = out.rfind("(result 0x");
  return at == std::string::npos ? kNone : std::stoll(out.substr(at + 8, 10), nullptr, 16);
}

// Bytes as the hex text of acp_peer's -x option.
std::string hex_of(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(ch));
    out += b;
  }
  return out;
}

std::string le32_hex(uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  return hex_of({b, 4});
}

constexpr uint32_t kProductId = 0x7E51;  // the simulated appliance's

// The mounts below are this process's alone.
bool private_mounts() {
  static const bool done = unshare(CLONE_NEWNS) == 0 && mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

class FileUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace here";
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.50.2/24");
    pc = &lab->add_host("pc", "192.168.50.10/24");
    pc2 = &lab->add_host("pc2", "192.168.50.11/24");
    root.appliance().link_kernel_net();
    root.write("/etc/tavik/info", "workingmode=0\nmy_ipaddress=192.168.50.2\nmy_subnetmask=255.255.255.0\n");
    root.write("/etc/nas_feature", root.read("/etc/nas_feature") + "DEV_BOOT=md0\n");
    root.write("/etc/kestrun.conf", "");
    root.write("/etc/shadow",
               "root:*:19000:0:99999:7:::\nadmin:" + kt::password_hash(kAdminPassword) + ":19000:0:99999:7:::\n",
               0600);
    root.write(lanagent::kArchivePasswordFile, std::string("password1=not-this\npassword2=") + kArchivePassword + "\n",
               0600);
    root.write("/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/md0 /boot ext3 rw 0 0\n");
    root.write("/proc/sys/dev/raid/speed_limit_max", "200000\n");
    root.mkdir("/var/run");
    root.mkdir("/var/log");
    root.mkdir("/tmp");
    root.mkdir("/etc/target");
    root.write("/etc/target/file", "original\n");
    mount_tmpfs("/boot", "160m");
    mount_tmpfs("/mnt/small", "1m");
    root.mkdir("/boot/fw");
    root.fake("exec_libkestrun");
    root.fake("mount");
    Args env = root.env();
    env.push_back("KESTRUN_LOG_FILE=" + root.path("/var/log/test-syslog"));
    daemon = lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-d", "-p", "-i", "eth0"}, env,
                        root.path("/var/log/daemon.out"));
    ASSERT_TRUE(kt::wait_until([&] {
      return peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8040", "-e", "0xC040", "-w", "200"}, "send").code == 0;
    })) << "the daemon does not answer";
  }

  void TearDown() override {
    lab.reset();
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }

  void mount_tmpfs(const std::string& abs, const std::string& size) {
    root.mkdir(abs);
    const std::string where = root.path(abs);
    ASSERT_EQ(mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0) << where;
    // Shared, so that a file system mounted over it later reaches the daemon's
    // copy of the mount table too.
    ASSERT_EQ(mount(nullptr, where.c_str(), nullptr, MS_SHARED, nullptr), 0) << where;
    mounted.push_back(where);
  }

  kt::RunResult peer(const kt::NetLab::Host& from, Args args, const char* sub = "update") {
    Args argv{kt::bin("acp_peer"), sub, "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(from, argv);
  }

  // The client on the PC, its target picked by address.
  kt::RunResult client(Args args, const std::string* input = nullptr, Args env = {}) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0", "-I", nas->ip};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("KESTRUN_ROOT=" + pc_root.dir());
    return lab->exec(*pc, argv, env, input);
  }
  pid_t spawn_client(Args args, const std::string& out_path) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0", "-I", nas->ip};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->spawn(*pc, argv, {"KESTRUN_ROOT=" + pc_root.dir()}, out_path);
  }

  // The daemon's receiver child, once it runs (-1 when none came within 10 s).
  pid_t receiver() const {
    pid_t child = -1;
    kt::wait_until(
        [&] {
          std::ifstream in("/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon) + "/children");
          return static_cast<bool>(in >> child);
        },
        10000);
    return child;
  }

  // A file on the PC side.
  std::string pc_file(const std::string& name, const std::string& content) {
    pc_root.write("/" + name, content);
    return pc_root.path("/" + name);
  }

  // The PC side of an update of `file` to `dest`.
  kt::RunResult update(const std::string& file, const std::string& dest, Args more = {},
                       const kt::NetLab::Host* from = nullptr) {
    Args args{"-t", nas->ip, "-D", nas->mac, "-f", file, "-d", dest};
    args.insert(args.end(), more.begin(), more.end());
    return peer(from != nullptr ? *from : *pc, args);
  }

  // ACP_FILESEND of `data` to `dest`, sent by hand from `from`.
  kt::RunResult announce(const kt::NetLab::Host& from, const std::string& data, const std::string& dest) {
    lanagent::FirmwareChecksum sum;
    sum.add({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    std::string path(256, '\0');
    path.replace(0, dest.size(), dest);
    const std::string payload =
        le32_hex(kProductId) + le32_hex(static_cast<uint32_t>(data.size())) + le32_hex(sum.value()) + hex_of(path);
    return peer(from, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8B10", "-x", payload, "-e", "0xCB10", "-w", "5000"},
                "send");
  }

  // ACP_FIRMUP2 from `from` with `password` scrambled with that host's own key.
  long long firmup2(const kt::NetLab::Host& from, const std::string& password) {
    const kt::RunResult k = peer(from, {"-t", nas->ip, "-D", nas->mac}, "key");
    const size_t at = k.out.find("key=");
    if (at == std::string::npos) return kNone;
    const std::string key = k.out.substr(at + 4, k.out.find_first_of(" \n", at) - at - 4);
    const kt::RunResult r = peer(from, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8080", "-x",
                                        le32_hex(lanagent::kFirmTypeFile) + le32_hex(kProductId), "-k", key, "-P",
                                        "8:" + password, "-e", "0xC080", "-w", "5000"},
                                 "send");
    return result_in(r.out, "0xc080");
  }

  std::string out() const { return root.exists("/var/log/daemon.out") ? root.read("/var/log/daemon.out") : ""; }
  std::string syslog() const { return root.exists("/var/log/test-syslog") ? root.read("/var/log/test-syslog") : ""; }

  // Every path under /boot, /tmp and /etc/target.
  std::vector<std::string> written() const {
    std::vector<std::string> paths;
    for (const char* top : {"/boot", "/tmp", "/etc/target", "/mnt/small"})
      for (const auto& e : std::filesystem::recursive_directory_iterator(root.path(top)))
        paths.push_back(e.path().string().substr(root.dir().size()));
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  void expect_no_transfer_files() const {
    for (const char* p : {"/boot/fw/file_receive.tmp", "/tmp/firm_size.tmp", "/tmp/firm_type.tmp", "/var/run/fwupdate"})
      EXPECT_FALSE(root.exists(p)) << p;
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  const kt::NetLab::Host* pc2 = nullptr;
  kt::SimRoot root, pc_root;
  std::vector<std::string> mounted;
  pid_t daemon = -1;
};

TEST_F(FileUpdate, TheClientSendsAFileAndBootArchives) {
  // A file whose length is not a whole number of words; the password from
  // standard input.
  const std::string data = random_bytes(3 * 1048576 + 3, 1);
  const std::string typed = std::string(kAdminPassword) + "\n";
  kt::RunResult r =
      client({"-c", "filesend", "-F", pc_file("image.bin", data), "-D", "/boot/fw/image.bin", "-P", "-"}, &typed);
  EXPECT_EQ(r.code, kDone) << r.out << r.err;
  EXPECT_NE(r.out.find("filesend /boot/fw/image.bin: the appliance installed the file (result 0x00000000)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(root.read("/boot/fw/image.bin") == data) << "the file arrived whole";
  expect_no_transfer_files();
  EXPECT_EQ(root.read("/proc/sys/dev/raid/speed_limit_max"), "4000");
  EXPECT_NE(syslog().find("Firmware Update start."), std::string::npos) << syslog();
  EXPECT_NE(out().find("F/W: total=3145731\n"), std::string::npos) << out();
  std::string client_output = r.out + r.err;

  // A plain file outside /boot, over an existing one.
  r = client({"-c", "filesend", "-F", pc_file("conf.txt", "new\n"), "-D", "/etc/target/file", "-P", kAdminPassword});
  EXPECT_EQ(r.code, kDone) << r.out;
  EXPECT_EQ(root.read("/etc/target/file"), "new\n");

  // Boot archives made by the zip tool, sent as firmware: unpacked into /boot
  // with the appliance's archive passwords, or not at all.
  pc_root.write("/src/uImage", "new kernel\n");
  pc_root.write("/src/etc/conf/x", "x\n");
  const struct {
    const char* why;
    const char* zip_password;  // nullptr: an archive without one
    bool passwords_set;
    int status;
    long long result;
  } cases[] = {
      {"an archive with a password the appliance knows", kArchivePassword, true, kDone, kOk},
      {"an archive with a password, none set on the appliance", kArchivePassword, false, kNotInstalled, kFail},
      {"an archive without a password, none set on the appliance", nullptr, false, kDone, kOk},
  };
  for (const auto& c : cases) {
    root.write("/boot/uImage", "old kernel\n");
    root.write("/boot/etc/old", "kept\n");
    root.remove("/boot/etc/conf");
    if (c.passwords_set)
      root.write(lanagent::kArchivePasswordFile,
                 std::string("password1=not-this\npassword2=") + kArchivePassword + "\n", 0600);
    else
      root.remove(lanagent::kArchivePasswordFile);
    pc_root.remove("/image.zip");
    Args zip{"sh", "-c", "cd \"$1\" && zip -q -r ${2:+-P \"$2\"} ../image.zip uImage etc", "sh",
             pc_root.path("/src"), c.zip_password != nullptr ? c.zip_password : ""};
    ASSERT_EQ(kt::run(zip).code, 0) << c.why;
    r = client({"-c", "firmup", "-F", pc_root.path("/image.zip"), "-P", kAdminPassword});
    client_output += r.out + r.err;
    EXPECT_EQ(r.code, c.status) << c.why << "\n" << r.out;
    EXPECT_EQ(final_result(r.out), c.result) << c.why << "\n" << r.out;
    const bool unpacked = c.status == kDone;
    EXPECT_EQ(root.read("/boot/uImage"), unpacked ? "new kernel\n" : "old kernel\n") << c.why;
    EXPECT_EQ(root.exists("/boot/etc/conf/x"), unpacked) << c.why;
    EXPECT_EQ(root.read("/boot/etc/old"), "kept\n") << c.why;
    if (unpacked) {
      EXPECT_FALSE(root.exists("/boot/image.zip")) << "an unpacked archive is removed";
    }
    expect_no_transfer_files();
  }

  // No password in any log, debug output, packet log or the client's output.
  const std::string everything = out() + syslog() + root.read("/var/log/hq_servpkt.txt") + client_output;
  for (const char* secret : {kAdminPassword, kArchivePassword, "not-this"})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(FileUpdate, TheClientSaysWhatWasRefused) {
  const std::string small = pc_file("small.bin", "0123456789");
  const std::string big = pc_file("big.bin", std::string(2 << 20, 'b'));
  symlink(root.path("/etc/target/file").c_str(), root.path("/boot/fw/link").c_str());
  const std::vector<std::string> before = written();
  const struct {
    const char* why;
    Args args;
    int status;
    long long result;
    const char* words;
  } cases[] = {
      {"a wrong password", {"-c", "filesend", "-F", small, "-D", "/etc/target/a", "-P", "wrong"}, kRefusedPassword,
       kPassword, "refused the administrator password"},
      {"a .. component", {"-c", "filesend", "-F", small, "-D", "/boot/../etc/target/file", "-P", kAdminPassword},
       kRefused, kFail, "refused the path or size"},
      {"a symlinked destination", {"-c", "filesend", "-F", small, "-D", "/boot/fw/link", "-P", kAdminPassword},
       kRefused, kFail, "refused the path or size"},
      {"too little space", {"-c", "filesend", "-F", big, "-D", "/mnt/small/big.bin", "-P", kAdminPassword}, kRefused,
       kNoSpace, "has not enough free space for the file"},
      {"another product", {"-c", "firmup", "-F", small, "-U", "1234", "-P", kAdminPassword}, kRefused, kProduct,
       "refused the product ID"},
      {"no path", {"-c", "filesend", "-F", small, "-P", kAdminPassword}, kLocal, kNone, "set '-D"},
      {"a relative path", {"-c", "filesend", "-F", small, "-D", "etc/a", "-P", kAdminPassword}, kLocal, kNone,
       "must be absolute"},
      {"no such local file", {"-c", "firmup", "-F", pc_root.path("/none"), "-P", kAdminPassword}, kLocal, kNone,
       "No such file"},
  };
  for (const auto& c : cases) {
    kt::RunResult r = client(c.args);
    EXPECT_EQ(r.code, c.status) << c.why << "\n" << r.out << r.err;
    EXPECT_EQ(final_result(r.out), c.result) << c.why << "\n" << r.out;
    EXPECT_NE(r.out.find(c.words), std::string::npos) << c.why << "\n" << r.out;
    EXPECT_EQ(written(), before) << c.why;
  }
  EXPECT_EQ(root.read("/etc/target/file"), "original\n");
}

TEST_F(FileUpdate, AKilledClientLeavesNothingBehind) {
  // Larger than what the sockets between the two hold, so that with the
  // receiver held still the client is caught in the middle of its send.
  const std::string file = pc_file("image.bin", random_bytes(48 << 20, 3));
  for (const int sig : {SIGKILL, SIGTERM}) {
    const std::string log = pc_root.path("/client-" + std::to_string(sig) + ".out");
    const pid_t c = spawn_client({"-c", "filesend", "-F", file, "-D", "/boot/fw/image.bin", "-P", kAdminPassword}, log);
    const pid_t child = receiver();
    ASSERT_GT(child, 0) << kt::read_text(log);
    struct stat st {};
    ASSERT_TRUE(kt::wait_until(
        [&] { return stat(root.path("/boot/fw/file_receive.tmp").c_str(), &st) == 0 && st.st_size > 0; }));
    kill(child, SIGSTOP);
    kill(c, sig);
    int status = 0;
    ASSERT_TRUE(kt::wait_until([&] { return waitpid(c, &status, WNOHANG) == c; }, 20000));
    kill(child, SIGCONT);
    if (sig == SIGTERM) {
      // The client tells the appliance that the transfer failed.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCutShort) << status << kt::read_text(log);
      EXPECT_NE(kt::read_text(log).find("broke off after"), std::string::npos) << kt::read_text(log);
      EXPECT_NE(kt::read_text(log).find("stopped by signal 15"), std::string::npos) << kt::read_text(log);
    }
    ASSERT_TRUE(kt::wait_until([&] { return kill(child, 0) != 0 || waitpid(child, nullptr, WNOHANG) == child; }));
    ASSERT_TRUE(kt::wait_until([&] { return !root.exists("/boot/fw/file_receive.tmp"); }, 25000)) << sig;
    EXPECT_FALSE(root.exists("/boot/fw/image.bin")) << sig;
    expect_no_transfer_files();
  }
}

TEST_F(FileUpdate, TheClientGivesUpOnAnApplianceThatStopsAnswering) {
  const std::string file = pc_file("image.bin", random_bytes(1 << 20, 4));
  Args send{"-c", "filesend", "-F", file, "-D", "/boot/fw/image.bin", "-P", kAdminPassword};
  // Silent from the start: on the test clock the wait for its discover reply
  // passes at once.
  kill(daemon, SIGSTOP);
  pc_root.write("/clock", "1000000\n");
  const auto t0 = std::chrono::steady_clock::now();
  kt::RunResult r = client(send, nullptr, {"KESTRUN_CLOCK_FILE=" + pc_root.path("/clock")});
  EXPECT_EQ(r.code, kNoAnswer) << r.out;
  EXPECT_NE(r.out.find("no answer from the appliance to the discover"), std::string::npos) << r.out;
  kill(daemon, SIGCONT);

  // Silent from the announcement on: the receiver runs, the daemon does not
  // answer. The client gives up after its own waits, on the real clock.
  const std::string log = pc_root.path("/client.out");
  const pid_t c = spawn_client(send, log);
  ASSERT_GT(receiver(), 0);
  kill(daemon, SIGSTOP);
  int status = 0;
  const bool ended = kt::wait_until([&] { return waitpid(c, &status, WNOHANG) == c; }, 60000);
  kill(daemon, SIGCONT);
  ASSERT_TRUE(ended) << "the client hangs\n" << kt::read_text(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kNoAnswer) << status << kt::read_text(log);
  EXPECT_NE(kt::read_text(log).find("no answer from the appliance to the "), std::string::npos) << kt::read_text(log);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST_F(FileUpdate, TheProgressBarShowsOnATerminalOnly) {
  const std::string file = pc_file("image.bin", random_bytes(8 << 20, 5));
  kt::Pty tty;
  // Standard error on the terminal.
  kt::RunResult r = lab->exec(*pc, {"sh", "-c", "exec \"$@\" 2>\"$0\"", tty.slave_path(), kt::bin("lanagent_client"),
                                    "-i", "eth0", "-I", nas->ip, "-c", "filesend", "-F", file, "-D",
                                    "/boot/fw/image.bin", "-P", kAdminPassword},
                              {"KESTRUN_ROOT=" + pc_root.dir()});
  EXPECT_EQ(r.code, kDone) << r.out;
  const std::string bar = tty.read_master(1 << 16, 1000);
  EXPECT_NE(bar.find("\r["), std::string::npos) << bar;
  // Its last drawing is the whole file, and the line ends.
  const size_t last = bar.rfind("\r[");
  ASSERT_NE(last, std::string::npos) << bar;
  EXPECT_NE(bar.find("] 100%  8.0 MiB of 8.0 MiB", last), std::string::npos) << bar;
  EXPECT_NE(bar.find(" 0:00 left ", last), std::string::npos) << bar;
  EXPECT_EQ(bar.back(), '\n') << bar;

  // -q on the terminal, and standard error not a terminal: no bar.
  r = lab->exec(*pc, {"sh", "-c", "exec \"$@\" 2>\"$0\"", tty.slave_path(), kt::bin("lanagent_client"), "-i", "eth0",
                      "-I", nas->ip, "-c", "filesend", "-q", "-F", file, "-D", "/boot/fw/image.bin", "-P",
                      kAdminPassword},
                {"KESTRUN_ROOT=" + pc_root.dir()});
  EXPECT_EQ(r.code, kDone) << r.out;
  EXPECT_EQ(tty.read_master(1 << 16, 200), "");
  r = client({"-c", "filesend", "-F", file, "-D", "/boot/fw/image.bin", "-P", kAdminPassword});
  EXPECT_EQ(r.code, kDone) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
}

TEST_F(FileUpdate, RefusedBeforeAnythingIsWritten) {
  const std::string small = pc_file("small.bin", "0123456789");
  const struct {
    const char* why;
    const kt::NetLab::Host* from;
    std::string dest;
    Args more;
    long long firmup2, filesend;
  } cases[] = {
      // pc2 never passed the password check.
      {"no password check", pc2, "/boot/fw/a.bin", {}, kNone, kPassword},
      {"a wrong password", pc2, "/boot/fw/a.bin", {"-A", "wrong"}, kPassword, kNone},
      {"a .. component", pc, "/boot/../etc/target/file", {"-A", kAdminPassword}, kOk, kFail},
      {"a symlinked destination", pc, "/boot/fw/link", {"-A", kAdminPassword}, kOk, kFail},
      {"a relative path", pc, "boot/fw/a.bin", {"-A", kAdminPassword}, kOk, kFail},
      {"a missing folder", pc, "/boot/none/a.bin", {"-A", kAdminPassword}, kOk, kFail},
      {"another product", pc, "/boot/fw/a.bin", {"-A", kAdminPassword, "-I", "0x1234"}, kProduct, kNone},
      // The password check above still counts for the file send.
      {"another product, file send", pc, "/boot/fw/a.bin", {"-I", "0x1234"}, kNone, kProduct},
      {"too little space", pc, "/mnt/small/a.bin", {"-Z", "2097152"}, kNone, kNoSpace},
  };
  symlink(root.path("/etc/target/file").c_str(), root.path("/boot/fw/link").c_str());
  const std::vector<std::string> with_link = written();
  for (const auto& c : cases) {
    kt::RunResult r = update(small, c.dest, c.more, c.from);
    EXPECT_NE(r.code, 0) << c.why;
    EXPECT_EQ(step(r.out, "firmup2"), c.firmup2) << c.why << "\n" << r.out;
    EXPECT_EQ(step(r.out, "filesend"), c.filesend) << c.why << "\n" << r.out;
    EXPECT_EQ(r.out.find("sent="), std::string::npos) << c.why;
    EXPECT_EQ(written(), with_link) << c.why;
  }
  EXPECT_EQ(root.read("/etc/target/file"), "original\n");
}

TEST_F(FileUpdate, TransfersThatFailLeaveNothingBehind) {
  const std::string data = random_bytes(100000, 2);
  const std::string file = pc_file("image.bin", data);
  const struct {
    const char* why;
    Args more;
  } cases[] = {
      {"a wrong checksum", {"-X", "0x12345678"}},
      {"a transfer cut short", {"-B", "1000"}},
      {"the client's failure verdict", {"-r", "1"}},
  };
  for (const auto& c : cases) {
    Args more{"-A", kAdminPassword};
    more.insert(more.end(), c.more.begin(), c.more.end());
    kt::RunResult r = update(file, "/boot/fw/image.bin", more);
    EXPECT_EQ(step(r.out, "filesend"), kOk) << c.why << "\n" << r.out;
    EXPECT_EQ(step(r.out, "end"), kFail) << c.why << "\n" << r.out;
    EXPECT_EQ(step(r.out, "finish"), kNone) << c.why;
    EXPECT_FALSE(root.exists("/boot/fw/image.bin")) << c.why;
    expect_no_transfer_files();
  }

  // Only the requester's connection is taken: another host that connects first
  // is turned away, and the requester's file still arrives.
  kt::RunResult r = announce(*pc, data, "/boot/fw/image.bin");
  ASSERT_EQ(result_in(r.out, "0xcb10"), kOk) << r.out;
  const std::string intruder = pc_file("evil.bin", std::string(data.size(), 'E'));
  peer(*pc2, {"-t", nas->ip, "-p", "22936", "-f", intruder}, "stream");
  // Nor can another host end the transfer, even under the requester's MAC address.
  for (const char* verdict : {"0", "1"}) {
    r = peer(*pc2, {"-t", nas->ip, "-D", nas->mac, "-C", pc->mac, "-c", "0x8B20", "-r", verdict, "-e", "0xCB20", "-w", "5000"},
             "send");
    EXPECT_EQ(result_in(r.out, "0xcb20"), kPassword) << r.out;
  }
  r = peer(*pc, {"-t", nas->ip, "-p", "22936", "-f", file}, "stream");
  EXPECT_NE(r.out.find("bytes=100000"), std::string::npos) << r.out;
  r = peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8B20", "-e", "0xCB21", "-w", "20000"}, "send");
  EXPECT_EQ(result_in(r.out, "0xcb20"), kOk) << r.out;
  EXPECT_EQ(result_in(r.out, "0xcb21"), kOk) << r.out;
  EXPECT_TRUE(root.read("/boot/fw/image.bin") == data);
  EXPECT_NE(syslog().find("firmdata connection from 192.168.50.11 refused"), std::string::npos) << syslog();
}

TEST_F(FileUpdate, WrongPasswordsFromAnotherHostChangeNothing) {
  // pc announces a file; while it is on its way, pc2 sends ACP_FIRMUP2 requests
  // with a wrong password. They are refused, and pc's update goes on unharmed.
  const std::string data = random_bytes(200000, 3);
  const std::string file = pc_file("image.bin", data);
  ASSERT_EQ(firmup2(*pc, kAdminPassword), kOk);
  kt::RunResult r = announce(*pc, data, "/boot/fw/image.bin");
  ASSERT_EQ(result_in(r.out, "0xcb10"), kOk) << r.out;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(firmup2(*pc2, "not-the-password"), kPassword);
  r = peer(*pc, {"-t", nas->ip, "-p", "22936", "-f", file}, "stream");
  EXPECT_NE(r.out.find("bytes=200000"), std::string::npos) << r.out;
  EXPECT_EQ(firmup2(*pc2, "still-not-it"), kPassword);
  r = peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8B20", "-e", "0xCB21", "-w", "20000"}, "send");
  EXPECT_EQ(result_in(r.out, "0xcb20"), kOk) << r.out;
  EXPECT_EQ(result_in(r.out, "0xcb21"), kOk) << r.out;
  EXPECT_TRUE(root.exists("/boot/fw/image.bin") && root.read("/boot/fw/image.bin") == data);
  expect_no_transfer_files();
}

TEST_F(FileUpdate, LinksPlantedAtTheHandOverNamesAreReplaced) {
  // A hard link or a symlink at a hand-over file's name in /tmp must never let
  // the receiver write into what it points at: the files are made afresh.
  const std::string data = random_bytes(5000, 4);
  const std::string file = pc_file("image.bin", data);
  for (bool hard : {true, false}) {
    for (const char* name : {"/tmp/firm_size.tmp", "/tmp/firm_type.tmp"}) {
      const std::string at = root.path(name), target = root.path("/etc/target/file");
      ASSERT_EQ(hard ? link(target.c_str(), at.c_str()) : symlink(target.c_str(), at.c_str()), 0) << name;
    }
    kt::RunResult r = update(file, "/boot/fw/image.bin", {"-A", kAdminPassword});
    EXPECT_EQ(step(r.out, "finish"), kOk) << (hard ? "hard links\n" : "symlinks\n") << r.out;
    EXPECT_EQ(root.read("/etc/target/file"), "original\n") << (hard ? "hard links" : "symlinks");
    EXPECT_TRUE(root.exists("/boot/fw/image.bin") && root.read("/boot/fw/image.bin") == data);
    expect_no_transfer_files();
    root.remove("/boot/fw/image.bin");
  }
}

TEST_F(FileUpdate, TheBootPartition) {
  const std::string file = pc_file("a.bin", "data");
  // The client's firmware update: its final result is the password check's
  // when that fails.
  auto firmup2 = [&] {
    return final_result(client({"-c", "firmup", "-F", file, "-D", "/boot/fw/a.bin", "-P", kAdminPassword}).out);
  };
  // Mounted, but a 128 MB file system.
  mount_tmpfs("/boot", "128m");
  EXPECT_EQ(firmup2(), kNoSpace);
  umount2(mounted.back().c_str(), MNT_DETACH);
  mounted.pop_back();
  EXPECT_EQ(firmup2(), kOk);
  EXPECT_TRUE(root.fake("mount").calls().empty());

  // Not mounted: the system array is assembled and the boot device mounted.
  root.write("/proc/mounts", "rootfs / rootfs rw 0 0\n");
  EXPECT_EQ(firmup2(), kOk);
  auto mounts = root.fake("mount").calls();
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].args, (Args{"/dev/md0", "/boot"}));
  EXPECT_EQ(root.fake("exec_libkestrun").calls().at(0).args, Args{"startSysMd"});
  root.fake("mount").status(32);
  EXPECT_EQ(firmup2(), kNoSpace);
  // A device name that is not one is never handed to mount.
  root.write("/etc/nas_feature", "SUPPORT_RAID=off\nDEV_BOOT=md0;reboot\n");
  EXPECT_EQ(firmup2(), kNoSpace);
  EXPECT_EQ(root.fake("mount").calls().size(), 2u);
}

TEST_F(FileUpdate, TermDuringTheUpdateIsIgnoredUntilItEnds) {
  // A large archive, so that the update takes a while.
  pc_root.write("/src/big.img", std::string(96 << 20, '\0'));
  ASSERT_EQ(kt::run({"sh", "-c", "cd \"$1\" && zip -q -P \"$2\" ../big.zip big.img", "sh", pc_root.path("/src"),
                     kArchivePassword}).code,
            0);
  // Catch the daemon inside the update: stopped while its marker file exists.
  // Should the update slip by between a look and the stop, it is sent again.
  bool caught = false;
  pid_t sender = -1;
  for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
    if (sender > 0) waitpid(sender, nullptr, 0);
    sender = spawn_client({"-c", "firmup", "-F", pc_root.path("/big.zip"), "-P", kAdminPassword},
                          pc_root.path("/sender.out"));
    while (!caught && waitpid(sender, nullptr, WNOHANG) == 0) {
      if (!root.exists(lanagent::kFwUpdateMarker)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      kill(daemon, SIGSTOP);
      ASSERT_TRUE(kt::wait_until([&] {
        const std::string stat = kt::read_text("/proc/" + std::to_string(daemon) + "/stat");
        return stat.find(") T ") != std::string::npos || stat.find(") t ") != std::string::npos;
      }));
      caught = root.exists(lanagent::kFwUpdateMarker);
      if (caught) kill(daemon, SIGTERM);
      kill(daemon, SIGCONT);
      if (!caught) break;
    }
  }
  ASSERT_TRUE(caught) << "the update never ran\n" << pc_root.read("/sender.out");
  int status = 0;
  waitpid(sender, &status, 0);
  const std::string sent = pc_root.read("/sender.out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDone) << status;
  EXPECT_NE(sent.find("firmup /boot/big.zip: the appliance installed the file (result 0x00000000)"),
            std::string::npos)
      << sent;
  EXPECT_NE(out().find("now F/W updating."), std::string::npos) << out();
  EXPECT_EQ(root.read("/boot/big.img").size(), size_t{96} << 20);
  // Still serving; a TERM now ends it.
  EXPECT_EQ(peer(*pc, {"-t", nas->ip, "-D", nas->mac, "-c", "0x8040", "-e", "0xC040"}, "send").code, 0);
  kill(daemon, SIGTERM);
  ASSERT_TRUE(kt::wait_until([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
