// The list of logical volumes (/tmp/lvlist, one volume a line, fields separated
// by "<>"), whose mount points the FTP and SFTP files hide or open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace confsmith {

inline constexpr char kLvListFile[] = "/tmp/lvlist";

struct LvVolume {
  std::string field;  // the line's first field as listed ("/dev/vg1/lv1")
  std::string name;   // the field less its first four characters when it holds "/dev/"
};

struct LvList {
  int count = 0;  // lines read, or -1 when the file cannot be read
  std::vector<LvVolume> volumes;  // one per line that has a first field, in file order

  bool present() const { return count >= 0; }
};

// The volume of one line (newline included or not); false when the line has
// no field.
bool parse_lvlist_line(std::string_view line, LvVolume* out);

// Reads /tmp/lvlist whole lines at a time. The result is the number of lines,
// or -1 when the file is missing (no message: the volumes are optional).
int load_lvlist(LvList* list);

// The volume's mount point: the base (model feature MOUNT_LVM_BASE) followed by
// the name.
std::string lv_mount_point(std::string_view base, const LvVolume& volume);

// Whether a volume name can stand in a generated file as part of a path: every
// '/'-separated part passes name_is_safe (empty parts are passed over), and
// there is at least one part.
bool lv_name_is_safe(std::string_view name);

}  // namespace confsmith
