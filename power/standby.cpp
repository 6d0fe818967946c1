#include "standby.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "swlog.h"

namespace sleepwarden {
namespace {

using kestrun::sys_path;

constexpr char kInittab[] = "/etc/inittab";
constexpr char kInittabBackup[] = "/etc/.inittab.sleepwarden";
constexpr char kNologin[] = "/etc/nologin";
constexpr char kRamDevice[] = "/dev/ram0";
constexpr char kRamMount[] = "/mnt/ram/";

bool exists(const std::string& appliance_path) {
  struct stat st {};
  return stat(sys_path(appliance_path).c_str(), &st) == 0;
}

// Whether a tool ran to its end (a tool that cannot be started exits with 127).
bool ran(int status) { return status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 127); }

void fill_ram_disk(SystemOps& ops, const StandbyConfig& cfg) {
  log_line(LOG_INFO, "create ram-rootfs");
  if (!cfg.initrd.empty()) {
    copy_file(sys_path(kRamDevice), cfg.initrd, 0600);
    return;
  }
  for (const auto& [platform, image] : {std::pair{"/sys/class/pinora", "/boot/initrd-atom_d510.kestrun"},
                                        std::pair{"/sys/class/cedrix", "/boot/initrd-bromolow.kestrun"}}) {
    if (!exists(platform)) continue;
    log_line(LOG_INFO, "use %s", image);
    ops.shell(kFillPlain, {image, kRamDevice});
    return;
  }
  const char* image = "/boot/initrd.kestrun";
  std::string kind;
  const int status = ops.shell_read(kInspect, {image}, &kind, 1024);
  if (status == -1) {
    log_line(LOG_ERR, "popen \"%s\" failed: %s", "file /boot/initrd.kestrun", std::strerror(errno));
  } else if (kind.empty()) {
    log_line(LOG_ERR, "read from \"%s\" failed: %s", "file /boot/initrd.kestrun", std::strerror(errno ? errno : EIO));
  }
  if (status == -1 || kind.empty()) {
    log_line(LOG_INFO, "use /boot/initrd.kestrun");
    ops.shell(kFillBlock, {image, kRamDevice});
    return;
  }
  if (kind.find("cpio") != std::string::npos) {
    log_line(LOG_INFO, "use cpio style initrd.");
    log_line(LOG_INFO, "use %s(cpio type image)", image);
    log_line(LOG_INFO, "format /dev/ram0 and mount it to /mnt/ram");
    ops.shell(kFormatRam, {kRamDevice, "/mnt/ram"});
    log_line(LOG_INFO, "extracting cpio image to /mnt/ram/");
    ops.shell(kExtractCpio, {"/mnt/ram", image});
    log_line(LOG_INFO, "unmounting /mnt/ram");
    ops.shell(kUnmountRam, {"/mnt/ram"});
  } else {
    log_line(LOG_INFO, "use blk style initrd.");
    log_line(LOG_INFO, "use %s(blk type image)", image);
    ops.shell(kFillBlock, {image, kRamDevice});
  }
}

// The edited table is written beside the live one and renamed over it, and the
// original stays linked as the backup, so /etc/inittab is never missing or half
// written.
void stop_respawning(SystemOps& ops) {
  log_line(LOG_INFO, "restart init(1) with no respawn in inittab(5)");
  if (ops.remount("/dev/root", "/", false) != 0)
    log_line(LOG_ERR, "remount / failed: %s", std::strerror(errno));
  const std::string table = sys_path(kInittab), backup = sys_path(kInittabBackup);
  int linked = link(table.c_str(), backup.c_str());
  if (linked != 0 && errno == EEXIST) {
    // A backup left behind is replaced, as a rename over it would.
    unlink(backup.c_str());
    linked = link(table.c_str(), backup.c_str());
  }
  if (linked != 0) {
    log_line(LOG_ERR, "backup inittab(5) failed: %s", std::strerror(errno));
    if (ops.signal_init(SIGHUP) != 0) log_line(LOG_WARNING, "restart init failed: %s", std::strerror(errno));
    return;
  }
  std::string edited;
  bool ok = false;
  if (FILE* in = std::fopen(backup.c_str(), "re")) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, in)) >= 0) {
      if (std::strncmp(line, "::respawn:", 10) == 0) edited += '#';
      edited.append(line, static_cast<size_t>(n));
    }
    ok = !std::ferror(in);
    std::free(line);
    std::fclose(in);
  }
  if (!ok || kestrun::replace_file(table, edited, 0644) != 0) log_line(LOG_WARNING, "edit inittab(5) failed");
  if (ops.signal_init(SIGHUP) != 0) {
    log_line(LOG_WARNING, "restart init failed: %s", std::strerror(errno));
  } else if (ops.pause_seconds(1) != 0) {
    // init needs a moment to read the edited table before it comes back.
    log_line(LOG_WARNING, "milisleep failed: %s", std::strerror(errno));
  }
  if (rename(backup.c_str(), table.c_str()) != 0)
    log_line(LOG_ERR, "restore inittab(5) failed: %s", std::strerror(errno));
}

// The fields of a mount or swap table line separated by single spaces.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t sp = line.find(' ', start);
    if (sp == std::string::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
}

std::string chomp(const char* s) {
  std::string t(s);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

void swaps_off(SystemOps& ops, const std::string& proc_dir) {
  const std::string path = proc_dir + "/swaps";
  FILE* fp = std::fopen(sys_path(path).c_str(), "re");
  if (fp == nullptr) {
    // Services are down by now: ending here would leave no way to wake up.
    log_line(LOG_ERR, "fopen swaps failed: %s", std::strerror(errno));
    return;
  }
  char* line = nullptr;
  size_t cap = 0;
  int lineno = 0;
  while (getline(&line, &cap, fp) >= 0) {
    if (++lineno == 1) continue;
    const std::string text = chomp(line);
    const size_t end = text.find_first_of(" \t");
    if (text.empty() || end == std::string::npos || end == 0) {
      log_line(LOG_ERR, "unknown record at %d in swaps", lineno);
      continue;
    }
    const std::string device = text.substr(0, end);
    if (ops.swapoff(device) != 0) log_line(LOG_ERR, "swapoff %s failed: %s", device.c_str(), std::strerror(errno));
  }
  std::free(line);
  std::fclose(fp);
}

void unmount_all(SystemOps& ops) {
  log_line(LOG_INFO, "unmount some file-systems. and turn off swaps");
  std::string proc_dir;
  bool swaps_done = false;
  for (;;) {
    FILE* fp = std::fopen(sys_path("/etc/mtab").c_str(), "re");
    if (fp == nullptr) {
      log_line(LOG_ERR, "fopen mtab failed: %s", std::strerror(errno));
      break;
    }
    int unmounted = 0, lineno = 0;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, fp) >= 0) {
      ++lineno;
      const std::string text = chomp(line);
      const auto f = fields(text);
      if (f.size() < 4) {
        log_line(LOG_ERR, "unknown record at %d in mtab: %s", lineno, text.c_str());
        continue;
      }
      const std::string& dir = f[1];
      if (f[2] == "proc") {
        proc_dir = dir;
        if (!swaps_done) {
          swaps_done = true;
          swaps_off(ops, dir);
        }
        continue;
      }
      if (dir == "/") {
        if (ops.remount(f[0], "/", true) != 0) log_line(LOG_ERR, "remount / failed: %s", std::strerror(errno));
        continue;
      }
      if (ops.umount(dir) == 0) ++unmounted;
      else log_line(LOG_ERR, "umount %s failed: %s", dir.c_str(), std::strerror(errno));
    }
    std::free(line);
    std::fclose(fp);
    if (unmounted == 0) break;
  }
  if (!proc_dir.empty() && ops.umount(proc_dir) != 0)
    log_line(LOG_ERR, "umount %s failed: %s", proc_dir.c_str(), std::strerror(errno));
}

void copy_into_ram_root(SystemOps& ops, const StandbyConfig& cfg) {
  log_line(LOG_INFO, "copy the PC-list and inittab(5) into new rootfs");
  if (cfg.initrd.empty()) {
    copy_file(sys_path("/mnt/ram/usr/local/sbin/sleepwarden"), sys_path("/usr/local/sbin/sleepwarden"), 0555);
    if (mkdir(sys_path("/mnt/ram//etc/sleepwarden/").c_str(), 0644) != 0)
      log_line(LOG_WARNING, "mkdir new sleepwarden dir failed: %s", std::strerror(errno));
  }
  if (!cfg.listfile.empty()) copy_file(sys_path("/mnt/ram/etc/sleepwarden/pclist"), cfg.listfile, 0644);
  copy_file(sys_path("/mnt/ram/etc/inittab"), sys_path("/etc/sleepwarden/standby.inittab"), 0644);
  const int st = ops.shell(kMarkStandby, {"/mnt/ram/etc/homarra_emergence", "/mnt/ram/etc/homarra_standby"});
  if (st == -1) {
    log_line(LOG_ERR, "create kestrun file failed!\n");
    return;
  }
  for (const char* name : {"standby.df", "standby.mount", "standby.config"})
    copy_file(sys_path(std::string("/mnt/ram/tmp/") + name), sys_path(std::string("/etc/sleepwarden/") + name),
              0644);
  copy_file(sys_path("/mnt/ram/etc/tavik/info"), sys_path("/etc/tavik/info"), 0644);
}

// The shutdown that stands in for standby on models that wake by LAN in hardware,
// unless a backup task is waiting.
bool shutdown_instead(SystemOps& ops, const StandbyConfig& cfg) {
  char value[64] = {};
  if (LibKestrunBin_GetConfValInStringByKey(value, sizeof value, "SUPPORT_WOL_INT") != 0) return false;
  const int waiting = ops.run({"/usr/local/lib/libbackup.sh", "HasWaitingTask"});
  if (std::strcmp(value, "1") != 0 || cfg.unconditional || waiting == 0) return false;
  ops.shell(kWolReady, {"/proc/kestrun/cpu_status"});
  ops.run({"/sbin/shutdown"});
  return true;
}

}  // namespace

int copy_file(const std::string& dest, const std::string& src, mode_t mode) {
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    log_line(LOG_ERR, "open %s failed: %s", src.c_str(), std::strerror(errno));
    return -1;
  }
  const int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    log_line(LOG_ERR, "open %s failed: %s", dest.c_str(), std::strerror(errno));
    close(in);
    return -1;
  }
  int rc = 0;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0) {
      log_line(LOG_ERR, "read from %s failed: %s", src.c_str(), std::strerror(errno));
      rc = -1;
      break;
    }
    if (n == 0) break;
    const ssize_t w = write(out, buf, static_cast<size_t>(n));
    if (w != n) {
      log_line(LOG_ERR, "write to %s failed: %s", dest.c_str(), std::strerror(w < 0 ? errno : EIO));
      rc = -1;
      break;
    }
  }
  close(in);
  if (close(out) != 0 && rc == 0) {
    log_line(LOG_ERR, "write to %s failed: %s", dest.c_str(), std::strerror(errno));
    rc = -1;
  }
  return rc;
}

int mount_rootfs(SystemOps& ops, const std::string& rootfs, const std::string& target) {
  const size_t comma = rootfs.find(',');
  if (comma != std::string::npos) {
    return ops.mount(rootfs.substr(comma + 1), target, rootfs.substr(0, comma)) == 0 ? 0 : -1;
  }
  if (ops.mount(rootfs, target, "ext2") == 0) return 0;
  return ops.mount(rootfs, target, "ext3") == 0 ? 0 : -1;
}

StandbyEnd run_standby(SystemOps& ops, const StandbyConfig& cfg) {
  if (shutdown_instead(ops, cfg)) return StandbyEnd::kShutdown;
  ops.reopen_console();
  log_line(LOG_INFO, "put nologin");
  const int nl = open(sys_path(kNologin).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (nl < 0) log_line(LOG_WARNING, "put nologin failed: %s", std::strerror(errno));
  else close(nl);

  fill_ram_disk(ops, cfg);

  log_line(LOG_INFO, "down all processes");
  if (!ran(ops.run({"/etc/init.d/standby.rcDown", "standby"}))) log_line(LOG_ERR, "down all processes failed");

  stop_respawning(ops);

  log_line(LOG_INFO, "kills the survived processes");
  if (!cfg.foreground && !ran(ops.run({"killall", "-KILL", "sh", "getty"})))
    log_line(LOG_ERR, "kills the survived processes failed");

  log_line(LOG_INFO, "remove /etc/nologin");
  if (unlink(sys_path(kNologin).c_str()) != 0) log_line(LOG_ERR, "remove nologin failed");
  ops.sync();

  unmount_all(ops);

  log_line(LOG_INFO, "mount new rootfs");
  if (mount_rootfs(ops, cfg.rootfs, kRamMount) != 0)
    log_line(LOG_ERR, "mount new rootfs failed: %s", std::strerror(errno));

  copy_into_ram_root(ops, cfg);

  log_line(LOG_INFO, "change rootfs");
  if (ops.chdir(kRamMount) != 0) log_line(LOG_ERR, "chdir failed: %s", std::strerror(errno));
  if (ops.pivot_root(".", "mnt/") != 0) log_line(LOG_ERR, "pivot_root failed: %s", std::strerror(errno));
  if (ops.chroot(".") != 0) log_line(LOG_ERR, "chroot failed: %s", std::strerror(errno));

  log_line(LOG_INFO, "restart new rootfs");
  if (ops.signal_init(SIGQUIT) != 0) log_line(LOG_ERR, "restart init failed(2): %s", std::strerror(errno));
  return StandbyEnd::kStandby;
}

void run_resume(SystemOps& ops, const std::string& rootfs, const std::string& note) {
  ops.arm_reboot_alarm(60);
  if (!ran(ops.run({"/etc/init.d/standby.rcDown", "resume"}))) log_line(LOG_ERR, "down all processes failed");

  log_line(LOG_INFO, "mount new rootfs");
  if (mount_rootfs(ops, rootfs, "/mnt") != 0) log_line(LOG_ERR, "mount rootfs failed: %s", std::strerror(errno));

  log_line(LOG_INFO, "change rootfs");
  if (ops.chdir("/mnt/") != 0) log_line(LOG_ERR, "chdir failed: %s", std::strerror(errno));
  if (ops.pivot_root(".", "etc/sleepwarden/") != 0) {
    log_line(LOG_ERR, "pivot_root failed: %s", std::strerror(errno));
    ops.reboot_now();
    return;
  }
  if (ops.chroot(".") != 0) log_line(LOG_ERR, "chroot failed: %s", std::strerror(errno));

  const int fd = open(sys_path("/etc/sleepwarden/sleepwardenlog").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  const std::string line = note + "\n";
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    log_line(LOG_WARNING, "put resume log failed: %s", std::strerror(errno));
  if (fd >= 0) close(fd);

  log_line(LOG_INFO, "restart new rootfs");
  if (ops.signal_init(SIGQUIT) != 0) log_line(LOG_ERR, "restart init failed(2): %s", std::strerror(errno));
  ops.disarm_alarm();
}

}  // namespace sleepwarden
