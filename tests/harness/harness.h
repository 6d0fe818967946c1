// Test harness: built programs, the simulated appliance root, fake outside tools
// and network namespaces.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

// A built program of this tree (bin/<name> of the build directory).
std::string bin(std::string_view name);
// A file of the source tree, relative to its top.
std::string source(std::string_view rel);

struct RunResult {
  int status = -1;  // wait status
  int code = -1;    // exit code, -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs a command with extra NAME=value environment entries; standard input from
// `input` (else /dev/null); both outputs collected.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string* input = nullptr);

// A SHA-512 crypt(3) hash of `password` (openssl passwd -6), as an account file
// or a program's password file holds it; "" when openssl fails.
std::string password_hash(const std::string& password);

std::string read_text(const std::string& path);
// Everything written so far to a scratch stream (a tmpfile()), from its start.
std::string read_stream(FILE* f);

// The raw value of "key" in a flat stretch of JSON (such as `ip -j` prints), the
// first after `from`, without its quotes; "" when there is none.
std::string json_field(const std::string& json, const std::string& key, size_t from = 0);
void write_text(const std::string& path, std::string_view text, mode_t mode = 0644);

class FakeTool;

// A feature store as the boot loader leaves it in flash (see SimRoot::feature_store).
struct FeatureStore {
  std::string path = "/boot/nas_feature";  // where in the tree
  uint64_t size = 0x10000;                 // bytes of the whole store
  // The board driver's env_offset and env_size files (hexadecimal); -1 for no such
  // file: the area is then the store's last 4096 bytes, its feature area 512 bytes.
  int64_t env_offset = 0;
  int64_t env_size = 0x2000;
  std::string vars = "baudrate=115200\nbootcmd=bootm 0xff800000\nbootdelay=3\n";

  uint64_t area_offset() const { return env_offset >= 0 ? static_cast<uint64_t>(env_offset) : size - 4096; }
  uint64_t area_length() const { return env_size >= 0 ? static_cast<uint64_t>(env_size) : 4096; }
  uint32_t feature_length() const { return env_size >= 0 ? 1024 : 512; }
  // Where the feature data (after the feature checksum) starts in the store.
  uint64_t feature_data_offset() const { return area_offset() + area_length() - feature_length() + 4; }
};

// A simulated appliance tree in a fresh temporary folder, removed afterwards.
// Programs run through run() see it as their root (KESTRUN_ROOT) and find the fake
// tools of the bare-name kind first on their PATH.
class SimRoot {
 public:
  SimRoot();
  ~SimRoot();
  SimRoot(const SimRoot&) = delete;
  SimRoot& operator=(const SimRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // The host path of an appliance path: "/etc/tavik/info" -> "<dir>/etc/tavik/info".
  std::string path(std::string_view abs) const;

  void write(std::string_view abs, std::string_view content, mode_t mode = 0644) const;
  std::string read(std::string_view abs) const;
  bool exists(std::string_view abs) const;
  void mkdir(std::string_view abs) const;
  void remove(std::string_view abs) const;

  // Lays down a plain appliance: host settings, feature file, firmware and
  // release files, board driver files, kernel files and account databases.
  SimRoot& appliance();

  // Lays down the front-panel board of a model under /proc/kestrun: the LED,
  // blink, fan, power-rail, power-switch and cpu_status control files it has, and
  // none of those it lacks. Models: "dual" (every file, two disk and two USB
  // rails) and "single" (no function LED, no fan speed reading, one disk rail, no
  // USB rails).
  SimRoot& board(std::string_view model);

  // Lays down a feature store: erased flash (0xFF) holding at the area's place the
  // environment that mkenvimage makes of `vars` (its checksum good; the feature area
  // at its end still erased, so the feature checksum fails until putfeat -f writes
  // it), and the board driver's env_offset and env_size files.
  SimRoot& feature_store(const FeatureStore& store = {});

  // The environment a program of the appliance runs with here.
  std::vector<std::string> env() const;
  // Runs a program against this root (refuses an empty root or "/").
  RunResult run(const std::vector<std::string>& argv, const std::string* input = nullptr,
                const std::vector<std::string>& extra_env = {}) const;

  // Starts a program against this root in the background (a daemon kept in the
  // foreground, say), its output appended to `out_path` (else discarded). Stop and
  // reap it with kt::finish().
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
              const std::string& out_path = "") const;

  // Points the tree's kernel network files at the live ones: /proc/net becomes a
  // link to /proc/self/net and /sys/class/net one to /sys/class/net. A program
  // reading them sees the interfaces of the network namespace it runs in, as the
  // interface requests it makes do; run it with NetLab::exec() or in-process
  // under NetLab::run_in_sys(), which mount /sys for that namespace.
  SimRoot& link_kernel_net();

  // Points KESTRUN_ROOT of this process at the tree (for in-process library tests)
  // until the returned guard goes.
  class Use {
   public:
    explicit Use(const SimRoot& r);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::string old_;
    bool had_ = false;
  };
  Use use() const { return Use(*this); }

  // A fake outside tool. An absolute name is installed at that path of the tree;
  // a bare name in the tree's fake bin folder, which is first on PATH.
  FakeTool& fake(std::string_view tool);

  std::string fakebin() const { return dir_ + "/.fakebin"; }

 private:
  std::string dir_;
  std::map<std::string, std::unique_ptr<FakeTool>> fakes_;
};

// One call of a fake tool: its arguments (exactly as received) and its input.
struct Call {
  std::vector<std::string> args;
  std::string input;
};

class FakeTool {
 public:
  FakeTool(std::string script_path, std::string record_dir);

  FakeTool& output(std::string_view text);   // printed on standard output
  FakeTool& status(int code);                // exit status
  FakeTool& action(std::string_view shell);  // extra shell run on each call ($@ are the arguments)
  FakeTool& keep_input(bool on = true);      // record standard input

  std::vector<Call> calls() const;
  const std::string& script() const { return script_; }

 private:
  std::string script_;
  std::string rec_;
};

// Sends `sig` to a child started by SimRoot::spawn() and reaps it. Returns its wait
// status, or -1 when it had to be killed after `timeout_ms`.
int finish(pid_t pid, int sig = SIGTERM, int timeout_ms = 10000);

// Polls `done` every few milliseconds until it holds or `timeout_ms` pass.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000);

// A pseudo-terminal standing in for a serial line: the program under test opens
// slave_path(); the test reads and writes the other end through master().
class Pty {
 public:
  Pty();  // throws when none can be made
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_; }
  // What arrived at the master end within `timeout_ms` (up to `max` bytes).
  std::string read_master(size_t max, int timeout_ms = 1000) const;
  void write_master(std::string_view bytes) const;

 private:
  int master_ = -1;
  int slave_keep_ = -1;  // keeps the line up between the program's opens
  std::string slave_;
};

// A small network of namespaces: hosts joined through a bridge in a "switch"
// namespace. Everything lives in namespaces this object makes and removes; nothing
// is added to the machine's own network. Needs root.
class NetLab {
 public:
  struct Host {
    std::string ns;      // namespace name
    std::string ifname;  // interface name inside it
    std::string ip;      // address without prefix length
    std::string mac;
  };

  // Whether namespaces can be made here; `why` says why not.
  static bool available(std::string* why);

  NetLab();
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  // A new host with one interface `ifname` holding `cidr` (for example
  // "192.168.50.2/24"), joined to the switch.
  const Host& add_host(std::string_view label, std::string_view cidr, std::string_view ifname = "eth0");

  // Runs a command inside the host's namespace (with /sys of that namespace).
  RunResult exec(const Host& h, const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::string* input = nullptr) const;

  // Starts a command in the background inside the namespace; output goes to
  // `log_path` when given. It is killed when the lab goes, if still running.
  pid_t spawn(const Host& h, const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& log_path = "");

  // Runs fn in a forked child that has joined the host's namespace; returns fn's
  // result as the child's exit code (-1 if it died).
  int run_in(const Host& h, const std::function<int()>& fn) const;

  // The same in a child that also has a private mount namespace with /sys mounted
  // for the host's network namespace (as `ip netns exec` does), so that
  // /sys/class/net lists the host's interfaces.
  int run_in_sys(const Host& h, const std::function<int()>& fn) const;

  // Runs fn as run_in_sys() does and returns the text it made.
  std::string text_in_sys(const Host& h, const std::function<std::string()>& fn) const;

  // One more interface `ifname` holding `cidr` in the host's namespace, joined to
  // the switch. Returns its MAC address.
  std::string add_interface(const Host& h, std::string_view ifname, std::string_view cidr);

 private:
  void ip(const std::vector<std::string>& args) const;
  std::string prefix_;
  std::string switch_ns_;
  std::vector<std::unique_ptr<Host>> hosts_;
  std::vector<pid_t> spawned_;
};

// A loop device over a fresh image file in a temporary folder; detached and
// removed when the object goes. Needs root and a working losetup.
class LoopDevice {
 public:
  // Whether loop devices can be made here; `why` says why not.
  static bool available(std::string* why);

  // `sector_size` 0 keeps the kernel's default logical sector size (512).
  explicit LoopDevice(uint64_t bytes, unsigned sector_size = 0);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& dev() const { return dev_; }      // "/dev/loopN"
  const std::string& image() const { return image_; }  // the backing file
  std::string name() const { return dev_.substr(dev_.rfind('/') + 1); }

 private:
  std::string dir_;
  std::string image_;
  std::string dev_;
};

}  // namespace kt

// Skips the current test with the reason when loop devices cannot be made.
#define KT_REQUIRE_LOOP()                                               \
  do {                                                                  \
    std::string kt_why_;                                                \
    if (!::kt::LoopDevice::available(&kt_why_)) GTEST_SKIP() << kt_why_; \
  } while (0)

// Skips the current test with the reason when namespaces cannot be made.
#define KT_REQUIRE_NETNS()                                          \
  do {                                                              \
    std::string kt_why_;                                            \
    if (!::kt::NetLab::available(&kt_why_)) GTEST_SKIP() << kt_why_; \
  } while (0)
