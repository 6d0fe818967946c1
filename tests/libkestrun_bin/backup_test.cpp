// The backup task helper through kestrun_cmd against a simulated root, with the
// real rsync as the judge of its location arguments: two generations of a task
// that keeps them by hard links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;

constexpr long long kFirst = 1800000000;   // 2027/01/15 08:00:00 UTC
constexpr long long kSecond = 1800086400;  // a day later

const char kUsage[] =
    "Usage of backup helper - Version 0.01.\n\n"
    "      GetDestination: Get the location of backup destination of specifed backup task\n"
    "                      GetDestination taskno pareno\n"
    "                Info: Show task's information.\n"
    "                      Info taskno\n"
    "            Destinfo: Show task's bakup pare information.\n"
    "                      Destinfo taskno\n"
    "             Version: Display version of this code\n"
    "                help: Show this message.\n\n";

class BackupHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    set_clock(kFirst);
  }
  void set_clock(long long t) { root.write("/.clock", std::to_string(t) + "\n"); }
  kt::RunResult helper(const Args& args) {
    Args argv{kt::bin("kestrun_cmd"), "backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, {"KESTRUN_CLOCK_FILE=" + root.path("/.clock"), "TZ=UTC"});
  }
  // The printed arguments, appliance paths moved into the tree; rsync runs on them.
  Args rsync_args(const std::string& line) {
    Args words;
    size_t at = 0;
    while (at < line.size()) {
      const size_t end = line.find_first_of(" \n", at);
      words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    for (size_t i = 0; i < 2 && i < words.size(); ++i) words[i] = root.path(words[i]);
    return words;
  }
  // The backup script makes the generation's folder first.
  void rsync(const std::string& line) {
    Args argv{"rsync", "-a"};
    const Args words = rsync_args(line);
    ASSERT_GE(words.size(), 2u);
    ASSERT_EQ(kt::run({"mkdir", "-p", words[1]}).code, 0);
    argv.insert(argv.end(), words.begin(), words.end());
    kt::RunResult r = kt::run(argv);
    ASSERT_EQ(r.code, 0) << line << r.out << r.err;
  }
  ino_t inode(const std::string& abs) {
    struct stat st {};
    EXPECT_EQ(stat(root.path(abs).c_str(), &st), 0) << abs;
    return st.st_ino;
  }
  kt::SimRoot root;
};

TEST_F(BackupHelper, TwoGenerationsShareUnchangedFilesByHardLinks) {
  root.write("/etc/tavik/backup1",
             "status=ready\ntype=day\nstart_time=03:00\nhardlink=on\nname=Nightly\n"
             "folder=/mnt/array1/share<>/mnt/usbdisk1/bk\ngeneration=5\n");
  root.write("/mnt/array1/share/docs/same.txt", "unchanged\n");
  root.write("/mnt/array1/share/docs/edited.txt", "first\n");

  kt::RunResult r = helper({"GetDestination", "1", "1"});
  EXPECT_EQ(r.code, 0);
  const std::string gen1 = "/mnt/usbdisk1/bk//task-Nightly/20270115080000/localhost/share/";
  ASSERT_EQ(r.out, "/mnt/array1/share/ " + gen1 + "\n") << "no earlier generation";
  rsync(r.out);

  root.write("/mnt/array1/share/docs/edited.txt", "second\n");
  set_clock(kSecond);
  r = helper({"GetDestination", "1", "1"});
  const std::string gen2 = "/mnt/usbdisk1/bk//task-Nightly/20270116080000/localhost/share/";
  ASSERT_EQ(r.out, "/mnt/array1/share/ " + gen2 + " --link-dest ../../../20270115080000/localhost/share/\n");
  rsync(r.out);

  EXPECT_EQ(root.read(gen2 + "docs/same.txt"), "unchanged\n");
  EXPECT_EQ(root.read(gen2 + "docs/edited.txt"), "second\n");
  EXPECT_EQ(root.read(gen1 + "docs/edited.txt"), "first\n");
  EXPECT_EQ(inode(gen2 + "docs/same.txt"), inode(gen1 + "docs/same.txt")) << "a hard link of the first generation";
  EXPECT_NE(inode(gen2 + "docs/edited.txt"), inode(gen1 + "docs/edited.txt"));
}

TEST_F(BackupHelper, TheLatestGenerationByNumber) {
  root.write("/etc/tavik/backup2",
             "hardlink=on\nname=T2\nfolder=/mnt/array1/share/sub<>/mnt/array2/bk/deep\n");
  for (const char* g : {"20260101000000", "99999999999999", "100000000000000000000", "20990101000000.old", "latest"})
    root.mkdir(std::string("/mnt/array2/bk/deep/task-T2/") + g);
  const kt::RunResult r = helper({"Destinfo", "2"});
  // A name longer than a 32-bit (or 64-bit) number still counts by its value.
  EXPECT_EQ(r.out,
            "/mnt/array1/share/sub/ /mnt/array2/bk/deep//task-T2/20270115080000/localhost/share/ --link-dest "
            "../../../100000000000000000000/localhost/share/\n");
}

TEST_F(BackupHelper, RemoteLocations) {
  root.write("/etc/tavik/backup3",
             "hardlink=on\nname=Off site\nfolder=/mnt/array1/share<>peer-nas@/mnt/array2/My Docs/x"
             "<><>peer-nas@/mnt/array1/pub<>/mnt/usbdisk1/bk<>-rf@/mnt/a/b<>/mnt/a/b<>/mnt/a/b<>-e/x/y\n");
  root.mkdir("/mnt/usbdisk1/bk/task-Off site/20260101000000");
  const kt::RunResult r = helper({"Destinfo", "3"});
  // Another host: rsync's daemon form, no --link-dest. A local destination of a
  // remote source names it by host. Locations rsync would take for options: nothing.
  EXPECT_EQ(r.out,
            "/mnt/array1/share/ rsync://peer-nas/array2_My%20Docs/\n"
            "rsync://peer-nas/array1_pub/ /mnt/usbdisk1/bk//task-Off site/20270115080000/peer-nas/pub/ --link-dest "
            "../../../20260101000000/peer-nas/pub/\n");
  EXPECT_EQ(helper({"GetDestination", "3", "2"}).out,
            "rsync://peer-nas/array1_pub/ /mnt/usbdisk1/bk//task-Off site/20270115080000/peer-nas/pub/ --link-dest "
            "../../../20260101000000/peer-nas/pub/\n");
  EXPECT_EQ(helper({"GetDestination", "3", "9"}).out, "");
}

TEST_F(BackupHelper, InfoAndRefusals) {
  root.write("/etc/tavik/backup4",
             "status=done\ntype=now\nstart_time=23:05\noverwrite=on\ncrypt=off\ncompress=maybe\nfolder=/a/b<>/c/d\n"
             "name=Weekly\nhardlink=off\ngeneration=x3\nother=ignored\n");
  EXPECT_EQ(helper({"Info", "4"}).out,
            "status=done\ntype=now\nstart_time=23:05\nweek=Unknown\noverwrite=on\ncrypt=off\ncompress=Unknown\n"
            "folder=/a/b<>/c/d\ntrashbox=Unknown\nmirror=Unknown\nlogfile=Unknown\nforce=Unknown\nname=Weekly\n"
            "hardlink=off\nkeep_generation=-1\n");
  EXPECT_EQ(helper({"Info", "77"}).out,
            "status=Unknown\ntype=Unknown\nstart_time=-1:-1\nweek=Unknown\noverwrite=Unknown\ncrypt=Unknown\n"
            "compress=Unknown\nfolder=\ntrashbox=Unknown\nmirror=Unknown\nlogfile=Unknown\nforce=Unknown\nname=\n"
            "hardlink=Unknown\nkeep_generation=-1\n")
      << "a missing task file: every field unknown";
  EXPECT_EQ(helper({"GetDestination", "4", "1"}).out, "/a/b/ /c/d/\n");
  EXPECT_EQ(helper({"Info", "4a"}).out, std::string("LibKestrunBin_LoadTaskInfo : -1\n") + kUsage);
  // A task name that would climb out of the destination folder.
  for (const char* name : {"../../etc", "..", "a/b"}) {
    root.write("/etc/tavik/backup5", std::string("hardlink=on\nname=") + name + "\nfolder=/a/b/c<>/d/e\n");
    EXPECT_EQ(helper({"GetDestination", "5", "1"}).out, std::string("LibKestrunBin_LoadTaskInfo : -1\n") + kUsage)
        << name;
  }
  EXPECT_EQ(helper({"GetDestination", "4"}).out, kUsage);
  EXPECT_EQ(helper({"Version"}).out, "0.01\n");
  EXPECT_EQ(helper({"--version"}).out, "0.01\n");
  EXPECT_EQ(helper({"what"}).out, kUsage);
  const kt::RunResult none = helper({});
  EXPECT_EQ(none.out, kUsage);
  EXPECT_EQ(none.code, 255);
}

// Info in JSON: the text form's KEY=value lines, the generation count a number.
TEST_F(BackupHelper, InfoInJson) {
  root.write("/etc/tavik/backup4",
             "status=done\ntype=now\nstart_time=23:05\noverwrite=on\nfolder=/a/b c<>/c/d\n"
             "name=Week \"7\"; #1\nhardlink=off\ngeneration=12\n");
  auto json_of = [&](const std::vector<std::string>& args) {
    Args argv{kt::bin("kestrun_cmd"), "-j", "backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return root.run(argv, nullptr, {"KESTRUN_CLOCK_FILE=" + root.path("/.clock"), "TZ=UTC"});
  };
  for (const char* task : {"4", "77"}) {
    const kt::RunResult r = json_of({"Info", task});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::ordered_json info = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(info["task"], task);
    std::string text;
    for (const auto& [key, v] : info.items())
      if (key != "task") text += key + "=" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
    EXPECT_EQ(text, helper({"Info", task}).out) << task;
  }
  const nlohmann::ordered_json info = nlohmann::ordered_json::parse(json_of({"Info", "4"}).out);
  EXPECT_EQ(info["keep_generation"], 12);
  EXPECT_EQ(info["name"], "Week \"7\"; #1");
  // A task number that is not one, and the operations without a JSON form:
  // nothing on standard output.
  for (const Args& args : {Args{"Info", "4a"}, Args{"Destinfo", "4"}, Args{"Info"}}) {
    const kt::RunResult r = json_of(args);
    EXPECT_EQ(r.code, 255) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err, "") << args[0];
  }
}

}  // namespace
