// The serial line test and the flash erase through the library's command-line
// front end: what a maintenance script sees of their results.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(MaintenanceCommands, ExitStatusCarriesTheResult) {
  kt::SimRoot root;
  root.write("/proc/mtd", "mtd3: 00400000 00020000 \"nboot\"\nmtd4: 0f000000 00020000 \"nroot\"\n");
  root.fake("nvram").output("EnableNandBoot=0\n");
  root.fake("flash_eraseall").action("[ \"$1\" = /dev/mtdchar3 ] || exit 1\n");
  kt::RunResult r = root.run({kt::bin("kestrun_cmd"), "nand_erase"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Erasing /dev/mtdchar3 ...\nErasing /dev/mtdchar4 ...\n");
  r = root.run({kt::bin("kestrun_cmd"), "ups_test"});  // no port in the tree
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "");
}

}  // namespace
