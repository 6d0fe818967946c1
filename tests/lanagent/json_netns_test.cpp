// The client's JSON form (-j) against a real daemon in another network namespace:
// every query command's document parses, carries the reply's fields and the
// values its text form prints, and is all that reaches standard output.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;

constexpr char kServicePassword[] = "servpass";
constexpr char kTimeout[] = ">RecvFromSocket:timeout:Connection timed out\n";
// Fri Nov 14 22:13:20 UTC 2023, the appliance's clock.
constexpr char kClock[] = "1700000000\n";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Json when(int y, int mo, int d, int h, int mi, int s) {
  return {{"year", y}, {"month", mo}, {"day", d}, {"hour", h}, {"minute", mi}, {"second", s}};
}

class JsonClient : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.50.2/24");
    pc = &lab->add_host("pc", "192.168.50.10/24");
    root.appliance().link_kernel_net();
    root.write("/etc/tavik/info", "workingmode=0\nwg=WORKGROUP\nmy_ipaddress=192.168.50.2\n"
                                  "my_subnetmask=255.255.255.0\n");
    root.write("/bin/hostname", "#!/bin/sh\necho KS-UNIT\n", 0755);
    root.write("/etc/lanagent_server.passwd", kt::password_hash(kServicePassword) + "\n", 0600);
    // The model: its feature store (for the feature set) and the storage counts.
    root.feature_store({});
    root.mkdir("/usr/local/bin");
    for (const char* name : {"putfeat", "showfeat"})
      ASSERT_EQ(symlink(kt::bin(name).c_str(), root.path(std::string("/usr/local/bin/") + name).c_str()), 0);
    ASSERT_EQ(root.run({kt::bin("putfeat"), "-f", "SERIES_NAME=KS-4200", "SUPPORT_RAID=off", "MAX_ARRAY_NUM=1",
                        "MAX_DISK_NUM=2", "MAX_USBDISK_NUM=1", "DEVICE_NETWORK_PRIMARY=eth0"})
                  .code,
              0);
    root.write("/etc/nas_feature", root.run({kt::bin("showfeat")}).out);
    // Storage: a mirrored array of both disks, a USB disk, one LVM volume that
    // is mounted (on a folder of the test tree).
    root.write("/etc/tavik/diskinfo", "array1=raid1\ndisk1=array1\ndisk2=array1\nusb_disk1=usbdisk1\n");
    root.write("/dev/disk1", "");
    root.write("/dev/disk2", "");
    root.write("/tmp/pvlist", "/dev/md2<>/dev/lvm_array1<>array1<>\n");
    root.write("/tmp/lvlist", "/dev/lvm_array1/lvm110_share<>array1<>1G\n");
    root.mkdir("/mnt/lvm/lvm_array1/lvm110_share");
    root.write("/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/lvm_array1/lvm110_share /mnt/lvm/lvm_array1/lvm110_share "
                               "xfs rw 0 0\n");
    // Backup tasks: values with quotes, a backslash, ';', '#' and a byte that is
    // no UTF-8.
    root.write("/etc/tavik/backup2",
               "name=Night \"A\" \\ x;#\nstart_time=03:00\nstatus=err\ntype=week\noverwrite=on_del\nweek=Sat\n"
               "week_type=1\nmirror=on\nforce=on\nkeep_generation=4\nmonth=7\nfolder=/mnt/array1/\xff<>/mnt/b\n");
    // The status monitor's files and the time synchronisation's result.
    root.write("/tmp/error_status", "disk1_error\t2012/01/02 03:04:05\n");
    root.write("/tmp/lcd_status", "buffer0=disk1_error\t2012/01/02 03:04:05\nbuffer1=\t\nbuffer2=\t\n");
    root.write("/etc/tavik/ntp_result", "2012/01/02 03:04:05\n");
    root.write("/.clock", kClock);
    Args env = root.env();
    env.push_back("KESTRUN_CLOCK_FILE=" + root.path("/.clock"));
    env.push_back("TZ=IST-5:30");  // local standard time 5:30 east of UTC
    lab->spawn(*nas, {kt::bin("lanagent_server"), "-f", "-i", "eth0"}, env, root.path("/tmp/daemon.out"));
    ASSERT_TRUE(kt::wait_until([&] { return client({"-c", "get_raid_info"}).out.find("len=") == 0; }))
        << "the daemon does not answer";
  }

  kt::RunResult client(Args args) {
    Args argv{kt::bin("lanagent_client"), "-i", "eth0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*pc, argv,
                     {"KESTRUN_ROOT=" + pc_root.dir(), std::string("LANAGENT_SERVICE_PASSWORD=") + kServicePassword});
  }

  // The command's JSON form: status 0 and a document on standard output.
  Json json(Args args) {
    args.push_back("-j");
    const kt::RunResult r = client(args);
    EXPECT_EQ(r.code, 0) << args[1] << "\n" << r.err;
    const Json doc = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << args[1] << " printed: " << r.out;
    return doc;
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* pc = nullptr;
  kt::SimRoot root, pc_root;
};

TEST_F(JsonClient, DiscoverAndInterfaces) {
  const kt::RunResult r = client({"-c", "discover", "-s", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json found = Json::parse(r.out);
  ASSERT_EQ(found.size(), 1u) << r.out;
  const Json& a = found[0];
  EXPECT_EQ(a["hostname"], "KS-UNIT");
  EXPECT_EQ(a["ip"], "192.168.50.2");
  EXPECT_EQ(a["mask"], "255.255.255.0");
  EXPECT_EQ(a["product_id"], 0x7E51);
  EXPECT_EQ(a["group_name"], "WORKGROUP");
  EXPECT_EQ(a["hq_servd_ver"], 0x0230);
  EXPECT_EQ(a["eth0_mac"], upper(nas->mac));
  EXPECT_EQ(a["time"]["year"], 2023);
  EXPECT_FALSE(a.contains("key")) << "the connection key scrambles this PC's passwords";
  // The text form's lines (the show line and the count) went to standard error;
  // the list file holds the same values.
  EXPECT_NE(r.err.find("total:1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(upper(nas->mac)), std::string::npos) << r.err;
  char line[200];
  std::snprintf(line, sizeof line, "  1:%4x, %15s, %15s,%15s, %15s, %x,%s,%s\n", a["product_id"].get<unsigned>(),
                a["ip"].get<std::string>().c_str(), a["mask"].get<std::string>().c_str(),
                a["DNS1"].get<std::string>().c_str(), a["DNS2"].get<std::string>().c_str(), a["flag"].get<unsigned>(),
                a["hostname"].get<std::string>().c_str(), a["product"].get<std::string>().c_str());
  EXPECT_EQ(pc_root.read("/tmp/list_homarra.txt"), line);
  // Nobody of that product: an empty list, not a failure.
  EXPECT_EQ(json({"-c", "discover", "-p", "3006"}), Json::array());

  const Json list = json({"-c", "get_if_info"});
  EXPECT_EQ(list["pkt_ver"], 0x00010000);
  EXPECT_EQ(list["len"], 96);
  EXPECT_EQ(list["if_count"], 2);
  EXPECT_EQ(list["names"].get<std::set<std::string>>(), (std::set<std::string>{"lo", "eth0"}));

  EXPECT_EQ(json({"-c", "get_if_info_detail"}),
            (Json{{"pkt_ver", 0x00010001},
                  {"len", 152},
                  {"name", "eth0"},
                  {"ip_count", 1},
                  {"flags", 1},
                  {"enabled", true},
                  {"mac", upper(nas->mac)},
                  {"entries", {{{"family", 1}, {"method", 1}, {"ip", "192.168.50.2"}, {"mask", "255.255.255.0"}}}},
                  {"err_status", 1}}));
  // A refused reply: a non-zero status, the text form's message on standard
  // error, nothing on standard output.
  const kt::RunResult refused = client({"-c", "get_if_info_detail", "-C", "eth9", "-j"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "failed\n");
}

TEST_F(JsonClient, Storage) {
  EXPECT_EQ(json({"-c", "get_raid_info"}),
            (Json{{"pkt_ver", 0x00010000},
                  {"len", 96},
                  {"max_array_count", 1},
                  {"max_hdd_count", 2},
                  {"max_usb_count", 1},
                  {"lvm_volume_count", 1},
                  {"entries",
                   {{{"kind", 0}, {"index", 1}, {"status", 4}, {"status_index", 0}, {"lvm", 1}, {"lvm_cnt", 1}},
                    {{"kind", 1}, {"index", 1}, {"status", 19}, {"status_index", 1}, {"lvm", 0}, {"lvm_cnt", 0}},
                    {{"kind", 1}, {"index", 2}, {"status", 19}, {"status_index", 1}, {"lvm", 0}, {"lvm_cnt", 0}},
                    {{"kind", 2}, {"index", 1}, {"status", 2}, {"status_index", 0}, {"lvm", 0}, {"lvm_cnt", 0}}}}}));

  // Every appliance's answer, in an array.
  const Json table = json({"-c", "info_raid"});
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(table[0]["entries"].size(), 8u);
  EXPECT_EQ(table[0]["entries"][0],
            (Json{{"hdd_type", 4}, {"type_name", "raid1"}, {"index", 0}, {"fs_type", 0}, {"block_size", 512},
                  {"block_all", 2048}, {"block_free", 0}, {"block_free_user", 0}, {"path", "/mnt/array1"}}));
  EXPECT_EQ(table[0]["entries"][7]["type_name"], "unknow type");

  const Json detail = json({"-c", "get_hdd_info_detail", "-C", "disk2"});
  EXPECT_EQ(detail, (Json::array({{{"pkt_ver", 0x00010000},
                                   {"len", 128},
                                   {"index", 1},
                                   {"kind", 1},
                                   {"hdd_type", 4},
                                   {"type_name", "raid1"},
                                   {"object_index", 1},
                                   {"fs_type", 0},
                                   {"block_size", 512},
                                   {"block_all", 2048},
                                   {"block_free", 0},
                                   {"block_free_user", 0},
                                   {"path", "/mnt/array1"}}})));

  EXPECT_EQ(json({"-c", "get_lvm_volume_info"}), Json::parse(R"([{"count":1,"indexes":[110]}])"));

  // The mounted volume's usage is the file system's: the same figures in both forms.
  const Json lvm = json({"-c", "get_lvm_info_detail", "-C", "110"});
  ASSERT_EQ(lvm.size(), 1u);
  const Json& v = lvm[0];
  EXPECT_EQ(v["index"], 110);
  EXPECT_EQ(v["name"], "share");
  EXPECT_EQ(v["hdd_type"], 8);
  EXPECT_EQ(v["path"], "/mnt/lvm/lvm_array1/lvm110_share");
  EXPECT_GT(v["block_all"].get<uint64_t>(), 0u);
  const std::string text = client({"-c", "get_lvm_info_detail", "-C", "110"}).out;
  std::string want = " -- lvm volume index lvm1100 --\n lvm volume name share\n fs_type " + v["fs_type"].dump() + "\n";
  for (const char* f : {"block_size", "block_all", "block_free", "block_free_user"})
    want += std::string(" ") + f + " " + v[f].dump() + "\n";
  want += " path /mnt/lvm/lvm_array1/lvm110_share\n ------------\n";
  // The free counts may move between the two runs; the rest may not.
  EXPECT_EQ(text.substr(0, text.find(" block_free ")), want.substr(0, want.find(" block_free "))) << text;
  EXPECT_EQ(text.substr(text.find(" path ")), want.substr(want.find(" path ")) + kTimeout);

  // A query no appliance answers with success: status 1, nothing on standard output.
  const kt::RunResult none = client({"-c", "get_hdd_info_detail", "-C", "array2", "-j"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, std::string("failed\n") + kTimeout);
}

TEST_F(JsonClient, StatusFeaturesBackupAndClock) {
  EXPECT_EQ(json({"-c", "get_feature", "-H", "KS-UNIT", "-F", "SERIES_NAME"}),
            (Json{{"len", 9}, {"key", "SERIES_NAME"}, {"msg", "\"KS-4200\""}}));
  EXPECT_EQ(json({"-c", "set_feature", "-H", "KS-UNIT", "-F", "SUPPORT_RAID", "-V", "on"}),
            (Json{{"len", 2}, {"key", "SUPPORT_RAID"}, {"msg", "on"}}));
  const kt::RunResult missing = client({"-c", "get_feature", "-H", "KS-UNIT", "-F", "NO_SUCH", "--json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "failed to get feature!\n");

  const Json backup = json({"-c", "get_backup_info", "-C", "2"});
  EXPECT_EQ(backup["name"], "Night \"A\" \\ x;#");
  EXPECT_EQ(backup["start_time"], "03:00");
  EXPECT_EQ(backup["folder"], "/mnt/array1/\xef\xbf\xbd<>/mnt/b") << "a byte that is no UTF-8 is replaced";
  EXPECT_EQ(backup["length"], 101 + std::string("/mnt/array1/\xff<>/mnt/b").size());
  // The text form prints the same numbers, in hexadecimal.
  char numbers[200];
  std::snprintf(numbers, sizeof numbers,
                "status=0x%08x\ntype=0x%08x\nweek=0x%08x\nworkmode=0x%08x\nkeep_generation=0x%02x\nmonth=0x%02x\n",
                backup["status"].get<unsigned>(), backup["type"].get<unsigned>(), backup["week"].get<unsigned>(),
                backup["workmode"].get<unsigned>(), backup["keep_generation"].get<unsigned>(),
                backup["month"].get<unsigned>());
  EXPECT_NE(client({"-c", "get_backup_info", "-C", "2"}).out.find(numbers), std::string::npos) << numbers;
  EXPECT_EQ(backup["workmode"], 0x00280010);

  EXPECT_EQ(client({"-c", "get_error_state"}).out,
            "format=101\nlcd0=disk1_error time=2012/01/02 03:04:05\nlcd1=free\nlcd2=free\n"
            "error1=15 disk1_error target=disk1 time=2012/01/02 03:04:05\ninfo=none\n" + std::string(kTimeout));
  const Json t = when(2012, 1, 2, 3, 4, 5);
  EXPECT_EQ(json({"-c", "get_error_state"}),
            (Json::array({{{"format", 101},
                           {"lcd",
                            {{{"name", "disk1_error"}, {"OccuredTime", t}},
                             {{"name", ""}, {"OccuredTime", nullptr}},
                             {{"name", ""}, {"OccuredTime", nullptr}}}},
                           {"error",
                            {{{"number", 1}, {"code", 15}, {"name", "disk1_error"}, {"target", "disk1"},
                              {"OccuredTime", t}}}},
                           {"info", Json::array()}}})));

  // The clock: UTC from the appliance's clock, the last synchronisation, and
  // local standard time 5:30 east (5 hours and 50 hundredths).
  EXPECT_EQ(client({"-c", "get_clock_state"}).out,
            "format=100\nntp_state=1\npresent_time=2023/11/14 22:13:20\nntp_time=2012/01/02 03:04:05\n"
            "timezone=+5.50\n" + std::string(kTimeout));
  EXPECT_EQ(json({"-c", "get_clock_state"}),
            (Json::array({{{"format", 100},
                           {"ntp_state", 1},
                           {"PresentTime", when(2023, 11, 14, 22, 13, 20)},
                           {"ntp_time", t},
                           {"TimeZone", {{"flag", 1}, {"hour", 5}, {"sec", 50}}}}})));
  root.write("/etc/tavik/ntp_result", "ntp failed\n");
  EXPECT_EQ(json({"-c", "get_clock_state"})[0]["ntp_time"], nullptr);
}

TEST_F(JsonClient, CommandsWithoutAJsonFormRefuseTheOption) {
  for (const char* command : {"cmd", "ping", "try_auth", "change_ip", "change_ip_if_set", "filesend", "firmup",
                              "no_such_command"}) {
    const kt::RunResult r = client({"-c", command, "-H", "KS-UNIT", "-C", "touch /tmp/ran", "-j"});
    EXPECT_EQ(r.code, 255) << command;
    EXPECT_EQ(r.out, "") << command;
    const std::string name = std::string(command) == "no_such_command" ? "no command" : command;
    EXPECT_EQ(r.err, "-j: " + name + " has no JSON form\n") << command;
  }
  EXPECT_FALSE(root.exists("/tmp/ran"));
}

}  // namespace
