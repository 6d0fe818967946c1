// Internals of the RAID and disk state model, shared with the array helper.
#pragma once

#include <cstdint>
#include <string>

#include "kestrun_bin.h"

namespace kestrun::lib {

void list_reset(kestrun_list* head);
void list_push_front(kestrun_list* head, kestrun_list* node);

// The status code of a disk%d or array%d name in the diskinfo file.
uint32_t diskinfo_status_of(const std::string& name);

// Fills the superblock fields from mdadm: --examine of a disk's data partition
// (a target holding "disk"), -D of an array.
void read_superblock(const std::string& target, superblock_info* sb);

// Sizes of a mounted appliance path (resolved under the root).
void fill_sizes(const std::string& mount_point, partition_info* pi);
uint64_t used_percent(const partition_info& pi);

// The block device of SCSI host h, without a message when there is none: true
// when the host's device folder was read (the name may stay empty).
bool scsiname_of_host(int host, char* dst, int size);

// Reads a signature without messages; a disk that cannot be read leaves it zero.
void quiet_signature_at(const std::string& host_path, disk_signature* sig);

arrayinfo* new_array();

}  // namespace kestrun::lib
