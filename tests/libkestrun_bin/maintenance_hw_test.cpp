// The serial line test against a double of the port's modem lines wired like
// each port's loop-back plug (and a pseudo-terminal carrying the text test), and
// the flash erase against fake nvram and flash_eraseall tools with a /proc/mtd
// fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kestrun_bin.h"
#include "maintenance_hw_internal.h"

namespace {

constexpr int DTR = 2, RTS = 4, Tx = 8, Rx = 16, CTS = 32, CAR = 64, RNG = 128, DSR = 256;

// One wire of a loop-back plug: the input is on when all (or any) of the
// outputs `from` are on.
struct Wire {
  int input;
  int from;
  bool all;
};

// The plug of the 8-step port; its Tx comes from the board's GPIO pin.
const std::vector<Wire> kTtyS2Plug = {
    {Rx, DTR, true}, {RNG, RTS, true}, {CAR, Tx, true}, {CTS, DTR | RTS, true}, {DSR, Tx | DTR, true},
};
// The plug of the 4-step port.
const std::vector<Wire> kTtyS0Plug = {
    {CTS, RTS, true}, {DSR, DTR, true}, {RNG, DTR | RTS, false}, {CAR, DTR | RTS, false},
};

// The port's modem lines as the plug answers them.
struct PlugDouble {
  std::vector<Wire> wires;
  std::string force_tx;  // the GPIO pin's control file, "" when the board has none
  int lag = 0;           // reads after each set that still show no inputs
  int outputs = 0;
  int stale = 0;
  int sets = 0;
  int gets = 0;
};
PlugDouble* g_plug = nullptr;

int plug_set(int, int bits) {
  g_plug->outputs = bits & (DTR | RTS);
  g_plug->stale = g_plug->lag;
  ++g_plug->sets;
  return 0;
}

int plug_get(int, int* bits) {
  ++g_plug->gets;
  int out = g_plug->outputs;
  if (!g_plug->force_tx.empty() && kt::read_text(g_plug->force_tx).rfind("1", 0) == 0) out |= Tx;
  int in = 0;
  if (g_plug->stale > 0) {
    --g_plug->stale;
  } else {
    for (const Wire& w : g_plug->wires) {
      const bool on = w.all ? (out & w.from) == w.from : (out & w.from) != 0;
      if (on) in |= w.input;
    }
  }
  *bits = g_plug->outputs | in;  // the port itself knows nothing of Tx
  return 0;
}

const kestrun::lib::ModemLineOps kPlugOps = {plug_set, plug_get};

// Standard output of the code under test, collected while the object lives.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    return kt::read_stream(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_ = -1;
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kestrun::lib::set_modem_line_ops(&kPlugOps);
    from_cmdline = 1;
  }
  void TearDown() override {
    kestrun::lib::set_modem_line_ops(nullptr);
    g_plug = nullptr;
    from_cmdline = 0;
    unsetenv("KESTRUN_CLOCK_FILE");
  }
  // The 8-step port's board: its GPIO control files, when it has them.
  void ttys2_board(bool gpio) {
    root.write("/dev/ttyS2", "");
    if (gpio) {
      root.write("/proc/kestrun/gpio/mctrl/mctrl_mode", "mpp\n");
      root.write("/proc/kestrun/gpio/mctrl/force_tx", "0\n");
      plug.force_tx = root.path("/proc/kestrun/gpio/mctrl/force_tx");
    }
  }
  kt::SimRoot root;
  PlugDouble plug;
};

std::string report(int bits) {
  auto b = [&](int bit) { return (bits & bit) != 0 ? "1" : "0"; };
  return std::string("Tx  : ") + b(Tx) + " RTS : " + b(RTS) + " DTR : " + b(DTR) + " <>Rx  : " + b(Rx) +
         " DSR : " + b(DSR) + " RNG(RI) : " + b(RNG) + " CTS : " + b(CTS) + " CAR(DCD) : " + b(CAR) + " \n";
}

TEST_F(SerialTest, EightStepPortWithItsPlugPasses) {
  ttys2_board(true);
  auto use = root.use();
  plug.wires = kTtyS2Plug;
  g_plug = &plug;
  StdoutCapture out;
  EXPECT_EQ(LibKestrunBin_UpsTest(), 0);
  std::string expect;
  for (int bits : {0, DTR | Rx, RTS | RNG, DTR | RTS | RNG | CTS | Rx, Tx | CAR, Tx | DTR | DSR | CAR | Rx,
                   Tx | RTS | RNG | CAR, Tx | DTR | RTS | DSR | RNG | CAR | CTS | Rx})
    expect += report(bits);
  EXPECT_EQ(out.text(), expect + "OK\n");
  EXPECT_EQ(plug.sets, 8);
  EXPECT_EQ(plug.gets, 8);  // at once, no retry
  EXPECT_EQ(root.read("/proc/kestrun/gpio/mctrl/mctrl_mode"), "gpio");
  EXPECT_EQ(root.read("/proc/kestrun/gpio/mctrl/force_tx"), "1");  // left as the last step set it
}

// Failure masks: bit i for step i.
TEST_F(SerialTest, EightStepPortFailedSteps) {
  struct Case {
    const char* what;
    bool gpio;
    std::vector<Wire> wires;
    int mask;
  };
  std::vector<Wire> no_cts = kTtyS2Plug;
  no_cts.erase(no_cts.begin() + 3);
  const Case cases[] = {
      {"no GPIO control: the Tx steps fail", false, kTtyS2Plug, 0xF0},
      {"CTS wire broken", true, no_cts, 0x88},
      {"no plug", true, {}, 0xFE},
  };
  for (const Case& c : cases) {
    kt::SimRoot r;
    r.write("/dev/ttyS2", "");
    PlugDouble p;
    p.wires = c.wires;
    if (c.gpio) {
      r.write("/proc/kestrun/gpio/mctrl/mctrl_mode", "mpp\n");
      r.write("/proc/kestrun/gpio/mctrl/force_tx", "0\n");
      p.force_tx = r.path("/proc/kestrun/gpio/mctrl/force_tx");
    }
    auto use = r.use();
    g_plug = &p;
    StdoutCapture out;
    EXPECT_EQ(LibKestrunBin_UpsTest(), c.mask) << c.what;
    const std::string text = out.text();
    EXPECT_EQ(text.substr(text.size() - 3), "NG\n") << c.what;
  }
}

TEST_F(SerialTest, MissingPortAnswersMinusOneSilently) {
  auto use = root.use();
  g_plug = &plug;
  for (bool ttys0 : {false, true}) {
    if (ttys0) root.mkdir("/sys/class/pinora");
    StdoutCapture out;
    EXPECT_EQ(LibKestrunBin_UpsTest(), -1);
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(plug.sets, 0);
}

// The 4-step port (the pinora platform): the text goes out on the line and must
// come back; the plug end of the pseudo-terminal sends back the first line.
class FourStepPort : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    root.mkdir("/sys/class/pinora");
    root.mkdir("/dev");
    ASSERT_EQ(symlink(pty.slave_path().c_str(), root.path("/dev/ttyS0").c_str()), 0);
  }
  void TearDown() override {
    if (echo.joinable()) echo.join();
    SerialTest::TearDown();
  }
  void loop_back_text() {
    echo = std::thread([this] {
      std::string line;
      while (line.find('\n') == std::string::npos) {
        pollfd p{pty.master(), POLLIN, 0};
        char buf[64];
        if (poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = read(pty.master(), buf, sizeof buf);
        if (n <= 0) return;
        line.append(buf, static_cast<size_t>(n));
      }
      sent = line.substr(0, line.find('\n') + 1);
      pty.write_master(sent);
    });
  }
  kt::Pty pty;
  std::thread echo;
  std::string sent;
};

TEST_F(FourStepPort, TextAndLinesWithItsPlugPass) {
  auto use = root.use();
  plug.wires = kTtyS0Plug;
  plug.lag = 1;  // lines settle on the second read
  g_plug = &plug;
  loop_back_text();
  StdoutCapture out;
  EXPECT_EQ(LibKestrunBin_UpsTest(), 0);
  echo.join();
  EXPECT_EQ(sent, "loop back test\r\n");  // NL sent as CR NL
  EXPECT_EQ(out.text(), "Loop back test success.\n" + report(0) + report(RTS | RNG | CAR | CTS) +
                            report(DTR | DSR | RNG | CAR) + report(DTR | RTS | DSR | RNG | CAR | CTS) + "OK\n");
  EXPECT_EQ(plug.gets, 1 + 3 * 2);
}

// A failed step prints "NG" from the library too; three reads and it gives up.
TEST_F(FourStepPort, FailedStepsPrintNgEvenForTheLibrary) {
  auto use = root.use();
  std::vector<Wire> no_dsr = kTtyS0Plug;
  no_dsr.erase(no_dsr.begin() + 1);
  plug.wires = no_dsr;
  g_plug = &plug;
  for (int cmdline : {0, 1}) {
    from_cmdline = cmdline;
    plug.gets = 0;
    loop_back_text();
    StdoutCapture out;
    EXPECT_EQ(LibKestrunBin_UpsTest(), 0xC);
    echo.join();
    const std::string text = out.text();
    if (cmdline == 0) {
      EXPECT_EQ(text, "NG\nNG\n");
    } else {
      EXPECT_NE(text.find("NG\n" + report(DTR | RTS | RNG | CAR | CTS) + "NG\nNG retval = 12\n"), std::string::npos)
          << text;
    }
    EXPECT_EQ(plug.gets, 1 + 1 + 3 + 3);
  }
}

// Without a plug nothing comes back within 3 seconds (of the test clock).
TEST_F(FourStepPort, NoPlugFailsTheTextTest) {
  auto use = root.use();
  root.write("/clock", "1000\n");
  setenv("KESTRUN_CLOCK_FILE", root.path("/clock").c_str(), 1);
  g_plug = &plug;
  StdoutCapture out;
  EXPECT_EQ(LibKestrunBin_UpsTest(), -1);
  EXPECT_EQ(out.text(), "Loop back test failed.\n");
  EXPECT_EQ(root.read("/clock"), "1003\n");
  EXPECT_EQ(plug.sets, 0);
}

// ---- Flash erase ---------------------------------------------------------------

constexpr const char* kMtd =
    "dev:    size   erasesize  name\n"
    "mtd0: 00080000 00020000 \"uboot\"\n"
    "mtd3: 00400000 00020000 \"nboot\"\n"
    "mtd4: 0f000000 00020000 \"nroot\"\n";

class NandErase : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  kt::SimRoot root;
  std::string old_path;
};

TEST_F(NandErase, EachStepAndItsFailure) {
  using Args = std::vector<std::string>;
  const Args get = {"-c", "get", "EnableNandBoot"};
  const Args set = {"-c", "set", "EnableNandBoot", "0"};
  struct Case {
    const char* what;
    const char* mtd;          // /proc/mtd, or null for none
    const char* nvram;        // the fake's run: output and status
    const char* erase;        // the erase tool's run
    int result;
    std::vector<Args> nvram_calls;
    std::vector<Args> erase_calls;
    const char* printed;
  };
  const std::string both = "Erasing /dev/mtdchar3 ...\nErasing /dev/mtdchar4 ...\n";
  const Case cases[] = {
      {"boot on: switched off, both erased", kMtd,
       "[ \"$2\" = get ] && echo 'EnableNandBoot=1'; [ \"$2\" = set ] && echo 'set done'; exit 0\n", "", 0,
       {get, set}, {{"/dev/mtdchar3"}, {"/dev/mtdchar4"}}, "set done\nErasing /dev/mtdchar3 ...\nErasing /dev/mtdchar4 ...\n"},
      {"boot already off: no set", kMtd, "echo 'noise'; echo 'EnableNandBoot=0'\n", "", 0, {get},
       {{"/dev/mtdchar3"}, {"/dev/mtdchar4"}}, both.c_str()},
      {"no line with '=' reads as off", kMtd, "echo 'unknown key'\n", "", 0, {get},
       {{"/dev/mtdchar3"}, {"/dev/mtdchar4"}}, both.c_str()},
      {"switching off fails", kMtd, "[ \"$2\" = get ] && { echo 'EnableNandBoot=1'; exit 0; }; exit 1\n", "", 3,
       {get, set}, {}, "Warning! Disabling NandBoot failed!\n"},
      {"nboot erase fails", kMtd, "echo 'EnableNandBoot=0'\n", "exit 1\n", 1, {get}, {{"/dev/mtdchar3"}},
       "Erasing /dev/mtdchar3 ...\n"},
      {"nroot erase fails", kMtd, "echo 'EnableNandBoot=0'\n", "[ \"$1\" = /dev/mtdchar3 ] || exit 1\n", 2, {get},
       {{"/dev/mtdchar3"}, {"/dev/mtdchar4"}}, both.c_str()},
      {"nboot not listed", "mtd4: 0f000000 00020000 \"nroot\"\n", "echo 'EnableNandBoot=0'\n", "", 1, {get}, {}, ""},
      {"nboot above mtd7", "mtd8: 00400000 00020000 \"nboot\"\nmtd4: 0f000000 00020000 \"nroot\"\n",
       "echo 'EnableNandBoot=0'\n", "", 1, {get}, {}, ""},
      {"no /proc/mtd", nullptr, "echo 'EnableNandBoot=0'\n", "", 1, {get}, {},
       "Can't open /proc/mtd (don't mount procfs?)\n"},
  };
  for (const Case& c : cases) {
    kt::SimRoot r;
    auto use = r.use();
    setenv("PATH", (r.fakebin() + ":" + old_path).c_str(), 1);
    if (c.mtd != nullptr) r.write("/proc/mtd", c.mtd);
    kt::FakeTool& nvram = r.fake("nvram");
    nvram.action(c.nvram);
    kt::FakeTool& erase = r.fake("flash_eraseall");
    erase.action(c.erase);
    StdoutCapture out;
    EXPECT_EQ(LibKestrunBin_NandErase(), c.result) << c.what;
    EXPECT_EQ(out.text(), c.printed) << c.what;
    std::vector<Args> got;
    for (const kt::Call& call : nvram.calls()) got.push_back(call.args);
    EXPECT_EQ(got, c.nvram_calls) << c.what;
    got.clear();
    for (const kt::Call& call : erase.calls()) got.push_back(call.args);
    EXPECT_EQ(got, c.erase_calls) << c.what;
  }
}

}  // namespace
