// The system group database and the logical volume list of the settings model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "load_config.h"
#include "utils.h"

using namespace confsmith;

namespace {

class ConfsmithReaders : public ::testing::Test {
 protected:
  kt::SimRoot root;
  kt::SimRoot::Use use{root};
};

TEST_F(ConfsmithReaders, GroupsUpToTheFirstLineWithoutSeparators) {
  const std::string long_name(60, 'g');
  root.write("/etc/group",
             "root:x:0:\n"
             "staff:x:50:alice,bob\n"
             "extra:x:7:carol:odd\n" +  // the rest of the line, colons included
                 long_name + ":x:12345678901234567:dave\n"
                 "staff:x:51:mallory\n"  // a later record of a name does not replace the first
                 "broken:x\n"
                 "after:x:9:erin\n");
  Model model;
  const SystemGroups& g = model.system_groups();
  ASSERT_EQ(g.count, 5);
  EXPECT_EQ(&g, &model.system_groups());  // read once per run
  ASSERT_NE(g.find("staff"), nullptr);
  EXPECT_EQ(g.find("staff")->members, "alice,bob");
  EXPECT_EQ(g.find("staff")->gid, "50");
  EXPECT_EQ(g.find("root")->members, "");
  EXPECT_EQ(g.find("extra")->members, "carol:odd");
  const SystemGroup* cut = g.find(long_name.substr(0, 49));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->gid, "1234567890123");
  EXPECT_EQ(g.find("after"), nullptr);
  EXPECT_EQ(g.find("nosuch"), nullptr);
}

TEST_F(ConfsmithReaders, GroupMembersOfAWholeLongLine) {
  // A line longer than any fixed buffer is still one record.
  std::string members;
  for (int i = 0; i < 20000; ++i) members += (i ? ",u" : "u") + std::to_string(i);
  root.write("/etc/group", "big:x:100:" + members + "\nnext:x:101:zed\n");
  Model model;
  const SystemGroups& g = model.system_groups();
  ASSERT_EQ(g.count, 2);
  EXPECT_EQ(g.find("big")->members, members);
  EXPECT_EQ(g.find("next")->members, "zed");
}

TEST_F(ConfsmithReaders, MissingGroupFile) {
  Model model;
  testing::internal::CaptureStderr();
  EXPECT_EQ(model.system_groups().count, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't Open : /etc/group\n");
  EXPECT_EQ(model.system_groups().find("staff"), nullptr);
}

TEST(ConfsmithLvList, FirstFieldOfALine) {
  struct Case {
    const char* line;
    bool has;
    const char* field;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"/dev/vg1/lv1<>100G<>xfs\n", true, "/dev/vg1/lv1", "/vg1/lv1"},
      {"<><>/dev/lv2<>x", true, "/dev/lv2", "/lv2"},  // runs of delimiters count as one
      {"lvdata<>x\n", true, "lvdata", "lvdata"},      // no /dev/: kept whole
      {"vg/dev/lv<>", true, "vg/dev/lv", "ev/lv"},    // the first four characters, wherever /dev/ stands
      {"\n", false, "", ""},
      {"<><>\n", false, "", ""},
  };
  for (const Case& c : cases) {
    LvVolume v;
    EXPECT_EQ(parse_lvlist_line(c.line, &v), c.has) << c.line;
    if (!c.has) continue;
    EXPECT_EQ(v.field, c.field) << c.line;
    EXPECT_EQ(v.name, c.name) << c.line;
  }
  LvVolume v;
  ASSERT_TRUE(parse_lvlist_line("/dev/vg1/lv1<>", &v));
  EXPECT_EQ(lv_mount_point("/mnt/lvm", v), "/mnt/lvm/vg1/lv1");
}

TEST(ConfsmithLvList, NameCheck) {
  for (const char* ok : {"/vg1/lv1", "lv1", "/vg1//lv 1"}) EXPECT_TRUE(lv_name_is_safe(ok)) << ok;
  for (const char* bad : {"", "/", "/vg1/../etc", "/vg1/lv\n", "/vg[1]/lv", "/vg1/%lv", "/vg1/\"lv"})
    EXPECT_FALSE(lv_name_is_safe(bad)) << bad;
}

TEST_F(ConfsmithReaders, LvListLinesAndVolumes) {
  root.write("/tmp/lvlist", "/dev/vg1/lv1<>10G\n\n/dev/vg1/lv2<>20G");
  Model model;
  const LvList& l = model.lvlist();
  EXPECT_EQ(&l, &model.lvlist());
  EXPECT_EQ(l.count, 3);
  ASSERT_EQ(l.volumes.size(), 2u);
  EXPECT_EQ(l.volumes[0].name, "/vg1/lv1");
  EXPECT_EQ(l.volumes[1].name, "/vg1/lv2");
}

TEST_F(ConfsmithReaders, LvListMissingOrEmpty) {
  {
    Model model;
    EXPECT_FALSE(model.lvlist().present());
    EXPECT_TRUE(model.lvlist().volumes.empty());
  }
  root.write("/tmp/lvlist", "");
  Model model;
  EXPECT_TRUE(model.lvlist().present());
  EXPECT_EQ(model.lvlist().count, 0);
}

}  // namespace
