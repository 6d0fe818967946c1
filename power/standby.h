// The standby sequence (the disk root hands over to a root file system in RAM)
// and the resume sequence (the RAM root hands back). Every step reports its
// failure and the sequence goes on.
#pragma once

#include <sys/types.h>

#include <string>

#include "sysops.h"

namespace sleepwarden {

// Shell texts of the RAM root's making; $1, $2 are paths.
inline constexpr char kFillPlain[] = "dd if=\"$1\" | gzip -dc > \"$2\"";
inline constexpr char kFillBlock[] = "dd if=\"$1\" bs=64 skip=1 | gzip -dc > \"$2\"";
inline constexpr char kInspect[] = "file \"$1\"";
inline constexpr char kFormatRam[] = "yes | mkfs.ext2 \"$1\" > /dev/null && mount \"$1\" \"$2\"";
inline constexpr char kExtractCpio[] = "cd \"$1\" && dd if=\"$2\" bs=64 skip=1 | gzip -dc | cpio -idm && cd /";
inline constexpr char kUnmountRam[] = "umount -f \"$1\"";
inline constexpr char kMarkStandby[] = "mv \"$1\" \"$2\"";
inline constexpr char kWolReady[] = "echo WOLReady > \"$1\"";

struct StandbyConfig {
  bool foreground = false;    // -f
  bool unconditional = false; // -u
  std::string initrd;         // -i
  std::string listfile;       // -l
  std::string rootfs;         // -r
};

// Copies `src` to `dest` (host paths) in 4096-byte blocks, creating or
// truncating it with `mode`; 0 or -1 with the failure reported.
int copy_file(const std::string& dest, const std::string& src, mode_t mode);

// Mounts the [FSTYPE,]DEVICE text on `target`: without a type, ext2 then ext3.
int mount_rootfs(SystemOps& ops, const std::string& rootfs, const std::string& target);

enum class StandbyEnd { kStandby, kShutdown };
StandbyEnd run_standby(SystemOps& ops, const StandbyConfig& cfg);

void run_resume(SystemOps& ops, const std::string& rootfs, const std::string& note);

}  // namespace sleepwarden
