// The status monitor in-process: code tables, lists, event lines, and the panel
// commands each event sends, against a recording stand-in for the outside world.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "alarmkeeper_sub.h"
#include "codes.h"
#include "event.h"
#include "io.h"
#include "keeper.h"
#include "lists.h"

namespace {

using namespace alarmkeeper;

// Records what the monitor would do. Panel commands are kept as their words joined
// by spaces ('' for an empty word), queries as "? name", and a command whose
// output is not discarded with "! " in front.
class RecordingIo : public KeeperIo {
 public:
  std::string time = "2026/01/02 03:04:05";
  std::map<std::string, std::string> files;
  std::vector<std::string> commands;
  std::vector<std::string> admin;
  std::vector<std::string> said;
  std::map<std::string, int> failures;  // command name -> attempts that fail
  std::map<std::string, std::string> answers;
  std::set<std::string> written;
  unsigned paused = 0;

  std::string now() override { return time; }
  void write_status(const char* abs, const std::string& text) override {
    files[abs] = text;
    written.insert(abs);
  }
  std::optional<std::string> read(const char* abs) override {
    auto it = files.find(abs);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  void admin_message(const std::string& message) override { admin.push_back(message); }
  int panel(const std::vector<std::string>& words, bool quiet) override {
    std::string line = quiet ? "" : "! ";
    for (size_t i = 0; i < words.size(); ++i) line += (i ? " " : "") + (words[i].empty() ? "''" : words[i]);
    commands.push_back(line);
    int& fail = failures[words[0]];
    if (fail == 0) return 0;
    if (fail > 0) --fail;
    return 255;
  }
  std::optional<std::string> panel_query(const std::string& command) override {
    commands.push_back("? " + command);
    return answers[command];
  }
  void pause(unsigned seconds) override { paused += seconds; }
  void say(const std::string& text) override { said.push_back(text); }

  std::vector<std::string> take_commands() { return std::exchange(commands, {}); }
};

// ---- tables, lists and lines ----------------------------------------------------

TEST(CodeTables, EveryRowIsAcceptedByThisModelAndFoundByExactName) {
  for (const CodeRow& r : type_of_errors) EXPECT_EQ(find_code(Kind::kError, r.name), &r) << r.name;
  for (size_t i = 0; i < kInfoRows; ++i) {
    const CodeRow& r = type_of_infos[i];
    EXPECT_NE(r.models & kThisModel, 0u) << r.name;
    EXPECT_EQ(find_code(Kind::kInfo, r.name), &r) << r.name;
  }
  struct Case {
    Kind kind;
    const char* name;
    int number;  // 0: not found
  } cases[] = {
      {Kind::kError, "disk1_error", 15},  {Kind::kError, "sil2_error", 19},     {Kind::kError, "rtl_error", 21},
      {Kind::kError, "aging_error", 99},  {Kind::kError, "disk1_errors", 0},    {Kind::kError, "disk1_check_info", 0},
      {Kind::kInfo, "usbdisk1_check_info", 27}, {Kind::kInfo, "sk1_check_info", 0}, {Kind::kInfo, "backuptask08_failure_info", 54},
      {Kind::kInfo, "aging_any3_info", 99},
  };
  for (const Case& c : cases) {
    const CodeRow* r = find_code(c.kind, c.name);
    EXPECT_EQ(r == nullptr ? 0 : r->number, c.number) << c.name;
  }
  EXPECT_STREQ(type_of_infos[kInfoRows - 1].text, "I99 2");
  EXPECT_STREQ(type_of_infos[57].lcd, "BackupTask08 I54Backup Failure");
}

TEST(CodeTables, SupportedListNamesEveryCode) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&buf, &size);
  print_supported(mem);
  std::fclose(mem);
  std::string out(buf, size);
  std::free(buf);
  EXPECT_EQ(out.rfind("Supported error codes are below\n\tE10:ups_error\n\tE11:fan_error\n", 0), 0u);
  EXPECT_NE(out.find("\tE18:sil1_error\n\tE19:sil2_error\n"), std::string::npos);
  EXPECT_NE(out.find("\tE99:aging_error\nSupported info codes are below\n\tI1:system_check_info\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 21), "\tI99:aging_any3_info\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(2 + kErrorRows + kInfoRows));
}

TEST(Lists, CodesAreFoundByExactNameAndKeepTheirOrder) {
  CodeList list(3);
  EXPECT_TRUE(list.add("usbdisk1_check_info", "t1"));
  EXPECT_FALSE(list.contains("disk1_check_info"));
  EXPECT_FALSE(list.remove("disk1_check_info"));
  EXPECT_TRUE(list.add("disk1_check_info", "t2"));
  EXPECT_FALSE(list.add("disk1_check_info", "t3"));  // the first time stays
  EXPECT_TRUE(list.add("array1_check_info", "t4"));
  EXPECT_FALSE(list.add("array2_check_info", "t5"));  // full
  EXPECT_EQ(list.status_text(), "usbdisk1_check_info\tt1\ndisk1_check_info\tt2\narray1_check_info\tt4\n");
  EXPECT_TRUE(list.remove("usbdisk1_check_info"));
  EXPECT_EQ(list.status_text(), "disk1_check_info\tt2\narray1_check_info\tt4\n");
  list.clear();
  EXPECT_EQ(list.status_text(), "");
}

TEST(Lists, StatusFileNamesAndTimes) {
  EXPECT_EQ(status_names("disk1_error\t2026/01/02 03:04:05\nfan_error\n\nbad line\r\n" + std::string(300, 'x')),
            (std::vector<std::string>{"disk1_error", "fan_error", "", "bad line\r", std::string(255, 'x'),
                                      std::string(45, 'x')}));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(time_text(0), "1970/01/01 00:00:00");
  EXPECT_EQ(time_text(4102444799LL), "2099/12/31 23:59:59");  // past 2038 on the 32-bit target too
}

TEST(Lines, NothingIsLostWhereAReadEnds) {
  LineBuffer b;
  EXPECT_EQ(b.feed("disk1_error on\nfan_"), (std::vector<std::string>{"disk1_error on"}));
  EXPECT_TRUE(b.has_partial());
  EXPECT_EQ(b.feed("error o"), std::vector<std::string>{});
  EXPECT_EQ(b.feed("n\n\nx off\n"), (std::vector<std::string>{"fan_error on", "", "x off"}));
  EXPECT_FALSE(b.has_partial());
  // A line too long to be an event is dropped up to its end; the next one counts.
  EXPECT_EQ(b.feed(std::string(kMaxLineLength + 1, 'a')), std::vector<std::string>{});
  EXPECT_EQ(b.feed(std::string(5000, 'b') + "\nok on\n"), (std::vector<std::string>{"ok on"}));
}

TEST(Lines, WordsAreSplitAtWhiteSpace) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"disk1_error on diag_blink buzzer_on", {"disk1_error", "on", "diag_blink", "buzzer_on"}},
      {" \tfan_error\t\ton\r", {"fan_error", "on"}},
      {"", {}},
      {"a b c d e f g h i j k l", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      {std::string(40, 'w') + " on", {std::string(31, 'w'), "on"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_words(c.line), c.words) << c.line;
}

TEST(Presentation, CautionSettingsSilenceBuzzerClasses) {
  struct Case {
    std::optional<std::string> caution;
    unsigned mask;
  } cases[] = {
      {std::nullopt, 0x1F},
      {"temp_over=on\ndisk_error=on\n", 0x1F},
      {"disk_error=off\n", 0x1D},
      {"temp_over=off\nfan_error=off\nups_fail=off\ndisk_error=off", 0x10},
      {"other_error=off\n", 0x1F},
  };
  for (const Case& c : cases) EXPECT_EQ(buzzer_config(c.caution), c.mask) << c.caution.value_or("(none)");
}

TEST(Presentation, TheOwnersMessageStandsInForUserDefinition) {
  const CodeRow& aging = *find_code(Kind::kError, "aging_error");
  EXPECT_EQ(lcd_text(aging, "Hello there\nsecond line"), "Hello there");
  EXPECT_EQ(lcd_text(aging, std::string(32, 'm')), std::string(32, 'm'));
  EXPECT_EQ(lcd_text(aging, std::string(33, 'm')), "USER_DEFINITION");
  EXPECT_EQ(lcd_text(aging, std::nullopt), "USER_DEFINITION");
  EXPECT_EQ(lcd_text(*find_code(Kind::kError, "fan_error"), "ignored"), "System Error E11Fan Failure");
}

TEST(Presentation, ReadBackOfLedAndItemStates) {
  Panel p;
  p.led[kPowerLed].on = true;
  apply_led_answer(p, "#[panelctl.led_set_on_off]\nled_power=off\nled_info=on\nled_diag=15\nled_link=unknown\n"
                      "led_func=on\nled_access1=not_support\nled_status4=7\n");
  std::string on;
  for (size_t i = 0; i < kLedCount; ++i)
    if (p.led[i].on) on += std::string(kLedNames[i]) + " ";
  EXPECT_EQ(on, "info diag status4 ");

  apply_lcd_answer(p, "lcd_linkspeed=on\nlcd_date=off\nlcd_buffer1=on\nlcd_hostname\n");
  EXPECT_TRUE(p.lcd[0].in_use);
  EXPECT_FALSE(p.lcd[1].in_use);
  EXPECT_FALSE(p.lcd[4].in_use);
  EXPECT_TRUE(p.lcd[kFirstBuffer + 1].in_use);

  RecordingIo io;
  SetDispLcd(p, 3, true, io);
  EXPECT_EQ(io.said, (std::vector<std::string>{"SetDispLcd> Something wrong Number given....\n",
                                               "SetDispLcd> TargetBuffer = 3\n"}));
  EXPECT_TRUE(io.commands.empty());
  SetDispLcd(p, 0, true, io);
  SetDispLcd(p, 1, false, io);
  EXPECT_EQ(io.commands, (std::vector<std::string>{"lcd_set_dispitem linkspeed buffer1 buffer0",
                                                   "lcd_set_dispitem linkspeed"}));
}

TEST(Presentation, FailingCommandsAreTriedFourTimes) {
  RecordingIo io;
  io.failures["bz_on"] = -1;  // always
  send(io, {"bz_on", "on3off3"});
  EXPECT_EQ(io.commands.size(), 4u);
  EXPECT_EQ(io.paused, 3u);
  io = RecordingIo{};
  io.failures["led_set_code_error"] = 1;
  send(io, {"led_set_code_error", "clear"});
  EXPECT_EQ(io.commands.size(), 2u);
  EXPECT_EQ(io.paused, 1u);
}

// ---- event lines: lists, status files and panel commands -------------------------

struct Step {
  std::string line;
  int result;
  std::string errors;  // the status files after the step ("-": not rewritten)
  std::string infos;
  std::vector<std::string> commands;
  std::vector<std::string> admin;
};

void run_steps(Keeper& k, RecordingIo& io, const std::vector<Step>& steps) {
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    io.time = "2026/01/02 03:04:" + std::to_string(10 + n);
    io.written.clear();
    io.admin.clear();
    EXPECT_EQ(process_line(k, s.line, io), s.result) << s.line;
    if (s.errors == "-") {
      EXPECT_FALSE(io.written.count(kErrorStatus)) << s.line;
    } else {
      EXPECT_EQ(io.files[kErrorStatus], s.errors) << s.line;
      EXPECT_EQ(io.files[kInfoStatus], s.infos) << s.line;
    }
    EXPECT_EQ(io.take_commands(), s.commands) << s.line;
    EXPECT_EQ(io.admin, s.admin) << s.line;
  }
}

TEST(Events, LinesDriveListsStatusFilesAndPanel) {
  Keeper k;
  RecordingIo io;
  const std::string t1 = "2026/01/02 03:04:11", t3 = "2026/01/02 03:04:13";
  const std::string d1 = "disk1_error\t" + t1 + "\n";
  const std::string u1 = "usbdisk1_check_info\t" + t3 + "\n";
  run_steps(k, io,
            {
                {"disk1_error on diag_blink buzzer_on",
                 0,
                 d1,
                 "",
                 {"? lcd_set_dispitem", "led_set_brink diag", "bz_on on3off3", "bz_on stop", "led_set_code_error 15",
                  "led_set_code_information clear", "led_set_cpu_mcon diag", "led_set_on_off diag",
                  "lcd_set_buffer0 HD1 Error    E15Many Bad Blocks", "lcd_set_dispitem buffer0", "lcd_disp_buffer0",
                  "? led_set_on_off"},
                 {"E15 1   ON  "}},
                // Given twice, the entry keeps the time of the first event.
                {"disk1_error on",
                 0,
                 d1,
                 "",
                 {"? lcd_set_dispitem", "led_set_code_error 15", "led_set_code_information clear",
                  "led_set_cpu_mcon diag status2", "led_set_on_off diag status2", "? led_set_on_off"},
                 {"E15 1   ON  "}},
                {"usbdisk1_check_info on info_blink",
                 0,
                 d1,
                 u1,
                 {"? lcd_set_dispitem", "led_set_brink info diag", "led_set_code_error 15",
                  "led_set_code_information 27", "led_set_cpu_mcon info diag status2",
                  "led_set_on_off info diag status2", "lcd_set_buffer1 USB Disk1    I27Checking",
                  "lcd_set_dispitem buffer0 buffer1", "lcd_disp_buffer1", "? led_set_on_off"},
                 {"I27 1   ON  "}},
                // Not active (only its usbdisk1 namesake is): nothing changes, but the
                // files are rewritten and the panel refreshed.
                {"disk1_check_info off",
                 0,
                 d1,
                 u1,
                 {"? lcd_set_dispitem", "led_set_code_error 15", "led_set_code_information 27",
                  "led_set_cpu_mcon info diag status2", "led_set_on_off info diag status2", "? led_set_on_off"},
                 {"I21 1   OFF "}},
                {"disk1_error On", -1, "-", "", {"? lcd_set_dispitem"}, {}},
                {"disk1_error", -1, "-", "", {"? lcd_set_dispitem"}, {}},
                {"bogus_word on", 101, "-", "", {"? lcd_set_dispitem"}, {}},
                {"rtl_errorx on", 101, "-", "", {"? lcd_set_dispitem"}, {}},
                {"akeep_cmd_sleepy", 101, "-", "", {"? lcd_set_dispitem"}, {}},
                {"akeep_cmd_sleep", 0, d1, u1, {"? lcd_set_dispitem"}, {}},
                {"fan_error on buzzer_on", 100, "-", "", {"? lcd_set_dispitem"}, {}},
                {"akeep_cmd_demo", 0, d1, u1, {"? lcd_set_dispitem"}, {}},
                {"akeep_cmd_wakeup", 0, d1, u1, {"? lcd_set_dispitem"}, {}},
                // The last error goes: its buffer is cleared, the info code display is
                // cleared before it shows the info again.
                {"disk1_error off diag_blink",
                 0,
                 "",
                 u1,
                 {"? lcd_set_dispitem", "led_set_brink info", "led_set_code_error clear",
                  "led_set_code_information clear", "led_set_code_information 27", "led_set_cpu_mcon info status2",
                  "led_set_on_off info status2", "lcd_set_dispitem buffer1", "lcd_set_buffer0 ''",
                  "! lcd_disp_linkspeed", "? led_set_on_off"},
                 {"E15 1   OFF "}},
                {"akeep_cmd_iqc", 0, "", "", {"? lcd_set_dispitem"}, {}},
                // Both lists empty: the power LED alone, both code displays cleared.
                {"usbdisk1_check_info off buzzer_off",
                 0,
                 "",
                 "",
                 {"? lcd_set_dispitem", "bz_on stop", "led_set_code_error clear", "led_set_code_information clear",
                  "led_set_cpu_mcon power", "led_set_on_off power", "lcd_disp_linkspeed", "lcd_set_dispitem",
                  "lcd_set_buffer1 ''", "! lcd_disp_linkspeed", "? led_set_on_off"},
                 {"I27 1   OFF "}},
            });
  EXPECT_EQ(io.files[kLcdStatus], "buffer0=\t\nbuffer1=\t\nbuffer2=\t\n");
  EXPECT_EQ(io.paused, 3u);  // the one buzzer_on while awake
}

TEST(Events, SilencedClassesStayQuietButStillBlink) {
  struct Case {
    std::string caution;
    std::string line;
    std::vector<std::string> buzzer;  // the bz_on commands sent
  } cases[] = {
      {"disk_error=off\n", "disk1_error on diag_blink buzzer_on", {}},
      {"disk_error=on\n", "disk1_error on diag_blink buzzer_on", {"bz_on on3off3", "bz_on stop"}},
      {"fan_error=off\n", "fan_error on buzzer_long_on", {}},
      {"fan_error=off\n", "ups_error on buzzer_long_on", {"bz_on on3off3"}},
      {"temp_over=off\ndisk_error=off\nfan_error=off\nups_fail=off\n", "rtc_error on buzzer_long_on", {"bz_on on3off3"}},
      {"disk_error=off\n", "disk1_error on buzzer_off", {"bz_on stop"}},
      {"", "too_hot_info on diag_on info_off bogus buzzer_on", {"bz_on on3off3", "bz_on stop"}},
  };
  for (const Case& c : cases) {
    Keeper k;
    RecordingIo io;
    io.files[kCautionFile] = c.caution;
    EXPECT_EQ(process_line(k, c.line, io), 0);
    std::vector<std::string> buzzer;
    bool blinked = false;
    for (const std::string& cmd : io.commands) {
      if (cmd.rfind("bz_on", 0) == 0) buzzer.push_back(cmd);
      blinked = blinked || cmd == "led_set_brink diag";
    }
    EXPECT_EQ(buzzer, c.buzzer) << c.caution << c.line;
    EXPECT_EQ(blinked, c.line.find("diag_blink") != std::string::npos) << c.line;
  }
}

TEST(Events, ThreeBuffersShowTheOldestCodes) {
  Keeper k;
  RecordingIo io;
  for (const char* code : {"fan_error", "disk2_error", "too_hot_info", "disk1_check_info"}) {
    io.time = std::string("time of ") + code;
    ASSERT_EQ(process_line(k, std::string(code) + " on", io), 0);
  }
  EXPECT_EQ(io.files[kLcdStatus],
            "buffer0=fan_error\ttime of fan_error\nbuffer1=disk2_error\ttime of disk2_error\n"
            "buffer2=too_hot_info\ttime of too_hot_info\n");
  // The fourth code found no free buffer.
  for (const std::string& cmd : io.commands) EXPECT_EQ(cmd.find("DISK1 Checking"), std::string::npos) << cmd;

  io.commands.clear();
  ASSERT_EQ(process_line(k, "disk2_error off", io), 0);
  EXPECT_EQ(io.files[kLcdStatus],
            "buffer0=fan_error\ttime of fan_error\nbuffer1=disk1_check_info\ttime of disk1_check_info\n"
            "buffer2=too_hot_info\ttime of too_hot_info\n");
  const std::vector<std::string> expected_tail = {
      "lcd_set_dispitem buffer0 buffer2",        "lcd_set_buffer1 ''",
      "! lcd_disp_linkspeed",                    "lcd_set_buffer1 DISK         I21DISK1 Checking",
      "lcd_set_dispitem buffer0 buffer2 buffer1", "lcd_disp_buffer1",
      "? led_set_on_off"};
  ASSERT_GE(io.commands.size(), expected_tail.size());
  EXPECT_EQ(std::vector<std::string>(io.commands.end() - static_cast<long>(expected_tail.size()), io.commands.end()),
            expected_tail);
}

TEST(Events, OwnersMessageTravelsAsOneArgument) {
  Keeper k;
  RecordingIo io;
  io.files[kAnyMessageFile] = "$(reboot); `id` -p\nrest";
  ASSERT_EQ(process_line(k, "aging_error on", io), 0);
  EXPECT_NE(std::find(io.commands.begin(), io.commands.end(), "lcd_set_buffer0 $(reboot); `id` -p"), io.commands.end());
}

TEST(Events, ReloadRestoresTheCodesTheStatusFilesName) {
  Keeper k;
  RecordingIo io;
  io.files[kErrorStatus] = "fan_error\t2020/01/01 00:00:00\nno_such_error\tx\ndisk1_check_info\tx\nusb_error\n";
  io.files[kInfoStatus] = "too_hot_info\t2020/01/01 00:00:00\nfan_error\t\n";
  io.time = "2026/05/06 07:08:09";
  reload_status(k, io);
  EXPECT_EQ(io.files[kErrorStatus], "fan_error\t2026/05/06 07:08:09\nusb_error\t2026/05/06 07:08:09\n");
  EXPECT_EQ(io.files[kInfoStatus], "too_hot_info\t2026/05/06 07:08:09\n");
  EXPECT_TRUE(io.commands.empty());
}

}  // namespace
