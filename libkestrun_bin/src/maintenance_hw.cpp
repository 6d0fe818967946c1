// Hardware maintenance: the serial line test through a loop-back plug and the
// erasure of the NAND flash partitions.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrun/base/clock.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "maintenance_hw_internal.h"

using kestrun::sys_path;

namespace kestrun::lib {
namespace {

// ---- Modem lines ------------------------------------------------------------

constexpr int kDTR = 2, kRTS = 4, kTx = 8, kRx = 16, kCTS = 32, kCAR = 64, kRNG = 128, kDSR = 256;

int port_set(int fd, int bits) { return ioctl(fd, TIOCMSET, &bits); }
int port_get(int fd, int* bits) { return ioctl(fd, TIOCMGET, bits); }

constexpr ModemLineOps kPortOps = {port_set, port_get};
const ModemLineOps* g_ops = &kPortOps;

const char* line_name(int bit) {
  switch (bit) {
    case kDTR: return "DTR";
    case kRTS: return "RTS";
    case kTx: return "Tx ";
    case kRx: return "Rx ";
    case kCTS: return "CTS";
    case kCAR: return "CAR(DCD)";
    case kRNG: return "RNG(RI)";
    case kDSR: return "DSR";
    default: return "---";
  }
}

// Outputs first, then "<>", then the inputs.
void print_line_report(int bits) {
  static constexpr int kOrder[] = {kTx, kRTS, kDTR, kRx, kDSR, kRNG, kCTS, kCAR};
  for (int bit : kOrder) {
    const char* on = (bits & bit) != 0 ? "1" : "0";
    if (bit == kDTR) std::printf("%s : %s <>", line_name(bit), on);
    else if (bit == kCAR) std::printf("%s : %s \n", line_name(bit), on);
    else std::printf("%s : %s ", line_name(bit), on);
  }
}

struct Step {
  int set;
  int expected;  // further bits the plug reports
};

constexpr Step kTtyS2Steps[] = {
    {0, 0},
    {kDTR, kRx},
    {kRTS, kRNG},
    {kDTR | kRTS, kRNG | kCTS | kRx},
    {kTx, kCAR},
    {kTx | kDTR, kDSR | kCAR | kRx},
    {kTx | kRTS, kRNG | kCAR},
    {kTx | kDTR | kRTS, kDSR | kRNG | kCAR | kCTS | kRx},
};

constexpr Step kTtyS0Steps[] = {
    {0, 0},
    {kRTS, kRNG | kCAR | kCTS},
    {kDTR, kDSR | kRNG | kCAR},
    {kDTR | kRTS, kDSR | kRNG | kCAR | kCTS},
};

// ---- The transmit line through the board's GPIO ------------------------------

constexpr const char* kMctrlMode = "/proc/kestrun/gpio/mctrl/mctrl_mode";
constexpr const char* kForceTx = "/proc/kestrun/gpio/mctrl/force_tx";

bool gpio_present() {
  const int fd = open(sys_path(kMctrlMode).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void write_control(const char* path, const char* text) {
  const int fd = open(sys_path(path).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = write(fd, text, std::strlen(text));
  (void)n;
  close(fd);
}

std::string first_line(const char* path) {
  const int fd = open(sys_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return "";
  std::string text(buf, static_cast<size_t>(n));
  return text.substr(0, text.find('\n'));
}

void set_lines_gpio(int fd, int bits) {
  g_ops->set(fd, bits);
  if (!gpio_present()) return;
  write_control(kMctrlMode, "gpio");
  write_control(kForceTx, (bits & kTx) != 0 ? "1" : "0");
}

int get_lines_gpio(int fd) {
  int bits = 0;
  if (g_ops->get(fd, &bits) != 0) bits = 0;
  const bool gpio_mode = first_line(kMctrlMode) == "gpio";
  const bool forced = first_line(kForceTx) == "1";
  if (gpio_present() && gpio_mode && forced) bits |= kTx;
  return bits;
}

int open_port(const char* path) { return open(sys_path(path).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }

int ttys2_test() {
  const int fd = open_port("/dev/ttyS2");
  if (fd < 0) return -1;
  int mask = 0;
  for (size_t i = 0; i < std::size(kTtyS2Steps); ++i) {
    const Step& s = kTtyS2Steps[i];
    set_lines_gpio(fd, s.set);
    const int got = get_lines_gpio(fd);
    if (from_cmdline == 1) print_line_report(got);
    if (got != (s.set | s.expected)) mask |= 1 << i;
  }
  if (from_cmdline == 1) std::printf(mask == 0 ? "OK\n" : "NG\n");
  close(fd);
  return mask;
}

bool configure_ttys0(int fd) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return false;
  t.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ISIG | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool text_loop_back(int fd) {
  static constexpr char kText[] = "loop back test\n";
  constexpr size_t kLen = sizeof kText - 1;
  configure_ttys0(fd);
  if (write(fd, kText, kLen) != static_cast<ssize_t>(kLen)) return false;
  if (!kestrun::wait_readable(fd, 3)) return false;
  char got[kLen] = {};
  const ssize_t n = read(fd, got, kLen);
  return n == static_cast<ssize_t>(kLen) && std::memcmp(got, kText, kLen) == 0;
}

int ttys0_test() {
  const int fd = open_port("/dev/ttyS0");
  if (fd < 0) return -1;
  if (!text_loop_back(fd)) {
    if (from_cmdline == 1) std::printf("Loop back test failed.\n");
    close(fd);
    return -1;
  }
  if (from_cmdline == 1) std::printf("Loop back test success.\n");
  int mask = 0;
  for (size_t i = 0; i < std::size(kTtyS0Steps); ++i) {
    const Step& s = kTtyS0Steps[i];
    tcflush(fd, TCIOFLUSH);
    g_ops->set(fd, s.set);
    const int want = s.set | s.expected;
    int got = 0;
    for (int read_no = 0; read_no < 3; ++read_no) {
      if (read_no > 0) usleep(100);
      if (g_ops->get(fd, &got) != 0) got = 0;
      if (got == want) break;
    }
    if (from_cmdline == 1) print_line_report(got);
    if (got != want) {
      mask |= 1 << i;
      std::printf("NG\n");
    }
  }
  if (from_cmdline == 1) {
    if (mask == 0) std::printf("OK\n");
    else std::printf("NG retval = %d\n", mask);
  }
  close(fd);
  return mask;
}

// ---- NAND erase ----------------------------------------------------------------

constexpr const char* kNandBootKey = "EnableNandBoot";

// The number behind '=' of the first output line that has one; 0 when none
// has; -1 when the tool cannot be started.
int nand_boot_setting() {
  kestrun::RunSpec spec;
  spec.argv = {"nvram", "-c", "get", kNandBootKey};
  std::string out;
  spec.output = &out;
  const int status = kestrun::run_tool(spec);
  if (status == -1 || kestrun::exit_code(status) == 127) return -1;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const size_t eq = out.find('=', start);
    if (eq < end) return std::atoi(out.c_str() + eq + 1);
    start = end + 1;
  }
  return 0;
}

// Turns booting from NAND off; false when that was not confirmed.
bool disable_nand_boot() {
  kestrun::RunSpec spec;
  spec.argv = {"nvram", "-c", "set", kNandBootKey, "0"};
  std::string out;
  spec.output = &out;
  const int status = kestrun::run_tool(spec);
  std::fputs(out.c_str(), stdout);
  if (status != 0) {
    std::printf("Warning! Disabling NandBoot failed!\n");
    return false;
  }
  return true;
}

// Erases the flash partition /proc/mtd lists under `name`. False when it is not
// listed, is no mtd0..mtd7, or the erase tool does not succeed.
bool erase_partition(const char* name) {
  FILE* mtd = std::fopen(sys_path("/proc/mtd").c_str(), "re");
  if (mtd == nullptr) {
    std::printf("Can't open /proc/mtd (don't mount procfs?)\n");
    return false;
  }
  const std::string quoted = std::string("\"") + name + "\"";
  std::string device;
  bool found = false;
  char line[2048];
  while (std::fgets(line, sizeof line, mtd) != nullptr) {
    if (std::strstr(line, quoted.c_str()) == nullptr) continue;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) break;
    device.assign(line, static_cast<size_t>(colon - line));
    found = true;
    break;
  }
  std::fclose(mtd);
  if (!found) return false;
  if (device.size() > 1024) {
    std::printf("Not enough area!\n");
    return false;
  }
  int number = -1;
  char rest = 0;
  if (std::sscanf(device.c_str(), "mtd%d%c", &number, &rest) != 1 || number < 0 || number > 7) return false;
  const std::string path = "/dev/mtdchar" + std::to_string(number);
  std::printf("Erasing %s ...\n", path.c_str());
  std::fflush(stdout);
  kestrun::RunSpec spec;
  spec.argv = {"flash_eraseall", path};
  std::string discarded;
  spec.output = &discarded;
  const int status = kestrun::run_tool(spec);
  if (status == -1 || kestrun::exit_code(status) == 127) {
    std::printf("Command execute failed(cmd=%s)\n", ("flash_eraseall " + path).c_str());
    return false;
  }
  return status == 0;
}

}  // namespace

void set_modem_line_ops(const ModemLineOps* ops) { g_ops = ops != nullptr ? ops : &kPortOps; }

}  // namespace kestrun::lib

extern "C" {

int LibKestrunBin_UpsTest(void) {
  const bool ttys0 = LibKestrunBin_IsPinoraPlatform() != 0 || LibKestrunBin_IsCedrixPlatform12Bay() != 0;
  const int r = ttys0 ? kestrun::lib::ttys0_test() : kestrun::lib::ttys2_test();
  std::fflush(stdout);
  return r;
}

int LibKestrunBin_NandErase(void) {
  using namespace kestrun::lib;
  if (nand_boot_setting() != 0 && !disable_nand_boot()) return 3;
  const int r = !erase_partition("nboot") ? 1 : !erase_partition("nroot") ? 2 : 0;
  std::fflush(stdout);
  return r;
}

}  // extern "C"
