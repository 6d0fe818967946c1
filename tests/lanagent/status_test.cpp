// The status replies in-process: code numbers and targets, the clock record under
// several time zones, the error-state record from hand-written status files, the
// backup task record and the iSCSI session text, each decoded from the frame the
// daemon would send.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "codes.h"
#include "service/status.h"
#include "status_fixture.h"

namespace {

using namespace status_test;

using Time = std::array<uint16_t, 6>;

Time time_at(const Bytes& p, size_t at) {
  Time t{};
  for (size_t i = 0; i < 6; ++i) t[i] = kestrun::load_le16(&p[at + 2 * i]);
  return t;
}

// ---- code numbers and targets -------------------------------------------------------

TEST(StatusCodes, TableRowsAndNumbers) {
  std::set<std::string> names;
  std::map<int, int> rows_of;
  for (const CodeStrNum& row : code_str_num) {
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    EXPECT_LE(std::strlen(row.name), 32u) << row.name;
    ++rows_of[row.num];
  }
  EXPECT_EQ(names.size(), 296u);
  // Ranges of the table, counted by number (errors and informations share numbers).
  const std::map<int, int> expected{{15, 18}, {11, 16}, {13, 12}, {27, 15}, {28, 14}, {54, 8},
                                    {99, 4},  {36, 12}, {18, 8},  {10, 2},  {1, 1},   {44, 1}};
  for (const auto& [num, count] : expected) EXPECT_EQ(rows_of[num], count) << num;
  EXPECT_STREQ(code_str_num[0].name, "ups_error");
  EXPECT_STREQ(code_str_num[295].name, "aging_any3_info");

  struct Case {
    const char* name;
    uint8_t num;
  } cases[] = {{"disk1_error", 15},         {"disk12_broken_error", 30},       {"usbdisk14_format_info", 28},
               {"backuptask02_failure_info", 54}, {"backuptask08_failure_info", 54}, {"recovery_disk1_nf_info", 44},
               {"new_fw_available_info", 52}, {"disk1_", 15} /* a prefix finds the first row */,
               {"no_such_code", 255},       {"backuptask2_failure_info", 255}, {"psu1_error", 31}};
  for (const Case& c : cases) EXPECT_EQ(GetCodeFromString(c.name, std::strlen(c.name)), c.num) << c.name;
}

TEST(StatusCodes, NumbersAgreeWithTheStatusMonitor) {
  for (const auto* table : {&alarmkeeper::type_of_errors[0], &alarmkeeper::type_of_infos[0]}) {
    const size_t n = table == &alarmkeeper::type_of_errors[0] ? alarmkeeper::kErrorRows : alarmkeeper::kInfoRows;
    for (size_t i = 0; i < n; ++i) {
      const alarmkeeper::CodeRow& row = table[i];
      const uint8_t got = GetCodeFromString(row.name, std::strlen(row.name));
      if (got == kNoCode) continue;  // a code the service's table does not carry
      // The service's table numbers both chip errors 18, the monitor's display the second 19.
      const int want = std::strcmp(row.name, "sil2_error") == 0 ? 18 : row.number;
      EXPECT_EQ(got, want) << row.name;
    }
  }
}

TEST(StatusCodes, TargetIsTheCodesOwnSlot) {
  struct Case {
    const char* name;
    const char* target;  // "" for none
    uint8_t index;
  } cases[] = {
      {"disk1_error", "disk1", 0},           {"disk10_error", "disk10", 9},
      {"usbdisk3_check_info", "usbdisk3", 14}, {"backuptask02_failure_info", "task02", 27},
      {"recovery_disk1_nf_info", "disk1", 0}, {"array4_raid_error", "array4", 25},
      {"ups_error", "", 255},                {"array5_raid_error", "", 255},
      {"usbdisk12_check_info", "", 255} /* not "usbdisk1" */, {"usbdisk10_check_info", "", 255} /* too long */,
      {"disk13_error", "", 255},             {"fan1_error", "", 255},
  };
  for (const Case& c : cases) {
    uint8_t field[8] = {};
    EXPECT_EQ(GetTargetFromString(field, c.name), c.index) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), strnlen(reinterpret_cast<char*>(field), 8)), c.target)
        << c.name;
  }
}

TEST(StatusCodes, DateAndTimeText) {
  struct Case {
    const char* text;
    Time t;
  } cases[] = {{"2012/01/02 03:04:05", {2012, 1, 2, 3, 4, 5}},
               {"2012/1/2", {2012, 1, 2, 0, 0, 0}},
               {"2026/12/31 23:59", {2026, 12, 31, 23, 59, 0}},
               {"", {0, 0, 0, 0, 0, 0}},
               {"x/y/z a:b:c", {0, 0, 0, 0, 0, 0}},
               {"2012/01/02 03:04:05 trailing", {2012, 1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    uint16_t t[6] = {9, 9, 9, 9, 9, 9};
    ParseDateTime(t, c.text);
    EXPECT_EQ(Time({t[0], t[1], t[2], t[3], t[4], t[5]}), c.t) << c.text;
  }
}

// ---- clock ---------------------------------------------------------------------------

class ClockState : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
  }
  void TearDown() override {
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    StatusTest::TearDown();
  }
  Bytes clock() {
    const Frame f = one({.code = ACP_CLOCK_STATE});
    EXPECT_EQ(f.acp().command, 0xCD20);
    EXPECT_EQ(f.acp().result, 0u);
    return f.payload();
  }
  std::optional<std::string> old_tz_;
};

TEST_F(ClockState, ZonesUseTheStandardOffset) {
  struct Case {
    const char* tz;
    int16_t flag;
    uint16_t hour, sec;
  } cases[] = {{"UTC0", -1, 0, 0},
               {"IST-5:30", 1, 5, 50},
               {"NST3:30", -1, 3, 50},
               // Daylight saving all year: local time is an hour ahead, the standard offset stays.
               {"XST3XDT,0/0,J365/25", -1, 3, 0}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    const Bytes p = clock();
    ASSERT_EQ(p.size(), 40u);
    EXPECT_EQ(kestrun::load_le16(&p[0]), 100);
    EXPECT_EQ(time_at(p, 10), Time({2027, 1, 15, 8, 0, 0})) << "present time in UTC under " << c.tz;
    EXPECT_EQ(static_cast<int16_t>(kestrun::load_le16(&p[34])), c.flag) << c.tz;
    EXPECT_EQ(kestrun::load_le16(&p[36]), c.hour) << c.tz;
    EXPECT_EQ(kestrun::load_le16(&p[38]), c.sec) << c.tz;
  }
  // The last zone really had daylight saving in force.
  setenv("TZ", "XST3XDT,0/0,J365/25", 1);
  tzset();
  const time_t now = kNow;
  struct tm tm {};
  localtime_r(&now, &tm);
  EXPECT_EQ(tm.tm_isdst, 1);
  EXPECT_EQ(tm.tm_hour, 6);
}

TEST_F(ClockState, LastTimeSynchronisation) {
  setenv("TZ", "UTC0", 1);
  struct Case {
    const char* file;  // nullptr: no file
    uint16_t state;
    Time t;
  } cases[] = {{nullptr, 0, {}},
               {"2012/01/02 03:04:05\n", 1, {2012, 1, 2, 3, 4, 5}},
               {"ntpdate: synchronisation failed\n2012/01/02 03:04:05\n", 0, {}},
               {"2012/01/02 03:04:05 (fail count 0)\n", 0, {}},
               {"", 0, {}}};
  for (const Case& c : cases) {
    if (c.file != nullptr) root.write("/etc/tavik/ntp_result", c.file);
    else root.remove("/etc/tavik/ntp_result");
    const Bytes p = clock();
    EXPECT_EQ(kestrun::load_le16(&p[8]), c.state) << (c.file ? c.file : "none");
    EXPECT_EQ(time_at(p, 22), c.t) << (c.file ? c.file : "none");
  }
}

// ---- error state ---------------------------------------------------------------------------

struct CodeEntry {
  uint8_t code = 0;
  std::string target;
  Time t{};
  bool operator==(const CodeEntry&) const = default;
};

struct LcdEntry {
  std::string name;
  Time t{};
  bool operator==(const LcdEntry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const CodeEntry& e) {
  return o << int(e.code) << "/" << e.target << "/" << e.t[0] << "-" << e.t[1] << "-" << e.t[2] << " " << e.t[3] << ":"
           << e.t[4] << ":" << e.t[5];
}
std::ostream& operator<<(std::ostream& o, const LcdEntry& e) { return o << e.name << "/" << e.t[0] << "-" << e.t[5]; }

struct ErrorState {
  uint32_t result = 0;
  size_t size = 0;
  uint16_t format = 0;
  std::array<LcdEntry, 3> lcd;
  std::array<CodeEntry, 10> error, info;
  bool rest_zero = true;  // every byte but the format is zero
};

class ErrorStateTest : public StatusTest {
 protected:
  ErrorState error_state() {
    const Frame f = one({.code = ACP_ERROR_STATE});
    EXPECT_EQ(f.acp().command, 0xCD30);
    const Bytes p = f.payload();
    ErrorState s;
    s.result = f.acp().result;
    s.size = p.size();
    if (p.size() != 586) return s;
    s.format = kestrun::load_le16(&p[0]);
    for (size_t i = 2; i < p.size(); ++i) s.rest_zero &= p[i] == 0;
    for (size_t i = 0; i < 3; ++i) {
      const size_t at = 8 + 46 * i;
      s.lcd[i] = {text_at(p, at, 33), time_at(p, at + 34)};
      EXPECT_EQ(p[at + 33], 0) << "the byte after an LCD name";
    }
    for (size_t i = 0; i < 10; ++i) {
      for (auto [list, base] : {std::pair{&s.error, size_t{146}}, std::pair{&s.info, size_t{366}}}) {
        const size_t at = base + 22 * i;
        (*list)[i] = {p[at], text_at(p, at + 1, 8), time_at(p, at + 10)};
        EXPECT_EQ(p[at + 9], 0) << "the byte after a target";
      }
    }
    return s;
  }
};

TEST_F(ErrorStateTest, HandWrittenStatusFiles) {
  std::string errors =
      "disk1_error\t2012/01/02 03:04:05\n"
      "a_code_name_that_is_longer_than_32_chars\t2012/01/02 03:04:05\n"  // no entry
      "disk10_error\t2013/02/03 04:05:06\n"
      "\n"                                                               // no entry
      "unknown_code_of_disk2\t2014/03/04 05:06:07\n"                      // 255, still a target and time
      "abcd\t2015/01/01 00:00:00\n"                                      // an entry left zero
      "usbdisk12_check_info\t2016/01/01 00:00:00\n"
      "ups_error\t2017/01/01 00:00:00\n";
  for (int i = 1; i <= 6; ++i) errors += "array" + std::to_string(i) + "_raid_error\t2018/01/0" + std::to_string(i) + " 00:00:00\n";
  root.write("/tmp/error_status", errors);
  root.write("/tmp/info_status",
             "backuptask02_failure_info\t2019/05/06 07:08:09\nrecovery_disk1_nf_info\t2020/01/01 01:01:01");
  root.write("/tmp/lcd_status",
             "buffer0=disk1_error\t2012/01/02 03:04:05\nbuffer1=\t\nbuffer2=array1_check_info\t2021/02/03 04:05:06\n");
  const ErrorState s = error_state();
  EXPECT_EQ(s.result, 0u);
  EXPECT_EQ(s.format, 101);
  EXPECT_EQ(s.lcd[0], (LcdEntry{"disk1_error", {2012, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(s.lcd[1], LcdEntry{});
  EXPECT_EQ(s.lcd[2], (LcdEntry{"array1_check_info", {2021, 2, 3, 4, 5, 6}}));
  const std::array<CodeEntry, 10> want_errors{{
      {15, "disk1", {2012, 1, 2, 3, 4, 5}},
      {15, "disk10", {2013, 2, 3, 4, 5, 6}},
      {255, "disk2", {2014, 3, 4, 5, 6, 7}},
      {},
      {27, "", {2016, 1, 1, 0, 0, 0}},
      {10, "", {2017, 1, 1, 0, 0, 0}},
      {13, "array1", {2018, 1, 1, 0, 0, 0}},
      {13, "array2", {2018, 1, 2, 0, 0, 0}},
      {13, "array3", {2018, 1, 3, 0, 0, 0}},
      {13, "array4", {2018, 1, 4, 0, 0, 0}},  // the first ten lines only
  }};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(s.error[i], want_errors[i]) << "error " << i;
  EXPECT_EQ(s.info[0], (CodeEntry{54, "task02", {2019, 5, 6, 7, 8, 9}}));
  EXPECT_EQ(s.info[1], (CodeEntry{44, "disk1", {2020, 1, 1, 1, 1, 1}}));
  for (size_t i = 2; i < 10; ++i) EXPECT_EQ(s.info[i], CodeEntry{}) << "info " << i;
}

TEST_F(ErrorStateTest, MissingFilesGiveEmptyLists) {
  const ErrorState s = error_state();
  EXPECT_EQ(s.result, 0u);
  EXPECT_EQ(s.format, 101);
  EXPECT_TRUE(s.rest_zero);
  // Long LCD names are ignored with their date, short ones keep only the date.
  root.write("/tmp/lcd_status", "buffer0=" + std::string(33, 'x') + "\t2012/01/02 03:04:05\nbuffer1=abc\t2013/01/01 00:00:00\n");
  const ErrorState t = error_state();
  EXPECT_EQ(t.lcd[0], LcdEntry{});
  EXPECT_EQ(t.lcd[1], (LcdEntry{"", {2013, 1, 1, 0, 0, 0}}));
}

TEST_F(ErrorStateTest, LcdStateThatIsNoRegularFileIsRefusedWithoutWaiting) {
  root.write("/tmp/error_status", "disk1_error\t2012/01/02 03:04:05\n");
  ASSERT_EQ(mkfifo(root.path("/tmp/lcd_status").c_str(), 0600), 0);
  ErrorState s = error_state();  // a FIFO nobody writes: must not hang
  EXPECT_EQ(s.result, 0xFFFFFFFFu);
  EXPECT_EQ(s.size, 586u);
  EXPECT_EQ(s.format, 101);
  EXPECT_TRUE(s.rest_zero);
  root.remove("/tmp/lcd_status");
  root.write("/etc/lcd_elsewhere", "buffer0=disk1_error\t2012/01/02 03:04:05\n");
  ASSERT_EQ(symlink(root.path("/etc/lcd_elsewhere").c_str(), root.path("/tmp/lcd_status").c_str()), 0);
  s = error_state();
  EXPECT_EQ(s.result, 0xFFFFFFFFu);
  EXPECT_TRUE(s.rest_zero);
}

// ---- backup tasks ---------------------------------------------------------------------------

struct BackupInfo {
  uint32_t result = 0;
  size_t size = 0;
  uint16_t length = 0;
  uint32_t status = 0, type = 0, week = 0, workmode = 0;
  uint8_t keep_generation = 0, month = 0;
  std::string name, start_time, folder;
  Bytes raw;  // the payload as it travelled
};

class BackupTest : public StatusTest {
 protected:
  BackupInfo backup(uint32_t task) {
    Bytes req(4);
    kestrun::store_le32(req.data(), task);
    const Frame f = one({.code = ACP_GET_BACKUPINFO, .payload = req});
    EXPECT_EQ(f.acp().command, 0xCD90);
    BackupInfo b;
    b.result = f.acp().result;
    const Bytes p = f.payload();
    b.size = p.size();
    b.raw.assign(f.raw.begin() + 42 + 32, f.raw.end());
    if (p.size() < 96) return b;
    b.length = kestrun::load_le16(&p[0]);
    b.status = kestrun::load_le32(&p[4]);
    b.type = kestrun::load_le32(&p[8]);
    b.week = kestrun::load_le32(&p[12]);
    b.workmode = kestrun::load_le32(&p[16]);
    b.keep_generation = p[20];
    b.month = p[21];
    b.name = text_at(p, 24, 64);
    b.start_time = text_at(p, 88, 8);
    b.folder = text_at(p, 96, p.size());
    return b;
  }
  static constexpr char kTask[] =
      "name=Nightly\nstart_time=03:00\nstatus=ready\ntype=week\noverwrite=diff\nweek=Wed\nweek_type=2\n"
      "crypt=off\ncompress=on\nhardlink=on\nlogfile=onward\nkeep_generation=259\nmonth=12\n"
      "folder=/mnt/array1/share<>/mnt/usbdisk1/bk\n";
};

TEST_F(BackupTest, RecordFromTheTaskFile) {
  root.write("/etc/tavik/backup3", kTask);
  const BackupInfo b = backup(3);
  EXPECT_EQ(b.result, 0u);
  const std::string folder = "/mnt/array1/share<>/mnt/usbdisk1/bk";
  EXPECT_EQ(b.length, folder.size() + 101);
  EXPECT_EQ(b.size, b.length);
  EXPECT_EQ(b.name, "Nightly");
  EXPECT_EQ(b.start_time, "03:00");
  EXPECT_EQ(b.status, 0x1u);
  EXPECT_EQ(b.type, 0x8u);
  EXPECT_EQ(b.week, 0x8u | 0x200u);
  // diff, compress, hardlink and logfile ("onward" begins with "on").
  EXPECT_EQ(b.workmode, 0x2u | 0x20000u | 0x400000u | 0x100000u);
  EXPECT_EQ(b.keep_generation, 3);
  EXPECT_EQ(b.month, 12);
  EXPECT_EQ(b.folder, folder);
  // Length and the four words travel big-endian.
  EXPECT_EQ(kestrun::load_be16(&b.raw[0]), b.length);
  EXPECT_EQ(kestrun::load_be32(&b.raw[16]), b.workmode);
  EXPECT_EQ(b.raw[b.raw.size() - 1], 0);
}

TEST_F(BackupTest, UnknownValuesAndMissingKeys) {
  root.write("/etc/tavik/backup1",
             "name=" + std::string(80, 'n') + "\nstart_time=03:00:00:00\nstatus=readyx\ntype=Day\noverwrite=always\n"
             "week=Funday\n");
  BackupInfo b = backup(1);
  EXPECT_EQ(b.result, 0u);
  EXPECT_EQ(b.length, 100u) << "no folder";
  EXPECT_EQ(b.name, std::string(63, 'n'));
  EXPECT_EQ(b.start_time, "03:00:0");
  EXPECT_EQ(b.status, 0x80000000u);
  EXPECT_EQ(b.type, 0x80000000u);
  EXPECT_EQ(b.workmode, 0x8000u);
  EXPECT_EQ(b.week, 0x80000000u) << "without week_type the week bits alone";
  // Each required key missing in turn: refused without a record.
  for (const char* key : {"name", "start_time", "status", "type", "overwrite", "week"}) {
    std::string text = kTask;
    const size_t at = text.find(std::string(key) + "=");
    text.erase(at, text.find('\n', at) - at + 1);
    root.write("/etc/tavik/backup4", text);
    b = backup(4);
    EXPECT_EQ(b.result, 0xFFFFFFFFu) << key;
    EXPECT_EQ(b.size, 0u) << key;
  }
  b = backup(99);
  EXPECT_EQ(b.result, 0xFFFFFFFFu);
  EXPECT_EQ(b.size, 0u);
}

TEST_F(BackupTest, AFolderListLongerThanOneFrameIsRefused) {
  std::string folder;
  while (folder.size() < 2000) folder += "/mnt/array1/share" + std::to_string(folder.size()) + "<>/mnt/usbdisk1/bk<>";
  std::string task = kTask;
  task.replace(task.find("folder="), std::string::npos, "folder=" + folder + "\n");
  root.write("/etc/tavik/backup2", task);
  BackupInfo b = backup(2);
  EXPECT_EQ(b.result, 0xFFFFFFFFu);
  EXPECT_EQ(b.size, 0u);
  link.mtu_size = 9000;  // jumbo frames carry it
  b = backup(2);
  EXPECT_EQ(b.result, 0u);
  EXPECT_EQ(b.folder, folder);
}

// ---- iSCSI target sessions ------------------------------------------------------------------

class IscsiTest : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    root.write("/etc/tavik/info", "workingmode=iSCSI\n");
    root.write("/etc/tavik/iscsi_info", "iscsi_service=on\n");
    root.write("/proc/net/iet/session",
               "tid:2 name:iqn.2026-01.test.nas:vol2\n"
               "tid:1 name:iqn.2026-01.test.nas:vol1\n"
               "\tsid:281474997486080 initiator:iqn.1991-05.test.pc:desk\n"
               "\t\tcid:0 ip:192.168.50.10 state:active hd:none dd:none\n");
    root.write("/etc/ietd.conf",
               "Target  iqn.2026-01.test.nas:vol1\n\tLun 0 Path=/dev/md1,Type=fileio\n\tIncomingUser pcuser secret\n"
               "Target  iqn.2026-01.test.nas:vol2\n\tLun 0 Path=/dev/md2,Type=fileio\n");
  }
  std::string session(const std::string& name) {
    Bytes p(name.begin(), name.end());
    p.push_back(0);
    const Frame f = one({.code = ACP_iSCSI_TARGET, .payload = p});
    EXPECT_EQ(f.acp().command, 0xCE10);
    EXPECT_EQ(f.acp().result, 0u);
    EXPECT_EQ(f.ip_dst(), 0xFFFFFFFFu) << "always broadcast";
    const Bytes r = f.payload();
    EXPECT_EQ(r.size(), 512u);
    return text_at(r, 0, 512);
  }
};

TEST_F(IscsiTest, SessionTexts) {
  EXPECT_EQ(session(""), "session exist");
  EXPECT_EQ(session("iqn.2026-01.test.nas:vol1"),
            "tid:1 name:iqn.2026-01.test.nas:vol1\n\n\tsid:281474997486080 initiator:iqn.1991-05.test.pc:desk\n\n"
            "\t\tcid:0 ip:192.168.50.10 state:active hd:none dd:none\n\nneed authentication");
  EXPECT_EQ(session("iqn.2026-01.test.nas:vol2"), "tid:2 name:iqn.2026-01.test.nas:vol2\n");
  EXPECT_EQ(session("iqn.2026-01.test.nas:vol"), "") << "a name must end the line";
  EXPECT_EQ(session("iqn.2026-01.test.nas:vol9"), "");
  root.write("/proc/net/iet/session", "tid:1 name:iqn.2026-01.test.nas:vol1\n");
  EXPECT_EQ(session(""), "no session");
  root.write("/etc/tavik/iscsi_info", "iscsi_service=off\n");
  root.remove("/proc/net/iet/session");
  EXPECT_EQ(session("iqn.2026-01.test.nas:vol1"), "no session");
  root.remove("/etc/tavik/iscsi_info");
  EXPECT_EQ(session(""), "");
}

TEST_F(IscsiTest, LongLinesAreTakenWholeOrNotAtAll) {
  const std::string name = "iqn.2026-01.test.nas:" + std::string(200, 'v');
  root.write("/proc/net/iet/session", "tid:1 name:" + name + "\n\tsid:1 initiator:" + std::string(250, 'i') +
                                          "\n\t\tcid:0 ip:192.168.50.10 state:active\n");
  root.write("/etc/ietd.conf", "Target  " + name + "\n\tIncomingUser u p\n");
  const std::string text = session(name);
  EXPECT_EQ(text, "tid:1 name:" + name + "\n\n\tsid:1 initiator:" + std::string(250, 'i') + "\n");
}

TEST_F(IscsiTest, AnsweredOnlyInTheIscsiWorkingMode) {
  root.write("/etc/tavik/info", "workingmode=NAS\n");
  EXPECT_TRUE(send({.code = ACP_iSCSI_TARGET, .payload = Bytes{0}}).empty());
}

}  // namespace
