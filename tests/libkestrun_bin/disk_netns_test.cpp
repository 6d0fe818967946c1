// The disk signature names the unit that wrote it by the MAC address of its
// eth0: written, read back and recognised on a loop device from inside a
// network namespace whose eth0 has a known address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using ::testing::HasSubstr;

class SignatureNetNs : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    KT_REQUIRE_LOOP();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.61.2/24", "eth0");
    other = &lab->add_host("other", "192.168.61.3/24", "eth0");
    root.appliance();
    disk = std::make_unique<kt::LoopDevice>(4 << 20);
  }

  kt::RunResult cmd(const kt::NetLab::Host& h, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(h, argv, root.env());
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  const kt::NetLab::Host* other = nullptr;
  kt::SimRoot root;
  std::unique_ptr<kt::LoopDevice> disk;
};

TEST_F(SignatureNetNs, WrittenReadAndRecognised) {
  const std::string& dev = disk->dev();
  // Options behind the device, grouped or apart; an -e word other than yes/no
  // leaves cryptinfo as it was.
  ASSERT_EQ(cmd(*nas, {"disk_signature", "set", dev, "-r", "disk1", "-darray1", "-e", "maybe"}).code, 0);
  kt::RunResult got = cmd(*nas, {"disk_signature", "get", dev});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "version         1.00\nhdr_len         32\nraw_device_name disk1\nmac_address     " + nas->mac +
                         "\nin_device       array1\ncryptinfo       \n");
  // The record on disk, field by field (integers little-endian).
  const std::string raw = kt::run({"od", "-A", "d", "-t", "x1", "-N", "84", dev}).out;
  EXPECT_THAT(raw, HasSubstr("0000000 01 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00\n"));

  ASSERT_EQ(cmd(*nas, {"disk_signature", "set", dev, "-e", "yes"}).code, 0);
  EXPECT_THAT(cmd(*nas, {"disk_signature", "get", dev}).out,
              HasSubstr("raw_device_name \nmac_address     " + nas->mac + "\nin_device       \ncryptinfo       encrypted\n"));
  ASSERT_EQ(cmd(*nas, {"disk_signature", "set", dev, "-e", "no"}).code, 0);
  EXPECT_THAT(cmd(*nas, {"disk_signature", "get", dev}).out, HasSubstr("cryptinfo       normal\n"));

  EXPECT_EQ(cmd(*nas, {"ismydisk", dev}).code, 0);
  EXPECT_EQ(cmd(*other, {"ismydisk", dev}).code, 1);

  // Names that would run into the next field are refused, nothing written.
  kt::RunResult refused = cmd(*other, {"disk_signature", "set", dev, "-r", "disk1234567"});
  EXPECT_EQ(refused.code, 255);
  EXPECT_THAT(cmd(*nas, {"disk_signature", "get", dev}).out, HasSubstr("mac_address     " + nas->mac + "\n"));
  // An unknown option or -h fails without writing.
  EXPECT_EQ(cmd(*other, {"disk_signature", "set", dev, "-x"}).code, 255);
  EXPECT_EQ(cmd(*other, {"disk_signature", "set", dev, "-h"}).code, 255);
  EXPECT_EQ(cmd(*nas, {"ismydisk", dev}).code, 0);
  // A device that cannot be opened is a failure.
  kt::RunResult missing = cmd(*nas, {"disk_signature", "set", "/dev/kestrun-no-such-disk"});
  EXPECT_EQ(missing.code, 255);
  EXPECT_EQ(missing.out, "Err: write file open fail.(/dev/kestrun-no-such-disk)\n");
}

}  // namespace
