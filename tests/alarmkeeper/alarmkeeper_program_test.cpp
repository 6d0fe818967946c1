// alarmkeeper as a daemon: events written into its FIFO, the status files it keeps,
// the panelctl command lines it runs (a recording fake, and once the real panelctl
// on a simulated board), its start guard and its way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr long long kStart = 1767322800;  // 2026/01/02 03:00:00 UTC
// Every event runs panelctl a dozen times or more; under the sanitizers on a busy
// machine that takes a while. The waits end as soon as the event is handled.
constexpr int kPatience = 90000;

std::string utc(long long epoch) {
  time_t t = static_cast<time_t>(epoch);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class Alarmkeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    root.write("/.clock", std::to_string(kStart) + "\n");
    env = {"KESTRUN_LOG_FILE=" + root.path("/.syslog"), "KESTRUN_CLOCK_FILE=" + root.path("/.clock"), "TZ=UTC"};
  }
  void TearDown() override {
    if (daemon > 0) kt::finish(daemon, SIGKILL);
    if (pid_t pid = pid_in_file(); pid > 0) kill(pid, SIGKILL);
  }
  kt::FakeTool& fake_panel() { return root.fake("/usr/local/sbin/panelctl"); }
  void start(std::vector<std::string> args = {"-f"}) {
    args.insert(args.begin(), kt::bin("alarmkeeper"));
    daemon = root.spawn(args, env, root.path("/.out"));
    ASSERT_TRUE(kt::wait_until([&] { return out().find("waiting for cmd") != std::string::npos; }, kPatience))
        << out();
  }
  kt::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kt::bin("alarmkeeper"));
    return root.run(args, nullptr, env);
  }
  // Writes as one writer does: opens (when the daemon reads), writes, closes.
  void send(const std::string& bytes) {
    int fd = -1;
    ASSERT_TRUE(kt::wait_until([&] {
      fd = open(root.path("/tmp/alarmkeeper_fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    })) << "nobody reads the FIFO";
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // Waits until `lines` event lines in all have been handled.
  void handled(size_t lines) {
    ASSERT_TRUE(kt::wait_until([&] {
      const std::string l = log();
      const size_t last = l.rfind("pChar = ");
      return count(l, "pChar = ") >= lines && last != std::string::npos &&
             (l.find("got ", last) != std::string::npos || l.find("is sleeping", last) != std::string::npos);
    }, kPatience)) << log();
  }
  std::string file(const char* abs) { return root.exists(abs) ? root.read(abs) : "<none>"; }
  std::string log() { return file("/.syslog"); }
  std::string out() { return file("/.out"); }
  pid_t pid_in_file() { return root.exists("/var/run/alarmkeeper.pid") ? std::atoi(file("/var/run/alarmkeeper.pid").c_str()) : 0; }
  long long clock() { return std::atoll(file("/.clock").c_str()); }

  kt::SimRoot root;
  std::vector<std::string> env;
  pid_t daemon = -1;
};

std::vector<std::vector<std::string>> args_of(const std::vector<kt::Call>& calls, size_t from = 0) {
  std::vector<std::vector<std::string>> out;
  for (size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].args);
  return out;
}

TEST_F(Alarmkeeper, ListsItsCodesAndRefusesOtherOptions) {
  kt::RunResult l = run({"-l"});
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.out.rfind("Supported error codes are below\n\tE10:ups_error\n", 0), 0u) << l.out;
  EXPECT_EQ(count(l.out, "\n"), 100u);
  kt::RunResult bad = run({"-x"});
  EXPECT_EQ(bad.code, 255);
  EXPECT_EQ(bad.out, "Not support argument\n");
  EXPECT_FALSE(root.exists("/tmp/alarmkeeper_fifo"));
}

TEST_F(Alarmkeeper, DaemonDrivenThroughItsFifo) {
  fake_panel();
  // Planted links at the status files' names are replaced, never written through.
  root.write("/etc/victim", "precious\n");
  ASSERT_EQ(symlink(root.path("/etc/victim").c_str(), root.path("/tmp/error_status").c_str()), 0);
  start();
  EXPECT_EQ(out().rfind("alarmkeeper ver.1.01(BuildDate Oct 28 2013 16:04:58 compiled for KESTRUN NAS Series) "
                        "Started\nFIFO Created\nalarmkeeper>waiting for cmd... \n",
                        0),
            0u)
      << out();
  struct stat st {};
  ASSERT_EQ(lstat(root.path("/tmp/alarmkeeper_fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file("/etc/victim"), "precious\n");
  ASSERT_EQ(lstat(root.path("/tmp/error_status").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(file("/var/run/alarmkeeper.pid"), std::to_string(daemon));

  // One event, and the command lines it ran.
  send("disk1_error on diag_blink buzzer_on\n");
  handled(1);
  const std::string t0 = utc(kStart);
  EXPECT_EQ(file("/tmp/error_status"), "disk1_error\t" + t0 + "\n");
  EXPECT_EQ(file("/tmp/info_status"), "");
  EXPECT_EQ(file("/tmp/lcd_status"), "buffer0=disk1_error\t" + t0 + "\nbuffer1=\t\nbuffer2=\t\n");
  using W = std::vector<std::string>;
  EXPECT_EQ(args_of(fake_panel().calls()),
            (std::vector<W>{{"-a", "lcd_set_dispitem"},
                            {"-a", "led_set_brink", "diag"},
                            {"-a", "bz_on", "on3off3"},
                            {"-a", "bz_on", "stop"},
                            {"-a", "led_set_code_error", "15"},
                            {"-a", "led_set_code_information", "clear"},
                            {"-a", "led_set_cpu_mcon", "diag"},
                            {"-a", "led_set_on_off", "diag"},
                            {"-a", "lcd_set_buffer0", "HD1 Error    E15Many Bad Blocks"},
                            {"-a", "lcd_set_dispitem", "buffer0"},
                            {"-a", "lcd_disp_buffer0"},
                            {"-a", "led_set_on_off"}}));
  EXPECT_EQ(clock(), kStart + 3);  // the buzzer's three seconds
  EXPECT_NE(log().find("read:[disk1_error on diag_blink buzzer_on\n] len=36"), std::string::npos) << log();

  // A burst far longer than one read: every event arrives.
  std::string burst;
  const char* infos[] = {"disk1_format_info",   "disk2_format_info",   "disk1_check_info",  "disk2_check_info",
                         "disk1_zerofill_info", "disk2_zerofill_info", "array1_check_info", "usbdisk1_check_info"};
  for (const char* code : infos) burst += std::string(code) + " on\n";
  ASSERT_GT(burst.size(), 150u);  // more than one read
  send(burst);
  handled(1 + 8);
  const std::string statuses = file("/tmp/info_status");
  for (const char* code : infos) EXPECT_NE(statuses.find(std::string(code) + "\t"), std::string::npos) << code;
  EXPECT_EQ(count(statuses, "\n"), 8u);

  // A line cut between two writers is kept whole.
  send("fan_er");
  send("ror on\n");
  handled(10);
  EXPECT_NE(file("/tmp/error_status").find("fan_error\t"), std::string::npos);

  // The administration daemon hears every code event while it listens; without a
  // reader the message is skipped and the event still handled.
  ASSERT_EQ(mkfifo(root.path("/tmp/admind_fifo").c_str(), 0600), 0);
  int admin = open(root.path("/tmp/admind_fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(admin, 0);
  send("ups_error on\nakeep_cmd_iqc\nsil1_error off\n");
  handled(13);
  char msg[64] = {};
  EXPECT_EQ(read(admin, msg, sizeof msg), 24);
  EXPECT_EQ(std::string(msg), "E10     ON  E17 1   OFF ");
  close(admin);
  EXPECT_EQ(file("/tmp/info_status"), "");
  send("cooling_error on\n");
  handled(14);
  EXPECT_NE(file("/tmp/error_status").find("cooling_error\t"), std::string::npos);

  // Sleeping drops code events until woken; the result is logged.
  send("akeep_cmd_sleep\nrtc_error on\n");
  handled(16);
  EXPECT_EQ(file("/tmp/error_status").find("rtc_error"), std::string::npos);
  EXPECT_NE(out().find("alarmkeeper is sleeping\n"), std::string::npos);
  send("akeep_cmd_wakeup\nakeep_cmd_eqc\n");
  handled(18);
  EXPECT_EQ(file("/tmp/error_status"), "");

  // A writer that sends nothing.
  int quiet = open(root.path("/tmp/alarmkeeper_fifo").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(quiet, 0);
  close(quiet);
  EXPECT_TRUE(kt::wait_until([&] { return log().find("Not to count of fifo") != std::string::npos; }));

  // TERM: the pid file and the FIFO go.
  int status = kt::finish(daemon);
  daemon = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(root.exists("/var/run/alarmkeeper.pid"));
  EXPECT_FALSE(root.exists("/tmp/alarmkeeper_fifo"));
  EXPECT_NE(log().find("exit.: sig=15"), std::string::npos);
}

TEST_F(Alarmkeeper, RestartRestoresTheCodesOfTheStatusFiles) {
  fake_panel();
  root.write("/tmp/error_status", "fan_error\t2020/01/01 00:00:00\nbogus_error\tx\n");
  root.write("/tmp/info_status", "too_hot_info\t2020/01/01 00:00:00\n");
  start();
  EXPECT_EQ(file("/tmp/error_status"), "fan_error\t" + utc(kStart) + "\n");
  EXPECT_EQ(file("/tmp/info_status"), "too_hot_info\t" + utc(kStart) + "\n");
  kt::finish(daemon);
  daemon = -1;

  // -r: the files are not read back; the first event rewrites them from empty lists.
  start({"-f", "-r"});
  EXPECT_EQ(file("/tmp/error_status"), "fan_error\t" + utc(kStart) + "\n");
  send("usb_error on\n");
  handled(1);
  EXPECT_EQ(file("/tmp/error_status"), "usb_error\t" + utc(kStart) + "\n");
  EXPECT_EQ(file("/tmp/info_status"), "");
}

TEST_F(Alarmkeeper, FifoNameMustHoldOurFifo) {
  // Something else at the name is refused and left alone.
  root.write("/tmp/alarmkeeper_fifo", "not a fifo\n");
  kt::RunResult r = run({"-f"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("alarmkeeper : /tmp/alarmkeeper_fifo exists and is not a FIFO\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("alarmkeeper : ** FIFO create failed.\n"), std::string::npos) << r.out;
  EXPECT_EQ(file("/tmp/alarmkeeper_fifo"), "not a fifo\n");
  EXPECT_FALSE(root.exists("/var/run/alarmkeeper.pid"));

  // A FIFO left behind (by anyone) is replaced by a fresh one of ours.
  root.remove("/tmp/alarmkeeper_fifo");
  ASSERT_EQ(mkfifo(root.path("/tmp/alarmkeeper_fifo").c_str(), 0666), 0);
  chmod(root.path("/tmp/alarmkeeper_fifo").c_str(), 0666);
  fake_panel();
  start();
  struct stat st {};
  ASSERT_EQ(stat(root.path("/tmp/alarmkeeper_fifo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Alarmkeeper, BackgroundDaemonRefusesASecondStart) {
  fake_panel();
  kt::RunResult first = run({});
  EXPECT_EQ(first.code, 0) << first.out;
  ASSERT_TRUE(kt::wait_until([&] { return pid_in_file() > 0 && root.exists("/tmp/alarmkeeper_fifo"); }));
  const pid_t pid = pid_in_file();
  EXPECT_NE(log().find("alarmkeeper-ver.1.01 started"), std::string::npos) << log();

  kt::RunResult second = run({});
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.out.find("pid(" + std::to_string(pid) + ") is exist\nalarmkeeper already running\n"),
            std::string::npos)
      << second.out;

  send("fan_error on\n");
  handled(1);
  EXPECT_NE(file("/tmp/error_status").find("fan_error"), std::string::npos);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(kt::wait_until([&] { return !root.exists("/var/run/alarmkeeper.pid"); }));
  EXPECT_FALSE(root.exists("/tmp/alarmkeeper_fifo"));
  // A pid file naming a dead process does not stop the next start.
  root.write("/var/run/alarmkeeper.pid", "999999");
  start();
  EXPECT_NE(out().find("pid(999999) is not exist\n"), std::string::npos) << out();
}

TEST_F(Alarmkeeper, EndToEndWithTheRealPanelctlOnASimulatedBoard) {
  root.board("dual");
  root.mkdir("/usr/local/sbin");
  ASSERT_EQ(symlink(kt::bin("panelctl").c_str(), root.path("/usr/local/sbin/panelctl").c_str()), 0);
  start();
  const std::string led = "/proc/kestrun/gpio/led/";

  send("disk1_error on diag_blink\n");
  handled(1);
  EXPECT_EQ(file((led + "alarm").c_str()), "15");
  EXPECT_EQ(file((led + "power").c_str()), "off");
  EXPECT_EQ(file((led + "info").c_str()), "off");
  EXPECT_EQ(file((led + "alarm_blink").c_str()), "off\n");  // the alarm LED is the code display's
  EXPECT_EQ(file("/tmp/lcd_status"), "buffer0=disk1_error\t" + utc(kStart) + "\nbuffer1=\t\nbuffer2=\t\n");
  // The LCD commands have no operation on this board: each is tried four times a
  // second apart (on the test's clock).
  EXPECT_EQ(clock(), kStart + 3 * 3);

  send("too_hot_info on\n");
  handled(2);
  EXPECT_EQ(file((led + "info").c_str()), "on");

  send("disk1_error off\ntoo_hot_info off\n");
  handled(4);
  EXPECT_EQ(file((led + "alarm").c_str()), "0");
  EXPECT_EQ(file((led + "power").c_str()), "on");
  EXPECT_EQ(file((led + "info").c_str()), "off");
  EXPECT_EQ(file((led + "eth").c_str()), "off");
  EXPECT_EQ(file("/tmp/error_status"), "");
  EXPECT_EQ(file("/tmp/lcd_status"), "buffer0=\t\nbuffer1=\t\nbuffer2=\t\n");
  EXPECT_FALSE(root.exists("/var/run/panelctl.pid"));
}

}  // namespace
