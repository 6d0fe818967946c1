// Small readers of the appliance's settings and marker files, shared by the
// handlers. Paths are appliance paths (resolved under the sandbox root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lanagent {

inline constexpr char kIscsiInfoFile[] = "/etc/tavik/iscsi_info";
inline constexpr char kHomarraRelease[] = "/etc/homarra_release";
inline constexpr char kFirmwareFile[] = "/proc/kestrun/firmware";
inline constexpr char kProcMounts[] = "/proc/mounts";

// The value of `key` in the key=value file at `file`, at most size - 1 bytes;
// nullopt when the file or the key is missing.
std::optional<std::string> setting(const char* file, const char* key, size_t size = 256);

// Whether the appliance path exists (without following a final symlink's target
// into a FIFO or device: only the name is looked at).
bool path_exists(const char* abs);

// The product ID (key PRODUCTID of the firmware file): hexadecimal after "0x",
// octal after a leading 0, else decimal; 0 when missing.
uint32_t read_product_id();

// Key `workingmode` of /etc/tavik/info (64 bytes), read afresh.
std::string working_mode();
bool iscsi_working_mode();  // compared with "iSCSI" over five characters

// 1 when the full system runs from disk (/etc/homarra_release exists), 2 when
// only the flash system runs.
uint8_t starting_mode();

// An address in dotted form as a host-order number (first octet most
// significant); false for anything that is not four decimal parts of 0 to 255.
bool dotted_to_host(const std::string& text, uint32_t* out);

// DNS server n (1 or 2) as the system library gives it, host order; 0 when the
// entry is missing, empty or not an address.
uint32_t current_dns(int n);

// ---- mount points -----------------------------------------------------------------

// Whether `path` is the mount-point field of a line within the first `limit`
// bytes of /proc/mounts (a whole field: /mnt/disk1 is not found in /mnt/disk10).
bool mount_point_listed(const char* path, size_t limit);

// 1 when the appliance path is a mount point in /proc/mounts and its file system
// statistics can be read, else 0.
int IsMount(const char* path);

}  // namespace lanagent
