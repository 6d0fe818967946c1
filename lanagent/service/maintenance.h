// Maintenance operations behind the ACP_SPECIAL sub-commands: the inspection
// read/write test of a disk, the file checksum, the test mount, the reset of the
// USB entries of the disk list and the admin password change. Each writes its
// own debug lines and returns the sub-command's result.
#pragma once

#include <cstdint>
#include <string>

namespace lanagent {

// Destructive write test of the first and the last `blocks` 1024-byte blocks of
// the block device at `path` (an absolute path), with the bad-block tool. 0 when
// both ends pass; 0x8000000C when the path is refused, the device is absent or
// empty, or either end fails. A missing path runs the hotplug helper once first.
uint32_t InspectionRwTest(const std::string& path, int64_t blocks);

// The RFC 1071 checksum of the regular file at `path` (read as a stream), or
// 65535 when it is not a regular file, cannot be read, or is empty.
uint32_t FileChecksum(const std::string& path);

// Mounts /dev/hda3 on /mnt2 as ext2, unmounting a busy mount point and retrying,
// up to 3 attempts. 0, or 0xFFFFFFFF after 3 failures.
uint32_t TestMount();

// Removes the usb_disk lines of /etc/tavik/diskinfo (keeping its copy in
// /tmp/diskinfo) and appends empty entries usb_disk1= .. usb_diskN=. 0.
uint32_t ClearUsbInfo();

// Sets the password of the user admin with chpasswd (the line "admin:NEW" on its
// standard input). 0, or 0xFFFFFFFF when the tool fails or the text cannot be
// carried on that line (empty, or holding ':' or a line end).
uint32_t SetAdminPassword(const std::string& new_password);

// The mount and unmount requests of TestMount (0 or -1 with errno, as the
// system calls give them); a test replaces them. Null restores the system's.
struct MountOps {
  int (*mount)(const char* source, const char* target, const char* type);
  int (*umount)(const char* target);
};
void SetMountOps(const MountOps* ops);

}  // namespace lanagent
