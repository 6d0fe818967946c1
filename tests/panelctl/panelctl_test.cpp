// The front-panel tool in-process: the command table, the command line, every
// command's effect on the board driver's files and its printed answer, and the
// serial base layer on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "controller.h"
#include "gpio.h"
#include "harness.h"
#include "panelctl.h"

namespace {

using panelctl::Controller;

// ---- command table and command line ---------------------------------------------

TEST(CommandTable, FirstRowOfTheExactNameDecides) {
  struct Case {
    const char* name;
    int code;  // -1: not in the table
  } cases[] = {
      {"nop", 0xFF},           {"boot_end", 0x03},         {"shutdown_ups_recover", 0x28},
      {"lcd_disp_buffer2", 0x27}, {"lcd_disp_buffer3", 0x2B}, {"led_set_bright", 0x3A},
      {"lcd_set_bright", 0x3A},   {"usb_set_power", 0x3E},    {"bz_imhere", 0x53},
      {"lcd_set_buffer7", 0xA7},  {"lcd_set_raidmode32", 0x94}, {"boot_end ", -1},
      {"BOOT_END", -1},           {"lcd_set_buffer8", -1},    {"", -1},
  };
  for (const Case& c : cases) {
    const panelctl::CommandRow* row = panelctl::find_command(c.name);
    if (c.code < 0) {
      EXPECT_EQ(row, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->code, c.code) << c.name;
  }
  // Names are unique, so "first match" never hides a row.
  for (size_t i = 0; i < panelctl::kCommandCount; ++i)
    EXPECT_EQ(panelctl::find_command(panelctl::kCommands[i].name), &panelctl::kCommands[i]);
}

panelctl::Options parse(std::vector<std::string> words) {
  static std::vector<std::string> keep;
  keep = std::move(words);
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& w : keep) argv.push_back(w.data());
  argv.push_back(nullptr);
  return panelctl::parse_options(static_cast<int>(keep.size()), argv.data());
}

std::vector<std::string> command_of(const panelctl::Options& o) { return {o.command.begin(), o.command.end()}; }

TEST(CommandLine, EverythingAfterDashAIsTheCommand) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> command;
    int index;
    bool watch;
    int debug;
  } cases[] = {
      {{"panelctl", "-a", "lcd_set_buffer0", "-p"}, {"lcd_set_buffer0", "-p"}, 2, false, -1},
      {{"panelctl", "-a", "fan_set_speed", "-d", "7"}, {"fan_set_speed", "-d", "7"}, 2, false, -1},
      {{"panelctl", "-d", "3", "-a", "boot_end"}, {"boot_end"}, 4, false, 3},
      {{"panelctl", "-aboot_end", "x"}, {"boot_end", "x"}, 1, false, -1},
      {{"panelctl", "-t", "9", "-l", "-a", "nop"}, {"nop"}, 5, false, -1},
      {{"panelctl", "-p", "-f"}, {}, -1, true, -1},
  };
  for (const Case& c : cases) {
    panelctl::Options o = parse(c.argv);
    EXPECT_FALSE(o.bad_option) << c.argv[1];
    EXPECT_EQ(command_of(o), c.command) << c.argv[1];
    EXPECT_EQ(o.command_index, c.index) << c.argv[1];
    EXPECT_EQ(o.watch, c.watch) << c.argv[1];
    EXPECT_EQ(o.debug, c.debug) << c.argv[1];
  }
  EXPECT_TRUE(parse({"panelctl", "-z"}).bad_option);
  EXPECT_TRUE(parse({"panelctl", "-a"}).bad_option);
  panelctl::Options dev = parse({"panelctl", "-i", std::string(300, 'x'), "-a", "nop"});
  EXPECT_EQ(dev.device.size(), 255u);
  EXPECT_TRUE(dev.device_given);
}

// ---- the commands on a simulated board ------------------------------------------

// Runs one command in-process against a fresh board; the answer is what it printed.
struct Outcome {
  int result;
  std::string out;
};

class Board : public ::testing::Test {
 protected:
  // On a fresh board of the model.
  Outcome run(const std::string& model, std::vector<std::string> words, int debug = 0) {
    root.board(model);
    return call(std::move(words), debug);
  }
  // On the board as it stands.
  Outcome call(std::vector<std::string> words, int debug = 0) {
    auto guard = root.use();
    char* buf = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&buf, &size);
    Controller c;
    c.out = mem;
    panelctl::Options opt;
    opt.debug = debug;
    panelctl::build_controller(&c, panelctl::Config{}, opt, panelctl::gpio::count_usb_rails());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Outcome o;
    o.result = c.ops.argCmd(&c, static_cast<int>(words.size()), argv.data());
    c.ops.destructor(&c);
    std::fclose(mem);
    o.out.assign(buf, size);
    std::free(buf);
    last_error = c.error;
    return o;
  }
  std::string file(const std::string& abs) { return root.exists(abs) ? root.read(abs) : "<none>"; }

  kt::SimRoot root;
  std::string last_error;
};

const std::string kLed = "/proc/kestrun/gpio/led/";
const std::string kRails = "/proc/kestrun/gpio/power_control/";

struct CommandCase {
  const char* model;
  std::vector<std::string> words;
  int result;
  std::string out;
  std::map<std::string, std::string> files;  // after the command
};

TEST_F(Board, CommandsWriteTheControlFilesAndPrintTheirAnswers) {
  const std::string leds_dual =
      "#[panelctl.led_set_on_off]\nled_power=on\nled_info=off\nled_diag=off\nled_link=on\nled_func=off\n"
      "led_access1=not_support\nled_access2=not_support\nled_access3=not_support\nled_access4=not_support\n"
      "led_status1=not_support\nled_status2=not_support\nled_status3=not_support\nled_status4=not_support\n";
  std::string leds_single = leds_dual;
  leds_single.replace(leds_single.find("led_func=off"), 12, "led_func=not_support");
  std::string blinks = "#[panelctl.led_set_brink]\nled_power=off\nled_info=off\nled_diag=off\nled_link=not_support\n"
                       "led_func=off\n";
  std::string cpus = "#[panelctl.led_set_cpu_mcon]\n";
  for (const char* key : {"power", "info", "diag", "link", "func", "access1", "access2", "access3", "access4",
                          "status1", "status2", "status3", "status4"}) {
    cpus += std::string("led_") + key + "=cpu\n";
    if (std::string_view(key).find("access") == 0 || std::string_view(key).find("status") == 0)
      blinks += std::string("led_") + key + "=not_support\n";
  }

  const CommandCase cases[] = {
      // Power states.
      {"dual", {"boot_end"}, 0, "",
       {{kLed + "power", "on"}, {kLed + "power_blink", "off"}, {"/proc/kestrun/cpu_status", "normal_state"},
        {"/proc/kestrun/gpio/switch/sw_control", "on"}}},
      {"dual", {"boot_end", "ignored"}, 0, "", {{"/proc/kestrun/cpu_status", "normal_state"}}},
      {"dual", {"shutdown_wait"}, 0, "",
       {{kLed + "power", "on"}, {kLed + "power_blink", "on"}, {"/proc/kestrun/cpu_status", "swpoff"},
        {"/proc/kestrun/gpio/switch/sw_control", "off"}}},
      {"dual", {"shutdown_cancel"}, 0, "",
       {{kLed + "power_blink", "off"}, {"/proc/kestrun/cpu_status", "normal_state"},
        {"/proc/kestrun/gpio/switch/sw_control", "on\n"}}},
      {"dual", {"reboot"}, 0, "", {{kLed + "power_blink", "on"}, {"/proc/kestrun/cpu_status", "reboot"}}},
      {"dual", {"shutdown_ups_recover"}, 0, "",
       {{kLed + "power_blink", "on"}, {"/proc/kestrun/cpu_status", "ups_shutdown"}}},
      // Fan and the fixed answers.
      {"dual", {"fan_set_speed"}, 0, "#[panelctl.fan_set_speed]\nfan_speed=middle\n", {}},
      {"dual", {"fan_set_speed", "high"}, 0, "", {{"/proc/kestrun/gpio/fan/control", "high"}}},
      {"dual", {"fan_get_speed"}, 0, "fan_rpm=2500\n", {}},
      {"single", {"fan_get_speed"}, -1, "", {}},
      {"dual", {"system_get_mode"}, 0, "This is a miconless NAS\n", {}},
      {"dual", {"int_get_switch_status", "x"}, 0, "int=unknown\n", {}},
      {"dual", {"mcon_get_version"}, 0, "HM-PQNV/R1Ver1.0\n", {}},
      // Disk power rails.
      {"dual", {"hdd_set_power"}, 0, "#[panelctl.hdd_set_power]\nhdd1_power=on\nhdd2_power=on\n", {}},
      {"single", {"hdd_set_power"}, 0, "#[panelctl.hdd_set_power]\nhdd1_power=on\nhdd2_power=off\n", {}},
      {"dual", {"hdd_set_power", "hdd1"}, 0, "", {{kRails + "hdd0", "on"}, {kRails + "hdd1", "off"}}},
      {"dual", {"hdd_set_power", "junk", "hdd2"}, 0, "", {{kRails + "hdd0", "off"}, {kRails + "hdd1", "on"}}},
      {"dual", {"hdd_set_power", "hdd1", "hdd2"}, 0, "", {{kRails + "hdd0", "on"}, {kRails + "hdd1", "on"}}},
      {"dual", {"hdd_set_power", "hdd1", "off", "hdd2"}, 0, "", {{kRails + "hdd0", "off"}, {kRails + "hdd1", "off"}}},
      {"dual", {"hdd_set_power", "all_on"}, 0, "", {{kRails + "hdd0", "on"}, {kRails + "hdd1", "on"}}},
      {"dual", {"hdd_set_power", "hdd3"}, -1, "Warning! This model don't have hdd3\n",
       {{kRails + "hdd0", "on\n"}, {kRails + "hdd1", "on\n"}}},
      {"dual", {"hdd_set_power", "hdd9"}, -1, "", {{kRails + "hdd0", "on\n"}}},
      {"single", {"hdd_set_power", "hdd2"}, 0, "", {{kRails + "hdd0", "off"}, {kRails + "hdd1", "<none>"}}},
      // USB power rails: as many as the board has.
      {"dual", {"usb_set_power"}, 0, "#[panelctl.usb_set_power]\nusb1_power=on\nusb2_power=off\n", {}},
      {"single", {"usb_set_power"}, 0, "#[panelctl.usb_set_power]\n", {}},
      {"dual", {"usb_set_power", "usb2"}, 0, "", {{kRails + "usb0", "off"}, {kRails + "usb1", "on"}}},
      {"dual", {"usb_set_power", "all_on"}, 0, "", {{kRails + "usb0", "on"}, {kRails + "usb1", "on"}}},
      {"dual", {"usb_set_power", "off"}, 0, "", {{kRails + "usb0", "off"}, {kRails + "usb1", "off"}}},
      {"dual", {"usb_set_power", "usb3"}, -1, "", {{kRails + "usb0", "on\n"}}},
      {"single", {"usb_set_power", "usb1"}, -1, "", {}},
      // LEDs: queries.
      {"dual", {"led_set_on_off"}, 0, leds_dual, {}},
      {"single", {"led_set_on_off"}, 0, leds_single, {}},
      {"dual", {"led_set_brink"}, 0, blinks, {}},
      {"dual", {"led_set_cpu_mcon"}, 0, cpus, {}},
      // LEDs: patterns. The alarm LED (diag) carries the error code and is left alone.
      {"dual", {"led_set_on_off", "power", "link"}, 0, "",
       {{kLed + "power", "on"}, {kLed + "eth", "on"}, {kLed + "info", "off"}, {kLed + "func", "off"},
        {kLed + "alarm", "off\n"}}},
      {"dual", {"led_set_on_off", "diag", "info"}, 0, "",
       {{kLed + "power", "off"}, {kLed + "info", "on"}, {kLed + "alarm", "off\n"}}},
      {"dual", {"led_set_on_off", "all"}, 0, "",
       {{kLed + "power", "on"}, {kLed + "info", "on"}, {kLed + "eth", "on"}, {kLed + "func", "on"},
        {kLed + "alarm", "off\n"}}},
      {"dual", {"led_set_on_off", "power", "off"}, 0, "", {{kLed + "power", "off"}, {kLed + "eth", "off"}}},
      {"dual", {"led_set_on_off", "power", "bogus"}, -1, "", {{kLed + "power", "on\n"}}},
      {"dual", {"led_set_brink", "info", "status2"}, 0, "",
       {{kLed + "info_blink", "on"}, {kLed + "power_blink", "off"}, {kLed + "func_blink", "off"},
        {kLed + "alarm_blink", "off\n"}, {kLed + "info", "off\n"}}},
      {"single", {"led_set_on_off", "func"}, 0, "", {{kLed + "func", "<none>"}, {kLed + "power", "off"}}},
      {"dual", {"led_set_cpu_mcon", "power"}, 0, "", {{kLed + "power", "on\n"}, {kLed + "eth", "on\n"}}},
      // LED code displays.
      {"dual", {"led_set_code_error", "12"}, 0, "", {{kLed + "alarm", "12"}}},
      {"dual", {"led_set_code_error", "clear"}, 0, "", {{kLed + "alarm", "0"}}},
      {"dual", {"led_set_code_error", "off"}, 0, "", {{kLed + "alarm", "off"}}},
      {"dual", {"led_set_code_information", "27x"}, 0, "", {{kLed + "info", "27"}, {kLed + "alarm", "off\n"}}},
      {"dual", {"led_set_code_error"}, 0, "#[panelctl.led_set_code_error]\nled_set_code_error=0\n", {}},
      // Table rows without an operation on these boards.
      {"dual", {"bz_on", "on3off3"}, -1, "", {}},
      {"dual", {"lcd_set_bright", "3"}, -1, "", {}},
      {"dual", {"led_set_bright", "3"}, -1, "", {}},
      {"dual", {"lcd_set_buffer0", "text"}, -1, "", {}},
      {"dual", {"nop"}, -1, "", {}},
  };
  for (const CommandCase& c : cases) {
    std::string label = std::string(c.model) + ":";
    for (const std::string& w : c.words) label += " " + w;
    Outcome o = run(c.model, c.words);
    EXPECT_EQ(o.result, c.result) << label;
    EXPECT_EQ(o.out, c.out) << label;
    for (const auto& [path, text] : c.files) EXPECT_EQ(file(path), text) << label << ": " << path;
  }
}

TEST_F(Board, LedStatesReadBackFromTheFiles) {
  struct Case {
    const char* alarm;
    const char* alarm_blink;
    const char* diag;        // led_set_on_off answer for the diag LED
    const char* diag_blink;  // led_set_brink answer
  } cases[] = {
      {"12\n", "on\n", "12", "on"},      {"99", "off", "99", "off"},         {"100", "12", "unknown", "unknown"},
      {"0\n", "", "unknown", "unknown"}, {"", "onx", "unknown", "on"},       {"offline", "blink", "off", "unknown"},
  };
  root.board("dual");
  for (const Case& c : cases) {
    root.write(kLed + "alarm", c.alarm);
    root.write(kLed + "alarm_blink", c.alarm_blink);
    for (auto [command, want] : {std::pair{"led_set_on_off", c.diag}, std::pair{"led_set_brink", c.diag_blink}}) {
      Outcome o = call({command});
      EXPECT_EQ(o.result, 0);
      EXPECT_NE(o.out.find(std::string("\nled_diag=") + want + "\n"), std::string::npos)
          << command << " with alarm [" << c.alarm << "] blink [" << c.alarm_blink << "]: " << o.out;
    }
  }
}

TEST_F(Board, CodeDisplayQueryReadsTheNumber) {
  struct Case {
    const char* file_text;
    int value;
  } cases[] = {{"12\n", 12}, {"on", 0}, {"off\n", 0}, {"onward", 0}, {"7 on", 7}};
  root.board("dual");
  for (const Case& c : cases) {
    root.write(kLed + "info", c.file_text);
    Outcome o = call({"led_set_code_information"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "#[panelctl.led_set_code_information]\nled_set_code_information=" + std::to_string(c.value) +
                         "\n")
        << c.file_text;
  }
  root.remove(kLed + "info");
  EXPECT_EQ(call({"led_set_code_information"}).result, -1);
  EXPECT_EQ(last_error, "ComGetLEDCodeErrorInformation: invalid parameter.");
}

TEST_F(Board, ErrorTextsOfFailedCommands) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"no_such"}, "argCmd: invalid command. (no_such)\n"},
      {{"hdd_set_power", "hdd4"}, "ComSetSystemHDDPower: invalid parameter.\n"},
      {{"hdd_set_power", "none"}, "ComSetSystemHDDPower: invalid parameter.\n"},
      {{"usb_set_power", "usb9"}, "ComSetSystemUSBPower: invalid parameter.\n"},
      {{"led_set_brink", "blue"}, "ComSetLEDStatus: invalid parameter."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run("dual", c.words).result, -1) << c.words[0];
    EXPECT_EQ(last_error, c.error) << c.words[0];
  }
}

TEST_F(Board, FunctionTraceNamesEachStep) {
  Outcome o;
  testing::internal::CaptureStdout();
  o = run("dual", {"usb_set_power", "usb2"}, panelctl::kTraceFunction);
  std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(trace.find(">argCmd\n>argCmd: opecode = 0x3e\n>ComSetSystemUSBPower\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(">ComSetSystemUSBPower szArgv[1]=usb2, szTmpArgName=usb1\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(">ComSetSystemUSBPower szArgv[1]=usb2, szTmpArgName=usb2\n"), std::string::npos) << trace;
}

TEST_F(Board, ConfigurationFileSetsDeviceAndDebug) {
  root.write("/etc/panelctl.conf",
             "# comment line\r\ndevname=/dev/ttyS0\r\ndebug=5\nxdebug=7\n" + std::string(70, 'y') + "debug=9\n");
  auto guard = root.use();
  char* buf = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&buf, &size);
  panelctl::Config conf = panelctl::read_config(mem);
  std::fclose(mem);
  EXPECT_EQ(std::string(buf, size), "conf:devname=[/dev/ttyS0]\nconf:debug=5\n");
  std::free(buf);
  EXPECT_EQ(conf.device, "/dev/ttyS0");
  EXPECT_EQ(conf.debug, 5);
  root.remove("/etc/panelctl.conf");
  EXPECT_EQ(panelctl::read_config(stdout).device, "/dev/ttyS1");
}

// ---- the serial base layer ------------------------------------------------------

class SerialLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    root.mkdir("/var/lock");
    panelctl::MiconCommon_Constructor(&c);
  }
  void TearDown() override { c.ops.destructor(&c); }
  kt::SimRoot root;
  Controller c;
};

TEST_F(SerialLayer, OpensTheLineAndMovesBlocksBothWays) {
  kt::Pty pty;
  auto guard = root.use();
  c.device_is_fixed = false;  // a device named by the user is opened as named
  c.write_delay_ms = 0;
  ASSERT_EQ(c.ops.SetDeviceName(&c, pty.slave_path().c_str()), 0);
  ASSERT_EQ(c.ops.Initialize(&c), 0) << c.error;
  struct stat st {};
  ASSERT_EQ(stat(root.path("/var/lock/panelctl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0077u, 0700u);

  const uint8_t block[] = {0x02, 0x51, 0x00, 0x03};
  EXPECT_EQ(c.ops.Output(&c, block, sizeof block), 4);
  EXPECT_EQ(pty.read_master(4), std::string("\x02\x51\x00\x03", 4));

  uint8_t big[36] = {};
  EXPECT_EQ(c.ops.Output(&c, big, sizeof big), -1);
  EXPECT_EQ(c.error, "Output: write datalen(36) is too big.");
  EXPECT_EQ(c.ops.Output(&c, big, 35), 35);
  EXPECT_EQ(pty.read_master(35).size(), 35u);

  pty.write_master("\x06ok");
  uint8_t in[16];
  EXPECT_EQ(c.ops.Input(&c, in, sizeof in, 1000), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 3), "\x06ok");
  EXPECT_EQ(c.ops.Input(&c, in, sizeof in, 20), 0);
  EXPECT_EQ(c.error, "Input: read timeout.");

  // The lock serialises processes: another opener cannot take it while held.
  ASSERT_EQ(c.ops.AdvisoryLock(&c, 1), 0);
  int other = open(root.path("/var/lock/panelctl").c_str(), O_RDONLY);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(c.ops.AdvisoryLock(&c, 0), 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);

  c.ops.destructor(&c);
  EXPECT_FALSE(root.exists("/var/lock/panelctl"));
  EXPECT_EQ(c.device_fd, -1);
}

TEST_F(SerialLayer, RefusesWhatItCannotDo) {
  auto guard = root.use();
  uint8_t b[1] = {0};
  EXPECT_EQ(c.ops.Output(&c, b, 1), -1);
  EXPECT_EQ(c.error, "Output: not initialize.");
  EXPECT_EQ(c.ops.Input(&c, b, 1, 10), -1);
  EXPECT_EQ(c.error, "Input: not initialize.");
  EXPECT_EQ(c.ops.InitDevicePort(&c), -1);
  EXPECT_EQ(c.ops.SendActiveMsg(&c), -1);

  c.ops.SetDeviceName(&c, "");
  EXPECT_EQ(c.ops.Initialize(&c), -1);
  EXPECT_EQ(c.error, "Initialize: invalid device name.");

  // The default device is the system's: opened under the root, where it is missing.
  c.ops.SetDeviceName(&c, "/dev/ttyS1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.ops.Initialize(&c), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.error, "Initialize: device[/dev/ttyS1] open fail.(errno=2)");
  size_t tries = 0;
  for (size_t p = err.find("micon device open fail."); p != std::string::npos;
       p = err.find("micon device open fail.", p + 1))
    ++tries;
  EXPECT_EQ(tries, 6u);
  EXPECT_NE(err.find("panelctl giveup\n"), std::string::npos);

  // Paths are cut to what the record holds.
  c.ops.SetDeviceName(&c, std::string(40, 'd').c_str());
  EXPECT_EQ(std::string(c.device), std::string(31, 'd'));
  c.ops.SetPktlogFile(&c, std::string(80, 'p').c_str());
  EXPECT_EQ(std::string(c.trace_file), std::string(63, 'p'));
}

TEST_F(SerialLayer, PacketTraceGoesToTheTraceFile) {
  EXPECT_EQ(panelctl::packet_dump_text(reinterpret_cast<const uint8_t*>("AB\x01" "CDEFGHI"), 10, "Output"),
            "------- (Output) len=10 -------\n"
            "000: 41(A) 42(B) 01( ) 43(C) 44(D) 45(E) 46(F) 47(G) \n"
            "008: 48(H) 49(I) \n");
  EXPECT_EQ(panelctl::packet_dump_text(nullptr, 0, "Input"), "------- (Input) len=0 -------\n\n");

  kt::Pty pty;
  root.mkdir("/var/log");
  auto guard = root.use();
  c.debug = panelctl::kTracePacket;
  c.device_is_fixed = false;
  c.write_delay_ms = 0;
  c.ops.SetPktlogFile(&c, panelctl::kTraceFilePath);
  c.ops.SetDeviceName(&c, pty.slave_path().c_str());
  ASSERT_EQ(c.ops.Initialize(&c), 0);
  const uint8_t block[] = {'h', 'i'};
  c.ops.Output(&c, block, 2);
  c.ops.log_message(&c, ">> cmd=%s\n", "boot_end");
  EXPECT_EQ(root.read(panelctl::kTraceFilePath),
            "------- (Output) len=2 -------\n000: 68(h) 69(i) \n>> cmd=boot_end\n");
}

}  // namespace
