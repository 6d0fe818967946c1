// A program that defines its own `debug` shares it with the shared library: this
// test is such a program, linked with libkestrun_bin.so.
#include <gtest/gtest.h>

#include "harness.h"
#include "kestrun_bin.h"

int debug = 0;

#if defined(__SANITIZE_ADDRESS__)
// Two definitions of `debug` are the point here: AddressSanitizer is told to object
// only when their sizes differ.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=1"; }
#endif

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(DebugLevel, ProgramAndLibraryShareOneLevel) {
  kt::SimRoot root;
  auto use = root.use();
  root.write("/etc/libkestrun_bin.conf", "# library settings\ndebug=42\n");
  CaptureStdout();
  LibKestrunBin_DebugLevelInit();
  EXPECT_EQ(GetCapturedStdout(), "debug=42\n");
  EXPECT_EQ(debug, 42);  // the library set the program's own variable

  // Without the key or the file the level stays as it is, silently.
  for (const char* conf : {static_cast<const char*>("other=1\n"), static_cast<const char*>(nullptr)}) {
    if (conf != nullptr) root.write("/etc/libkestrun_bin.conf", conf);
    else root.remove("/etc/libkestrun_bin.conf");
    debug = 7;
    CaptureStdout();
    LibKestrunBin_DebugLevelInit();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(debug, 7);
  }

  // The program's level drives the library's traces.
  root.write("/etc/nas_feature", "MAX_DISK_NUM=4\nSERIES_NAME=\"Homarra\"\n");
  from_cmdline = 0;
  debug = 10;
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetConfValByKey("MAX_DISK_NUM"), 4);
  EXPECT_EQ(LibKestrunBin_GetConfValByKey("SERIES_NAME"), 0);
  EXPECT_EQ(GetCapturedStdout(), "4\n\"Homarra\"\n");
  debug = 9;
  CaptureStdout();
  EXPECT_EQ(LibKestrunBin_GetConfValByKey("MAX_DISK_NUM"), 4);
  EXPECT_EQ(GetCapturedStdout(), "");
  debug = 0;
}

}  // namespace
