// Internals shared by the disk modules (naming, partitions, the RAID model and
// the array helper). Not exported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun_bin.h"

namespace kestrun::lib {

// The kernel's view of an md array, as the get-array-info request gives it.
struct MdArrayInfo {
  int32_t major_version = -1;
  int32_t md_minor = -1;
  int32_t level = -1;
  int32_t raid_disks = -1;
  int32_t state = -1;
  int32_t active_disks = -1;
  int32_t working_disks = -1;
  int32_t failed_disks = -1;
  int32_t spare_disks = -1;
};

// Asks about the md array open on `fd` (opened from `dev_path`). True when the
// device answered as an md array. The default asks the kernel, or, when
// KESTRUN_MD_INFO_DIR names a folder, reads the file there named after the
// device (key=value lines of the fields above; no file: not an array). Unit tests
// replace the seam.
using MdInfoFn = bool (*)(int fd, const char* dev_path, MdArrayInfo* out);
extern MdInfoFn md_array_info;
bool md_array_info_default(int fd, const char* dev_path, MdArrayInfo* out);

// A name given for a disk: anything up to and including the first "dev/" is
// skipped and trailing line ends dropped. False when the rest is empty or still
// holds '/' (it would leave the folder it is put into).
bool plain_dev_name(const char* name, std::string* out, bool* had_dev);

// Copies the text whole, or refuses (false) when it does not fit.
bool copy_whole(char* dst, int size, std::string_view text);

// Holds from_cmdline at 0 for a nested query and restores it afterwards.
class QuietCmdline {
 public:
  QuietCmdline();
  ~QuietCmdline();
  QuietCmdline(const QuietCmdline&) = delete;
  QuietCmdline& operator=(const QuietCmdline&) = delete;

 private:
  int saved_;
};

// The lines of a file, line ends removed. False when it cannot be opened.
bool read_lines(const std::string& path, std::vector<std::string>* lines);

// True when `name` occurs in `text` as a whole name: not followed by a further
// digit (disk1 is not found in disk10) nor glued to a letter or digit before it
// (disk1 is not found in usbdisk1).
bool contains_whole_name(std::string_view text, std::string_view name);

// The number of the data partition: the digits after '_' of the feature
// DEVICE_HDD1_LINK (disk1_6 gives 6); 0 when there is none.
int data_partition_number();

// Runs a tool by argument vector; its standard output (and error, when asked)
// collected. Returns the wait status or -1.
int run_collect(const std::vector<std::string>& argv, std::string* out, bool with_stderr = false);

// The settings value of `key` in the diskinfo file (empty when missing).
std::string diskinfo_value(const char* key, bool* found = nullptr);

// Sizes of the file system holding `path` (a path to open as it is): total and
// available bytes and its type number. False when the statistics call fails.
bool fs_sizes(const std::string& path, uint64_t* total, uint64_t* avail, uint32_t* type);

// Reads the signature record of the device at `host_path` (messages as
// LibKestrunBin_LoadDiskSignature prints them).
bool load_signature_at(const std::string& host_path, disk_signature* sig);

}  // namespace kestrun::lib
