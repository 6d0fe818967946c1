#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kestrun/base/fileio.h"
#include "kestrun/base/run.h"

namespace fs = std::filesystem;

extern "C" char** environ;

namespace kt {

std::string bin(std::string_view name) { return std::string(KESTRUN_BIN_DIR) + "/" + std::string(name); }

std::string source(std::string_view rel) { return std::string(KESTRUN_SOURCE_DIR) + "/" + std::string(rel); }

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string* input) {
  RunResult r;
  kestrun::RunSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.input = input;
  spec.output = &r.out;
  spec.errors = &r.err;
  spec.host_tool = true;  // the harness runs host paths as they are
  r.status = kestrun::run_tool(spec);
  r.code = kestrun::exit_code(r.status);
  return r;
}

std::string password_hash(const std::string& password) {
  const RunResult r = run({"openssl", "passwd", "-6", "-stdin"}, {}, &password);
  return r.code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

std::string read_stream(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

std::string read_text(const std::string& path) {
  std::string s;
  if (!kestrun::read_file(path, &s)) throw std::runtime_error("cannot read " + path);
  return s;
}

std::string json_field(const std::string& json, const std::string& key, size_t from) {
  const std::string tag = "\"" + key + "\":";
  size_t p = json.find(tag, from);
  if (p == std::string::npos) return "";
  p += tag.size();
  if (p < json.size() && json[p] == '"') return json.substr(p + 1, json.find('"', p + 1) - p - 1);
  return json.substr(p, json.find_first_of(",}]", p) - p);
}

void write_text(const std::string& path, std::string_view text, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fchmod(fd, mode);
  close(fd);
}

// ---- SimRoot ------------------------------------------------------------------

SimRoot::SimRoot() {
  char tmpl[] = "/tmp/kestrun-sim-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  for (const char* d : {"/etc/tavik", "/tmp", "/var/run", "/var/log", "/var/tmp", "/dev", "/mnt", "/boot",
                        "/usr/local/bin", "/usr/local/sbin", "/proc", "/sys", "/.fakebin", "/.fake"})
    mkdir(d);
  chmod(path("/tmp").c_str(), 01777);
}

SimRoot::~SimRoot() {
  if (std::getenv("KESTRUN_KEEP_SIMROOT") != nullptr) {
    std::fprintf(stderr, "simulated root kept: %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string SimRoot::path(std::string_view abs) const {
  if (abs.empty() || abs.front() != '/') throw std::invalid_argument("not an absolute path: " + std::string(abs));
  return dir_ + std::string(abs);
}

void SimRoot::write(std::string_view abs, std::string_view content, mode_t mode) const {
  write_text(path(abs), content, mode);
}

std::string SimRoot::read(std::string_view abs) const { return read_text(path(abs)); }

bool SimRoot::exists(std::string_view abs) const {
  struct stat st {};
  return lstat(path(abs).c_str(), &st) == 0;
}

void SimRoot::mkdir(std::string_view abs) const { fs::create_directories(path(abs)); }

void SimRoot::remove(std::string_view abs) const {
  std::error_code ec;
  fs::remove_all(path(abs), ec);
}

SimRoot& SimRoot::appliance() {
  write("/etc/tavik/info",
        "hostname=KS-HOMARRA\n"
        "workgroup=WORKGROUP\n"
        "codepage=CP932\n"
        "workingmode=0\n"
        "my_ipaddress=192.168.11.150\n"
        "my_subnetmask=255.255.255.0\n");
  write("/etc/nas_feature",
        "SERIES_NAME=\"Homarra\"\n"
        "PRODUCT_SERIES=\"KS-4200\"\n"
        "MAX_DISK_NUM=2\n"
        "MAX_USBDISK_NUM=2\n"
        "MAX_ARRAY_NUM=1\n"
        "SUPPORT_RAID=on\n"
        "SUPPORT_DHCPS=off\n"
        "DEVICE_NETWORK_NUM=1\n");
  write("/etc/libkestrun_bin.conf", "debug=0\n");
  write("/proc/kestrun/firmware",
        "PRODUCTNAME=KS-4200/R1\n"
        "VERSION=1.34\n"
        "SUBVERSION=FLASH 0.08\n"
        "PRODUCTID=0x00007E51\n"
        "BUILDDATE=2026/11/02 10:20:30\n");
  write("/etc/homarra_release",
        "VERSION=1.34\n"
        "SUBVERSION=FLASH 0.08\n"
        "PRODUCTID=0x00007E51\n"
        "BUILDDATE=2026/11/02 10:20:30\n");
  write("/proc/sys/kernel/osrelease", "2.6.31.8-arm1\n");
  write("/proc/bus/pci/devices", "");
  mkdir("/proc/kestrun/gpio");
  mkdir("/sys/class/pinora");
  write("/sys/class/kestrun/u-boot/env_offset", "0x0\n");
  write("/sys/class/kestrun/u-boot/env_size", "0x10000\n");
  write("/etc/passwd",
        "root:x:0:0:root:/root:/bin/sh\n"
        "daemon:x:1:1:daemon:/usr/sbin:/bin/false\n"
        "admin:x:52:52:Administrator:/home:/bin/false\n"
        "nobody:x:99:99:nobody:/home:/bin/false\n");
  write("/etc/group", "root:x:0:\ndaemon:x:1:\nadmin:x:52:\nhdusers:x:100:\nnobody:x:99:\n");
  write("/etc/shadow", "root:*:19000:0:99999:7:::\nadmin:*:19000:0:99999:7:::\n", 0600);
  return *this;
}

namespace {

struct BoardFile {
  const char* path;
  const char* text;
  bool single;  // present on the "single" model too
};

// The board driver's control files as a fresh boot shows them.
constexpr BoardFile kBoardFiles[] = {
    {"/proc/kestrun/cpu_status", "normal_state\n", true},
    {"/proc/kestrun/gpio/switch/sw_control", "on\n", true},
    {"/proc/kestrun/gpio/led/power", "on\n", true},
    {"/proc/kestrun/gpio/led/power_blink", "off\n", true},
    {"/proc/kestrun/gpio/led/info", "off\n", true},
    {"/proc/kestrun/gpio/led/info_blink", "off\n", true},
    {"/proc/kestrun/gpio/led/alarm", "off\n", true},
    {"/proc/kestrun/gpio/led/alarm_blink", "off\n", true},
    {"/proc/kestrun/gpio/led/eth", "on\n", true},
    {"/proc/kestrun/gpio/led/func", "off\n", false},
    {"/proc/kestrun/gpio/led/func_blink", "off\n", false},
    {"/proc/kestrun/gpio/fan/control", "middle\n", true},
    {"/proc/kestrun/gpio/fan/lock", "2500\n", false},
    {"/proc/kestrun/gpio/power_control/hdd0", "on\n", true},
    {"/proc/kestrun/gpio/power_control/hdd1", "on\n", false},
    {"/proc/kestrun/gpio/power_control/usb0", "on\n", false},
    {"/proc/kestrun/gpio/power_control/usb1", "off\n", false},
};

}  // namespace

SimRoot& SimRoot::board(std::string_view model) {
  if (model != "dual" && model != "single") throw std::invalid_argument("no such board model: " + std::string(model));
  remove("/proc/kestrun/gpio");
  remove("/proc/kestrun/cpu_status");
  for (const BoardFile& f : kBoardFiles)
    if (model == "dual" || f.single) write(f.path, f.text);
  return *this;
}

SimRoot& SimRoot::feature_store(const FeatureStore& store) {
  std::string image(static_cast<size_t>(store.size), '\xff');
  const std::string env_path = dir_ + "/.fake/env.img";
  RunResult made = kt::run({"mkenvimage", "-s", std::to_string(store.area_length()), "-o", env_path, "-"}, {},
                           &store.vars);
  if (made.code != 0) throw std::runtime_error("mkenvimage failed: " + made.err);
  std::string env = read_text(env_path);
  unlink(env_path.c_str());
  if (store.area_offset() + env.size() > image.size()) throw std::invalid_argument("area outside the store");
  image.replace(static_cast<size_t>(store.area_offset()), env.size(), env);
  write(store.path, image);

  auto driver_file = [&](const char* name, int64_t value) {
    const std::string file = std::string("/sys/class/kestrun/u-boot/") + name;
    if (value < 0) {
      remove(file);
      return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx\n", static_cast<unsigned long long>(value));
    write(file, text);
  };
  driver_file("env_offset", store.env_offset);
  driver_file("env_size", store.env_size);
  return *this;
}

std::vector<std::string> SimRoot::env() const {
  const char* path_env = std::getenv("PATH");
  return {"KESTRUN_ROOT=" + dir_, "PATH=" + fakebin() + ":" + (path_env ? path_env : "/usr/sbin:/usr/bin:/sbin:/bin")};
}

RunResult SimRoot::run(const std::vector<std::string>& argv, const std::string* input,
                       const std::vector<std::string>& extra_env) const {
  // A test that escapes its tree must fail, not reach the host.
  if (dir_.empty() || dir_ == "/") throw std::logic_error("refusing to run with an empty or / root");
  std::vector<std::string> e = env();
  e.insert(e.end(), extra_env.begin(), extra_env.end());
  return kt::run(argv, e, input);
}

pid_t SimRoot::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                     const std::string& out_path) const {
  if (dir_.empty() || dir_ == "/") throw std::logic_error("refusing to run with an empty or / root");
  std::vector<std::string> e = env();
  e.insert(e.end(), extra_env.begin(), extra_env.end());
  // Everything the child needs is made before the fork.
  std::vector<std::string> envs;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string_view cur(*p);
    std::string_view name = cur.substr(0, cur.find('='));
    bool replaced = false;
    for (const std::string& add : e)
      if (add.compare(0, name.size() + 1, std::string(name) + "=") == 0) replaced = true;
    if (!replaced) envs.emplace_back(cur);
  }
  envs.insert(envs.end(), e.begin(), e.end());
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& v : envs) cenv.push_back(const_cast<char*>(v.c_str()));
  cenv.push_back(nullptr);
  const std::string out = out_path.empty() ? "/dev/null" : out_path;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int nul = open("/dev/null", O_RDONLY);
    if (fd < 0 || nul < 0) _exit(126);
    dup2(nul, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

SimRoot& SimRoot::link_kernel_net() {
  remove("/proc/net");
  remove("/sys/class/net");
  mkdir("/sys/class");
  fs::create_symlink("/proc/self/net", path("/proc/net"));
  fs::create_symlink("/sys/class/net", path("/sys/class/net"));
  return *this;
}

SimRoot::Use::Use(const SimRoot& r) {
  if (r.dir().empty() || r.dir() == "/") throw std::logic_error("refusing an empty or / root");
  if (const char* old = std::getenv("KESTRUN_ROOT")) {
    had_ = true;
    old_ = old;
  }
  setenv("KESTRUN_ROOT", r.dir().c_str(), 1);
}

SimRoot::Use::~Use() {
  if (had_) setenv("KESTRUN_ROOT", old_.c_str(), 1);
  else unsetenv("KESTRUN_ROOT");
}

FakeTool& SimRoot::fake(std::string_view tool) {
  std::string key(tool);
  auto it = fakes_.find(key);
  if (it != fakes_.end()) return *it->second;
  std::string script = key.front() == '/' ? path(key) : fakebin() + "/" + key;
  std::string tag = key;
  std::replace(tag.begin(), tag.end(), '/', '_');
  auto tool_ptr = std::make_unique<FakeTool>(script, dir_ + "/.fake/" + tag);
  FakeTool& ref = *tool_ptr;
  fakes_.emplace(key, std::move(tool_ptr));
  return ref;
}

// ---- FakeTool -----------------------------------------------------------------

FakeTool::FakeTool(std::string script_path, std::string record_dir)
    : script_(std::move(script_path)), rec_(std::move(record_dir)) {
  fs::create_directories(rec_);
  // Each call gets its own folder: arguments NUL-separated (exactly as received),
  // standard input when asked for.
  write_text(script_,
             "#!/bin/sh\n"
             "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
             "rec='" + rec_ + "'\n"
             // The search starts after the last number taken (a hint; mkdir decides),
             // so a tool called hundreds of times does not retry every earlier number.
             "n=1; read -r last < \"$rec/last\" 2>/dev/null && n=$((last+1))\n"
             "while ! mkdir \"$rec/call.$n\" 2>/dev/null; do\n"
             "  n=$((n+1)); [ \"$n\" -lt 100000 ] || exit 125\n"
             "done\n"
             "echo \"$n\" > \"$rec/last\"\n"
             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$rec/call.$n/args\"\n"
             "if [ -e \"$rec/keep_input\" ]; then cat > \"$rec/call.$n/input\"; fi\n"
             "if [ -e \"$rec/action\" ]; then . \"$rec/action\"; fi\n"
             "if [ -e \"$rec/output\" ]; then cat \"$rec/output\"; fi\n"
             "exit \"$(cat \"$rec/status\" 2>/dev/null || echo 0)\"\n",
             0755);
}

FakeTool& FakeTool::output(std::string_view text) {
  write_text(rec_ + "/output", text);
  return *this;
}

FakeTool& FakeTool::status(int code) {
  write_text(rec_ + "/status", std::to_string(code) + "\n");
  return *this;
}

FakeTool& FakeTool::action(std::string_view shell) {
  write_text(rec_ + "/action", shell);
  return *this;
}

FakeTool& FakeTool::keep_input(bool on) {
  if (on) write_text(rec_ + "/keep_input", "");
  else unlink((rec_ + "/keep_input").c_str());
  return *this;
}

std::vector<Call> FakeTool::calls() const {
  std::vector<Call> out;
  for (int n = 1;; ++n) {
    std::string d = rec_ + "/call." + std::to_string(n);
    std::string args;
    if (!kestrun::read_file(d + "/args", &args)) break;
    Call c;
    size_t pos = 0;
    while (pos < args.size()) {
      size_t end = args.find('\0', pos);
      c.args.push_back(args.substr(pos, end - pos));
      pos = end + 1;
    }
    kestrun::read_file(d + "/input", &c.input);
    out.push_back(std::move(c));
  }
  return out;
}

// ---- waiting and pseudo-terminals --------------------------------------------

int finish(pid_t pid, int sig, int timeout_ms) {
  if (pid <= 0) return -1;
  kill(pid, sig);
  int status = 0;
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    usleep(5000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0;; waited += 5) {
    if (done()) return true;
    if (waited >= timeout_ms) return false;
    usleep(5000);
  }
}

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  slave_ = name;
  slave_keep_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Raw line: bytes pass unchanged in both directions.
  struct termios t {};
  if (slave_keep_ >= 0 && tcgetattr(slave_keep_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave_keep_, TCSANOW, &t);
  }
}

Pty::~Pty() {
  if (slave_keep_ >= 0) close(slave_keep_);
  if (master_ >= 0) close(master_);
}

std::string Pty::read_master(size_t max, int timeout_ms) const {
  std::string got;
  while (got.size() < max) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    char buf[256];
    ssize_t n = ::read(master_, buf, std::min(sizeof buf, max - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void Pty::write_master(std::string_view bytes) const {
  ssize_t n = ::write(master_, bytes.data(), bytes.size());
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("pty write failed");
}

// ---- NetLab -------------------------------------------------------------------

namespace {

std::atomic<int> g_lab_counter{0};
std::atomic<int> g_host_counter{0};

bool pid_alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Namespaces of test runs that died without cleaning up.
void remove_stale_namespaces() {
  RunResult r = run({"ip", "netns", "list"});
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::string name = line.substr(0, line.find(' '));
    if (name.size() < 4 || name.compare(0, 2, "kt") != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + 2, &end, 10);
    if (end == name.c_str() + 2 || *end != 'x' || pid_alive(pid)) continue;
    run({"ip", "netns", "del", name});
  }
}

}  // namespace

bool NetLab::available(std::string* why) {
  if (geteuid() != 0) {
    *why = "network namespace tests need root; skipped";
    return false;
  }
  if (run({"ip", "netns", "list"}).code != 0) {
    *why = "'ip netns' does not work here; skipped";
    return false;
  }
  return true;
}

NetLab::NetLab() {
  remove_stale_namespaces();
  prefix_ = "kt" + std::to_string(getpid()) + "x" + std::to_string(g_lab_counter++);
  switch_ns_ = prefix_ + "-sw";
  ip({"netns", "add", switch_ns_});
  ip({"-n", switch_ns_, "link", "add", "br0", "type", "bridge"});
  ip({"-n", switch_ns_, "link", "set", "br0", "up"});
}

NetLab::~NetLab() {
  for (pid_t pid : spawned_) kill(pid, SIGTERM);
  for (pid_t pid : spawned_) {
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) break;
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
  }
  // Whatever still runs inside (daemons that forked away) goes with its namespace.
  for (const auto& h : hosts_) {
    RunResult r = run({"ip", "netns", "pids", h->ns});
    std::istringstream in(r.out);
    long pid;
    while (in >> pid) kill(static_cast<pid_t>(pid), SIGKILL);
    run({"ip", "netns", "del", h->ns});
  }
  run({"ip", "netns", "del", switch_ns_});
}

void NetLab::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv);
  if (r.code != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("failed: " + cmd + ": " + r.err);
  }
}

const NetLab::Host& NetLab::add_host(std::string_view label, std::string_view cidr, std::string_view ifname) {
  auto h = std::make_unique<Host>();
  h->ns = prefix_ + "-" + std::string(label);
  h->ifname = ifname;
  h->ip = std::string(cidr.substr(0, cidr.find('/')));
  ip({"netns", "add", h->ns});
  hosts_.push_back(std::move(h));
  Host& host = *hosts_.back();
  // Quiet links: no IPv6 chatter in captures.
  run({"ip", "netns", "exec", host.ns, "sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
       "net.ipv6.conf.default.disable_ipv6=1"});
  ip({"-n", host.ns, "link", "set", "lo", "up"});
  host.mac = add_interface(host, ifname, cidr);
  return host;
}

RunResult NetLab::exec(const Host& h, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string* input) const {
  std::vector<std::string> full{"ip", "netns", "exec", h.ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return run(full, env, input);
}

pid_t NetLab::spawn(const Host& h, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& log_path) {
  std::vector<std::string> full{"ip", "netns", "exec", h.ns};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  for (auto& s : full) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    execvp("ip", cargv.data());
    _exit(127);
  }
  if (pid > 0) spawned_.push_back(pid);
  return pid;
}

int NetLab::run_in(const Host& h, const std::function<int()>& fn) const {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(("/var/run/netns/" + h.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(254);
    _exit(fn() & 0xff);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int NetLab::run_in_sys(const Host& h, const std::function<int()>& fn) const {
  return run_in(h, [&] {
    // A private copy of the mount table: the fresh /sys stays in this child.
    if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 253;
    umount2("/sys", MNT_DETACH);
    if (mount(h.ns.c_str(), "/sys", "sysfs", 0, nullptr) != 0) return 252;
    return fn();
  });
}

std::string NetLab::text_in_sys(const Host& h, const std::function<std::string()>& fn) const {
  char tmpl[] = "/tmp/kestrun-inside-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  const std::string file = tmpl;
  const int rc = run_in_sys(h, [&] {
    write_text(file, fn());
    return 0;
  });
  std::string out;
  kestrun::read_file(file, &out);
  unlink(file.c_str());
  if (rc != 0) throw std::runtime_error("child in namespace " + h.ns + " failed: " + std::to_string(rc));
  return out;
}

std::string NetLab::add_interface(const Host& h, std::string_view ifname, std::string_view cidr) {
  const int idx = ++g_host_counter;
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:6b:74:%02x:%02x:%02x", static_cast<unsigned>(getpid() & 0xff),
                static_cast<unsigned>((idx >> 8) & 0xff), static_cast<unsigned>(idx & 0xff));
  const std::string tag = "kv" + std::to_string(getpid() % 100000) + "h" + std::to_string(idx % 1000);
  const std::string a = tag + "a", b = tag + "b", name(ifname);
  ip({"link", "add", a, "netns", h.ns, "type", "veth", "peer", "name", b, "netns", switch_ns_});
  ip({"-n", h.ns, "link", "set", a, "name", name});
  ip({"-n", h.ns, "link", "set", name, "address", mac});
  ip({"-n", h.ns, "addr", "add", std::string(cidr), "dev", name});
  ip({"-n", h.ns, "link", "set", name, "up"});
  ip({"-n", switch_ns_, "link", "set", b, "master", "br0"});
  ip({"-n", switch_ns_, "link", "set", b, "up"});
  return mac;
}

// ---- LoopDevice ---------------------------------------------------------------

bool LoopDevice::available(std::string* why) {
  if (geteuid() != 0) {
    *why = "loop device tests need root; skipped";
    return false;
  }
  if (access("/dev/loop-control", F_OK) != 0) {
    *why = "no /dev/loop-control on this machine; loop device tests skipped";
    return false;
  }
  if (run({"losetup", "-f"}).code != 0) {
    *why = "'losetup -f' finds no free loop device here; skipped";
    return false;
  }
  return true;
}

LoopDevice::LoopDevice(uint64_t bytes, unsigned sector_size) {
  char tmpl[] = "/tmp/kestrun-loop-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  image_ = dir_ + "/disk.img";
  write_text(image_, "");
  if (truncate(image_.c_str(), static_cast<off_t>(bytes)) != 0) throw std::runtime_error("cannot size " + image_);
  std::vector<std::string> argv = {"losetup", "-f", "--show"};
  if (sector_size != 0) argv.insert(argv.end(), {"--sector-size", std::to_string(sector_size)});
  argv.push_back(image_);
  RunResult r = run(argv);
  if (r.code != 0) {
    fs::remove_all(dir_);
    throw std::runtime_error("losetup failed: " + r.err);
  }
  dev_ = r.out.substr(0, r.out.find('\n'));
}

LoopDevice::~LoopDevice() {
  if (!dev_.empty()) run({"losetup", "-d", dev_});
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace kt
