// The settings model and text helpers of confsmith, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kestrun_bin.h"
#include "load_config.h"
#include "kestrun/base/log.h"
#include "utils.h"

using namespace confsmith;

namespace {

// ---- Settings files ---------------------------------------------------------

TEST(ConfsmithKeyFile, KeysAndValuesAsTheLibraryReaderFindsThem) {
  KeyFile f;
  parse_key_file(
      "  spaced =  value  \n"
      "eq=a=b#c\n"
      "#hidden=comment\n"
      "hidden=real\r\n"
      "dup=first\n"
      "dup=second\n"
      "two words=x\n"
      "=empty key\n"
      "no equals sign\n"
      "last=no newline",
      &f);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"spaced", "  value  "}, {"eq", "a=b#c"}, {"hidden", "real"}, {"dup", "first"},
      {"two", "x"},            {"", "empty key"}, {"last", "no newline"}};
  for (const auto& [k, v] : want) {
    ASSERT_TRUE(f.values.count(k)) << k;
    EXPECT_EQ(f.values.at(k), v) << k;
  }
  EXPECT_EQ(f.values.size(), want.size());
}

class ConfsmithSettings : public ::testing::Test {
 protected:
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
  SettingsStore store;
};

TEST_F(ConfsmithSettings, TypedReaders) {
  root.write("/etc/tavik/t",
             "on=on\noff=off\nyes=yes\nempty=\nonx=on \nnum=42abc\nbad=abc\nbyte=300\ntext=abcdefgh\n");
  struct OnOff {
    const char* key;
    int want;
  };
  for (const OnOff& c : std::vector<OnOff>{{"on", 1}, {"off", 0}, {"yes", 0}, {"empty", 0}, {"onx", 0}, {"gone", -1}})
    EXPECT_EQ(LoadConfFileOnOffEx(store, "/etc/tavik/t", c.key, 5), c.want) << c.key;

  int32_t n = 7;
  EXPECT_EQ(LoadConfFileInt(store, "/etc/tavik/t", "num", &n), 0);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(LoadConfFileInt(store, "/etc/tavik/t", "bad", &n), 0);
  EXPECT_EQ(n, 0);
  uint8_t b = 0;
  EXPECT_EQ(LoadConfFileChar(store, "/etc/tavik/t", "byte", &b), 0);
  EXPECT_EQ(b, 44);  // 300 in 8 bits

  std::string text = "untouched";
  EXPECT_EQ(LoadConfFileString(store, "/etc/tavik/t", "text", &text, 5), 0);
  EXPECT_EQ(text, "abcd");
  text = "untouched";
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadConfFileString(store, "/etc/tavik/t", "gone", &text, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LoadConfFileStringEx:key=[gone] not found in /etc/tavik/t.\n");
  EXPECT_EQ(text, "untouched");
  // Above the debug level the line is not printed.
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadConfFileStringEx(store, "/etc/tavik/t", "gone", &text, 5, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- List files ---------------------------------------------------------------

TEST(ConfsmithLists, ShareLines) {
  const std::string name70(70, 'n');
  struct Case {
    std::string line;
    ShareInfo want;
  };
  const std::vector<Case> cases = {
      {"docs<>array1<>Docs<>a,b<>@g<>c<>@h<>1<>1<>0<>1<>txt<>1<>1<>9<>5<>6<>1<>\n",
       {"docs", "array1", "Docs", "a,b", "@g", "c", "@h", 1, 1, 0, 1, 1, 1, 1}},
      // A line with only a name: its newline belongs to the name, the rest is empty.
      {"docs\n", {"docs\n", "", "", "", "", "", "", 0, 0, 0, 0, 0, 0, 0}},
      // Numbers are stored in a byte; a non-number is 0; the last field's newline
      // does not stop it being a number.
      {name70 + "<>v<>c<><><><><>257<>x<>2<>0<><>0<>0<>0<>0<>0<>1\n",
       {std::string(59, 'n'), "v", "c", "", "", "", "", 1, 0, 2, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const ShareInfo s = parse_shareinfo_line(c.line);
    EXPECT_EQ(s.name, c.want.name);
    EXPECT_EQ(s.volume, c.want.volume);
    EXPECT_EQ(s.comment, c.want.comment);
    EXPECT_EQ(s.rw_users, c.want.rw_users);
    EXPECT_EQ(s.rw_groups, c.want.rw_groups);
    EXPECT_EQ(s.ro_users, c.want.ro_users);
    EXPECT_EQ(s.ro_groups, c.want.ro_groups);
    EXPECT_EQ(std::vector<int>({s.smb, s.afp, s.ftp, s.rsync, s.read_only, s.trash, s.sftp}),
              std::vector<int>({c.want.smb, c.want.afp, c.want.ftp, c.want.rsync, c.want.read_only, c.want.trash,
                                c.want.sftp}))
        << c.line;
  }
}

TEST(ConfsmithLists, SideListsFirstRecordDecidesServicesAddUp) {
  List<ShareHidden> hidden;
  hidden.records = {parse_hidden_line("a<>off<><><><><><><>\n"), parse_hidden_line("a<>on<><><><><><><>\n"),
                    parse_hidden_line("b<>on<><><><><><><>\n"), parse_hidden_line("c<>on\n")};
  List<Offline> offline;
  offline.records = {parse_offline_line("a<>on<>manual<><><><><><>\n"), parse_offline_line("a<>off<>x<><><><><><>\n")};
  List<ShareVfs> vfs;
  vfs.records = {parse_vfs_line("docs<>off<>0<>1<>off<><><>\n"), parse_vfs_line("docs<>on<>0x1<>0<>on<><><>\n"),
                 parse_vfs_line("other<>off<>2<>01<>off<><><>\n")};
  SideLists side;
  side.index(hidden, vfs, offline);

  ASSERT_NE(side.hidden("a"), nullptr);
  EXPECT_FALSE(side.hidden("a")->visible);
  EXPECT_TRUE(side.hidden("b")->visible);
  EXPECT_FALSE(side.hidden("c")->visible) << "\"on\" followed by the line end is not on";
  EXPECT_EQ(side.hidden("A"), nullptr);
  ASSERT_NE(side.offline("a"), nullptr);
  EXPECT_TRUE(side.offline("a")->enabled);
  EXPECT_EQ(side.offline("a")->policy, "manual");

  const ShareVfs docs = side.vfs("docs");
  EXPECT_TRUE(docs.trash && docs.nfs && docs.lantern && docs.backup);
  EXPECT_FALSE(docs.audit);
  const ShareVfs other = side.vfs("other");
  EXPECT_FALSE(other.trash || other.nfs || other.backup);
  EXPECT_TRUE(other.lantern);
  EXPECT_FALSE(side.vfs("none").trash);
}

TEST_F(ConfsmithSettings, ListLoaders) {
  root.write("/etc/tavik/userinfo", "alice<>x<>\nbob<>y<>\n\n");
  List<UserInfo> users;
  EXPECT_EQ(load_userinfo(kUserInfoFile, &users), 3);
  ASSERT_EQ(users.records.size(), 3u);
  EXPECT_EQ(users.records[1].name, "bob");
  EXPECT_EQ(users.records[2].name, "\n");

  root.write("/etc/tavik/groupinfo", "");
  List<GroupInfo> groups;
  EXPECT_EQ(load_groupinfo(kGroupInfoFile, &groups), 0);

  // Traced: a record's allocation, then what its fields say.
  root.write("/etc/tavik/shareinfo.vfs", "a<>on<>0<>0<>off<><><>\nb<>off<>0<>1<>on<><><>\n");
  List<ShareVfs> vfs;
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_shareinfo_vfs(&vfs), 2);
  const std::string trace = testing::internal::GetCapturedStdout();
  debug = 0;
  const size_t more = trace.find("allocate memory for SHARE_VFS structure......");
  ASSERT_NE(more, std::string::npos) << trace;
  EXPECT_LT(trace.find(" done.\n", more), trace.find("load_config: b\ttrash disable\t")) << trace;

  testing::internal::CaptureStderr();
  EXPECT_EQ(load_userinfo(kPdcUserInfoFile, &users), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't Open : /etc/tavik/pdcuserinfo\n");
  EXPECT_TRUE(users.records.empty());
}

// ---- Text helpers -------------------------------------------------------------

TEST(ConfsmithText, ReplaceText) {
  std::string t = "a@b@@c";
  EXPECT_EQ(replace_text(&t, "@", ""), 1);
  EXPECT_EQ(t, "abc");
  t = "CORP+a,CORP+b";
  replace_text(&t, "CORP+", "");
  EXPECT_EQ(t, "a,b");
  t = "tail";
  testing::internal::CaptureStdout();
  replace_text(&t, "^", "head-");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[waring! utils 218] this routine have a over flow probabirity.\n");
  EXPECT_EQ(t, "head-tail");
  // Any pattern that begins with '^' stands for the start alone.
  testing::internal::CaptureStdout();
  replace_text(&t, "^x", "new-");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t, "new-head-tail");
}

TEST(ConfsmithText, Charsets) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "CP932"}, {9, "CP860"}, {12, "CP1252"}, {18, "ISO8859-1"}, {22, "ISO8859-15"}, {23, "CP932"}, {-1, "CP932"}};
  for (const auto& [index, name] : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(IconvCodeCharset(index), name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ">IconvCodeCharset CodePage=" + std::to_string(index) + ",charset=" + name + "\n");
  }
}

TEST(ConfsmithText, Shaper) {
  struct Case {
    std::string in;
    int kind;
    std::string out;
  };
  const std::string long_part(200, 'x');
  const std::vector<Case> cases = {
      {"alice,bob", kShapeUsers, "alice,bob"},
      {"alice,CORP+\"bob\"", kShapeUsers, "alice,CORP+\"bob\""},
      {"staff,CORP+domain users", kShapeGroups, "@staff,@CORP+\"domain users\""},
      {"@staff,@CORP+\"domain users\"", kShapeGroups, "@staff,@CORP+\"domain users\""},
      {"A+b+c", kShapeUsers, "A+\"b+c\""},
      {"a,,b", kShapeGroups, "@a,@,@b"},
      // Every account whole: no part is cut, a part the server would split
      // (blank, tab, ';') stands in quotes, and only the marking '@' of a
      // group goes.
      {"D+" + long_part, kShapeUsers, "D+\"" + long_part + "\""},
      {"sales team,@\"night shift\"", kShapeGroups, "@\"sales team\",@\"night shift\""},
      {"bob;x,tab\tbed,\"John Smith\"", kShapeUsers, "\"bob;x\",\"tab\tbed\",\"John Smith\""},
      {"EX AMPLE+J S", kShapeUsers, "\"EX AMPLE\"+\"J S\""},
      {"@ops@corp", kShapeGroups, "@ops@corp"},
  };
  for (const Case& c : cases) {
    std::string list = c.in;
    EXPECT_EQ(KstSambaFormatShaper(&list, c.kind), 0);
    EXPECT_EQ(list, c.out) << c.in;
  }
  std::string empty;
  EXPECT_EQ(KstSambaFormatShaper(&empty, kShapeUsers), 1);
  EXPECT_EQ(empty, "");
}

TEST(ConfsmithText, NamesThatFilesCanCarry) {
  for (const char* ok : {"docs", "My Files", "a$", "CORP+x", "caf\xc3\xa9", "@staff"})
    EXPECT_TRUE(name_is_safe(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a[b", "a]b", "%U", "a\"b", "a\nb", "a\tb", "a\x7f"})
    EXPECT_FALSE(name_is_safe(bad)) << bad;

  std::string which;
  EXPECT_TRUE(account_list_is_safe("alice,CORP+\"bob\",,@staff", &which));
  EXPECT_TRUE(account_list_is_safe("", &which));
  EXPECT_FALSE(account_list_is_safe("alice,%U,bob", &which));
  EXPECT_EQ(which, "%U");
  EXPECT_FALSE(account_list_is_safe("alice,x\n", &which));
  EXPECT_EQ(which, "x\n");
  // Quotes only as one pair around an account part: any other quote belongs
  // to a name that no list syntax can carry.
  for (const char* ok : {"\"bob\"", "@\"staff\"", "CORP+\"domain users\"", "\"CORP+bob\"", "A+b+\"c\""})
    EXPECT_TRUE(account_is_safe(ok)) << ok;
  for (const char* bad : {"a\"b", "\"bob", "bob\"", "CORP+\"a\"b\"", "\"\"", "\"", "CORP\"+x\""})
    EXPECT_FALSE(account_is_safe(bad)) << bad;
  // An element of 255 characters is the longest a server line may carry.
  EXPECT_TRUE(account_is_safe(std::string(255, 'a')));
  EXPECT_FALSE(account_is_safe(std::string(256, 'a')));
  EXPECT_FALSE(account_list_is_safe("alice," + std::string(256, 'b'), &which));
  // The SMB list syntax reads these first characters as a group or netgroup.
  for (const char* user : {"alice", "CORP+bob", "\"bob\"", "a@b", "a+b"}) EXPECT_TRUE(smb_user_is_safe(user)) << user;
  for (const char* group : {"@staff", "+staff", "&net", "\"@staff\""}) EXPECT_FALSE(smb_user_is_safe(group)) << group;
}

// A value ending in a backslash would take the next line of the SMB file in.
TEST(ConfsmithText, SmbValues) {
  std::string logged;
  kestrun::log_set_sink([](int, const char* line, void* ctx) { static_cast<std::string*>(ctx)->append(line); },
                        &logged);
  for (const char* kept : {"", "Files", "a\\b", "C:\\x\\y (Read Only)"}) EXPECT_EQ(smb_value(kept, "v", "f"), kept);
  EXPECT_EQ(logged, "");
  for (const char* dropped : {"ends\\", "ends\\  ", "\\", "tab\\\t"}) EXPECT_EQ(smb_value(dropped, "v", "f"), "");
  EXPECT_NE(logged.find("v left out of f: it ends in a backslash"), std::string::npos) << logged;
  kestrun::log_set_sink(nullptr, nullptr);
}

// ---- Mounts, spool folder, host settings ----------------------------------------

TEST_F(ConfsmithSettings, MountTest) {
  root.write("/proc/mounts",
             "/dev/sda1 /mnt/usbdisk10 vfat rw 0 0\n"
             "/dev/sdb1 /mnt/disk2 xfs_fake rw 0 0\n"
             "/dev/sdc1 /mnt/usbdisk2 ntfs ro 0 0\n"
             "/dev/sdd1 /mnt/usbdisk3 ext4 rw 0 0\n"
             "/dev/sde1 /mnt/usbdisk4 hfsplus rw 0 0\n");
  MountTable mounts;
  struct Case {
    const char* path;
    int mounted;
    int fs;
  };
  const std::vector<Case> cases = {{"/mnt/usbdisk1", 0, kFsUnknown}, {"/mnt/disk2", 1, kFsXfs},
                                   {"/mnt/usbdisk2", 1, kFsNtfs},    {"/mnt/usbdisk3", 0, kFsUnknown},
                                   {"/mnt/usbdisk4", 1, kFsHfsplus}, {"/mnt/usbdisk2\ntrailing", 1, kFsNtfs}};
  for (const Case& c : cases) {
    int fs = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(mounts.isMounted(c.path, &fs), c.mounted) << c.path;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs, c.fs) << c.path;
    EXPECT_EQ(out, std::string(c.path) == "/mnt/usbdisk3" ? "unknown fs_type [ext4]\n" : "") << c.path;
  }
  EXPECT_TRUE(fs_is_read_only(kFsNtfs) && fs_is_read_only(kFsHfsplus) && !fs_is_read_only(kFsVfat));

  // No mount table: nothing is mounted, and every test says why.
  root.remove("/proc/mounts");
  MountTable none;
  testing::internal::CaptureStdout();
  EXPECT_EQ(none.isMounted("/mnt/usbdisk2", nullptr), 0);
  EXPECT_EQ(none.isMounted("/mnt/usbdisk2", nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "grep_file:file /proc/mounts open fail.\ngrep_file:file /proc/mounts open fail.\n");
}

TEST_F(ConfsmithSettings, SpoolDirectory) {
  root.write("/etc/nas_feature", "MAX_DISK_NUM=4\nMAX_ARRAY_NUM=2\n");
  struct Case {
    const char* diskinfo;
    int result;
    const char* dir;
  };
  const std::vector<Case> cases = {
      {"array1=off\narray2=raid1\ndisk1=array2\n", 0, "/mnt/array2"},
      {"usb_disk1=normal\narray1=raid5\n", 0, "/mnt/disk1"},  // the USB line names disk1 too
      {"array1=raid5 disk3=normal\n", 0, "/mnt/disk3"},
      {"array1=off\ndisk1=array1\n", 1, ""},
  };
  for (const Case& c : cases) {
    SettingsStore fresh;
    root.write("/etc/tavik/diskinfo", c.diskinfo);
    std::string dir = "stale";
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetSpoolDirectory(fresh, &dir), c.result) << c.diskinfo;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dir, c.dir);
  }
  root.remove("/etc/tavik/diskinfo");
  SettingsStore fresh;
  std::string dir;
  EXPECT_EQ(GetSpoolDirectory(fresh, &dir), -1);
  root.write("/etc/nas_feature", "MAX_DISK_NUM=4\n");
  EXPECT_EQ(GetSpoolDirectory(fresh, &dir), -1);
}

TEST_F(ConfsmithSettings, HostSettings) {
  root.write("/etc/nas_feature", "MAX_ARRAY_NUM=2\nMAX_DISK_NUM=3\nMAX_USBDISK_NUM=2\n");
  root.write("/etc/passwd", "root:x:0:0::/:/bin/sh\nguest:x:98:98::/:/bin/false\n");
  struct Case {
    const char* domain;
    bool d, a, s, sh;
  };
  const std::vector<Case> modes = {{"on", true, false, false, false},   {"ad", false, true, false, false},
                                   {"server", false, false, true, false}, {"share", false, false, false, true},
                                   {"off", false, false, false, false},  {"AD", false, false, false, false}};
  for (const Case& m : modes) {
    root.write("/etc/tavik/info", std::string("domain=") + m.domain + "\n");
    SettingsStore fresh;
    InfoSettings info;
    testing::internal::CaptureStdout();
    load_info(fresh, &info);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("load_info ItemValue = ") + m.domain + "\n"), std::string::npos);
    EXPECT_EQ(std::vector<bool>({info.domain, info.ads, info.server, info.share}),
              std::vector<bool>({m.d, m.a, m.s, m.sh}))
        << m.domain;
  }

  root.write("/proc/sys/kernel/hostname", "first.second.third\n");
  root.write("/etc/tavik/info",
             "wg=GROUP\ncodepage=CP860\nsmb2=off\nanonyftp_mode=write\n"
             "syslog_forward_item=system<>file_iscsi<>bogus\n");
  root.write("/etc/tavik/diskinfo", "array1=raid5\narray2=raid61\ndisk1=array1\ndisk2=mc\nusb_disk2=normal\n");
  SettingsStore fresh;
  InfoSettings info;
  testing::internal::CaptureStdout();
  load_info(fresh, &info);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(info.netbios_name, "first");
  EXPECT_EQ(info.workgroup, "GROUP");
  EXPECT_EQ(info.codepage, 9);
  EXPECT_FALSE(info.smb2);
  EXPECT_TRUE(info.info_share) << "a missing on/off key counts as set";
  EXPECT_TRUE(info.anonymous_ftp_writable);
  EXPECT_TRUE(info.forward_system && info.forward_file_iscsi);
  EXPECT_FALSE(info.forward_file_smb || info.forward_file_ftp);
  EXPECT_NE(out.find("load_info in load_config: syslog forward item include unknown value.\n"), std::string::npos);
  EXPECT_EQ(std::vector<int>(info.array_kind, info.array_kind + 3), std::vector<int>({kRaid5, kRaid61, 0}));
  EXPECT_EQ(std::vector<int>(info.disk_kind, info.disk_kind + 3), std::vector<int>({2, kDiskMc, kDiskNormal}));
  EXPECT_EQ(std::vector<bool>(info.usb_used, info.usb_used + 2), std::vector<bool>({true, false}));
  EXPECT_TRUE(info.guest_account);

  // Host names: empty before the first dot, and at most 19 characters.
  for (const auto& [host, name] : std::vector<std::pair<std::string, std::string>>{
           {".lead\n", ""}, {"abcdefghijklmnopqrstuvwxyz\n", "abcdefghijklmnopqrs"}}) {
    root.write("/proc/sys/kernel/hostname", host);
    root.write("/etc/tavik/info", "codepage=cp437\n");
    SettingsStore again;
    testing::internal::CaptureStdout();
    load_info(again, &info);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.netbios_name, name);
    EXPECT_EQ(info.codepage, 0);
  }
}

TEST_F(ConfsmithSettings, DfsSettings) {
  root.write("/etc/tavik/msdfs",
             "msdfs_function=on\nmsdfs_root_as_link=off\nmsdfs_root_name=root\nmsdfs_root_path=/mnt/r\n"
             "msdfs_link1_name=one\nmsdfs_link1_unc1=\\\\s\\one\n"
             "msdfs_link2_name=\nmsdfs_link3_name=three\n");
  MsdfsInfo dfs;
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_msdfsinfo(store, &dfs), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(dfs.enabled);
  EXPECT_FALSE(dfs.root_as_link);
  EXPECT_EQ(dfs.root_path, "/mnt/r");
  ASSERT_EQ(dfs.links.size(), 3u);
  EXPECT_EQ(dfs.links[0].unc1, "\\\\s\\one");
  EXPECT_TRUE(dfs.links[0].enabled);
  EXPECT_FALSE(dfs.links[1].enabled);
  EXPECT_TRUE(dfs.links[2].enabled);

  // With the root as link, an empty first link turns DFS off.
  root.write("/etc/tavik/msdfs", "msdfs_function=on\nmsdfs_root_as_link=on\nmsdfs_link1_name=\n");
  SettingsStore fresh;
  testing::internal::CaptureStdout();
  load_msdfsinfo(fresh, &dfs);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(dfs.enabled);
  EXPECT_TRUE(dfs.root_as_link);
}

TEST_F(ConfsmithSettings, CrawlerAccount) {
  CrawlerAccount account;
  EXPECT_EQ(load_crawler_account(store, &account), -1);
  EXPECT_EQ(account.user, "");
  root.write("/etc/tavik/lantern", "lantern_crawler_user=crawl\nlantern_password=pw\n");
  root.write("/etc/tavik/info", "hostname=NAS\n");
  SettingsStore fresh;
  EXPECT_EQ(load_crawler_account(fresh, &account), 0);
  EXPECT_EQ(account.user, "crawl");
  EXPECT_EQ(account.password, "pw");
  EXPECT_EQ(account.hostname, "NAS");
}

}  // namespace
