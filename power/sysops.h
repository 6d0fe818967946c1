// Every system action of the standby and resume sequences goes through this
// interface: the daemon uses the real one, tests a recorder. Paths are appliance
// paths; the real actions resolve them under the sandbox root.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sleepwarden {

class SystemOps {
 public:
  virtual ~SystemOps() = default;
  // Each returns 0, or -1 with errno set.
  virtual int mount(const std::string& source, const std::string& target, const std::string& fstype) = 0;
  virtual int remount(const std::string& source, const std::string& target, bool read_only) = 0;
  virtual int umount(const std::string& target) = 0;
  virtual int swapoff(const std::string& device) = 0;
  virtual int chdir(const std::string& dir) = 0;
  virtual int pivot_root(const std::string& new_root, const std::string& put_old) = 0;
  virtual int chroot(const std::string& dir) = 0;
  virtual int signal_init(int sig) = 0;
  virtual int pause_seconds(unsigned seconds) = 0;
  virtual void sync() = 0;
  // Standard streams onto the console.
  virtual int reopen_console() = 0;
  // A tool or firmware script as an argument vector (argv[0] an appliance path or
  // a bare name): its wait status, or -1 when it could not be started.
  virtual int run(const std::vector<std::string>& argv) = 0;
  // A fixed shell text; `paths` are its positional parameters ($1, $2, ...), all
  // appliance paths. Wait status, or -1.
  virtual int shell(const std::string& text, const std::vector<std::string>& paths) = 0;
  // The same, with up to `max` bytes of its standard output in `out`; -1 when it
  // could not be started.
  virtual int shell_read(const std::string& text, const std::vector<std::string>& paths, std::string* out,
                         size_t max) = 0;
  // The guard of the resume: after `seconds` the appliance reboots.
  virtual void arm_reboot_alarm(unsigned seconds) = 0;
  virtual void reboot_now() = 0;
  virtual void disarm_alarm() = 0;
};

class RealOps : public SystemOps {
 public:
  int mount(const std::string& source, const std::string& target, const std::string& fstype) override;
  int remount(const std::string& source, const std::string& target, bool read_only) override;
  int umount(const std::string& target) override;
  int swapoff(const std::string& device) override;
  int chdir(const std::string& dir) override;
  int pivot_root(const std::string& new_root, const std::string& put_old) override;
  int chroot(const std::string& dir) override;
  int signal_init(int sig) override;
  int pause_seconds(unsigned seconds) override;
  void sync() override;
  int reopen_console() override;
  int run(const std::vector<std::string>& argv) override;
  int shell(const std::string& text, const std::vector<std::string>& paths) override;
  int shell_read(const std::string& text, const std::vector<std::string>& paths, std::string* out,
                 size_t max) override;
  void arm_reboot_alarm(unsigned seconds) override;
  void reboot_now() override;
  void disarm_alarm() override;
};

}  // namespace sleepwarden
