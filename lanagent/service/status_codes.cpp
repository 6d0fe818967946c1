// The status code numbers and the slot targets of the error-state reply.
#include <cstring>
#include <string_view>

#include "kestrun/base/log.h"
#include "service/status.h"

namespace lanagent {

// Code names and their numbers, in table order: the first row a name prefixes is
// the one taken. The numbers are those of the status monitor's E and I codes.
const CodeStrNum code_str_num[kCodeStrNumRows] = {
    {"ups_error", 10},
    {"fan_error", 11},
    {"fan1_error", 11},
    {"fan2_error", 11},
    {"fan3_error", 11},
    {"cooling_error", 12},
    {"array1_raid_error", 13},
    {"array2_raid_error", 13},
    {"array3_raid_error", 13},
    {"array4_raid_error", 13},
    {"array5_raid_error", 13},
    {"array6_raid_error", 13},
    {"array1_mount_error", 14},
    {"array2_mount_error", 14},
    {"array3_mount_error", 14},
    {"array4_mount_error", 14},
    {"array5_mount_error", 14},
    {"array6_mount_error", 14},
    {"disk1_error", 15},
    {"disk2_error", 15},
    {"disk3_error", 15},
    {"disk4_error", 15},
    {"disk5_error", 15},
    {"disk6_error", 15},
    {"disk7_error", 15},
    {"disk8_error", 15},
    {"disk9_error", 15},
    {"disk10_error", 15},
    {"disk11_error", 15},
    {"disk12_error", 15},
    {"disk1_connect_error", 16},
    {"disk2_connect_error", 16},
    {"disk3_connect_error", 16},
    {"disk4_connect_error", 16},
    {"disk5_connect_error", 16},
    {"disk6_connect_error", 16},
    {"disk7_connect_error", 16},
    {"disk8_connect_error", 16},
    {"disk9_connect_error", 16},
    {"disk10_connect_error", 16},
    {"disk11_connect_error", 16},
    {"disk12_connect_error", 16},
    {"rtc_error", 17},
    {"sil1_error", 18},
    {"sil2_error", 18},
    {"usb_error", 20},
    {"rtl_error", 21},
    {"disk1_mount_error", 22},
    {"disk2_mount_error", 22},
    {"disk3_mount_error", 22},
    {"disk4_mount_error", 22},
    {"disk5_mount_error", 22},
    {"disk6_mount_error", 22},
    {"disk7_mount_error", 22},
    {"disk8_mount_error", 22},
    {"disk9_mount_error", 22},
    {"disk10_mount_error", 22},
    {"disk11_mount_error", 22},
    {"disk12_mount_error", 22},
    {"disk1_fault_error", 23},
    {"disk2_fault_error", 23},
    {"disk3_fault_error", 23},
    {"disk4_fault_error", 23},
    {"disk5_fault_error", 23},
    {"disk6_fault_error", 23},
    {"disk7_fault_error", 23},
    {"disk8_fault_error", 23},
    {"disk9_fault_error", 23},
    {"disk10_fault_error", 23},
    {"disk11_fault_error", 23},
    {"disk12_fault_error", 23},
    {"replication_error", 26},
    {"fo_lost_backup_error", 27},
    {"disk1_broken_error", 30},
    {"disk2_broken_error", 30},
    {"disk3_broken_error", 30},
    {"disk4_broken_error", 30},
    {"disk5_broken_error", 30},
    {"disk6_broken_error", 30},
    {"disk7_broken_error", 30},
    {"disk8_broken_error", 30},
    {"disk9_broken_error", 30},
    {"disk10_broken_error", 30},
    {"disk11_broken_error", 30},
    {"disk12_broken_error", 30},
    {"psu1_error", 31},
    {"aging_error", 99},
    {"system_check_info", 1},
    {"too_hot_info", 10},
    {"disk1_warning_info", 11},
    {"disk2_warning_info", 11},
    {"disk3_warning_info", 11},
    {"disk4_warning_info", 11},
    {"disk5_warning_info", 11},
    {"disk6_warning_info", 11},
    {"disk7_warning_info", 11},
    {"disk8_warning_info", 11},
    {"disk9_warning_info", 11},
    {"disk10_warning_info", 11},
    {"disk11_warning_info", 11},
    {"disk12_warning_info", 11},
    {"degrade_mode_info", 12},
    {"array1_format_info", 13},
    {"array2_format_info", 13},
    {"array3_format_info", 13},
    {"array4_format_info", 13},
    {"array5_format_info", 13},
    {"array6_format_info", 13},
    {"array1_check_info", 14},
    {"array2_check_info", 14},
    {"array3_check_info", 14},
    {"array4_check_info", 14},
    {"array5_check_info", 14},
    {"array6_check_info", 14},
    {"array1_scan_info", 15},
    {"array2_scan_info", 15},
    {"array3_scan_info", 15},
    {"array4_scan_info", 15},
    {"array5_scan_info", 15},
    {"array6_scan_info", 15},
    {"array1_create_info", 16},
    {"array2_create_info", 16},
    {"array3_create_info", 16},
    {"array4_create_info", 16},
    {"array5_create_info", 16},
    {"array6_create_info", 16},
    {"array1_resync_info", 17},
    {"array2_resync_info", 17},
    {"array3_resync_info", 17},
    {"array4_resync_info", 17},
    {"array5_resync_info", 17},
    {"array6_resync_info", 17},
    {"array1_rebuild_info", 18},
    {"array2_rebuild_info", 18},
    {"array3_rebuild_info", 18},
    {"array4_rebuild_info", 18},
    {"array5_rebuild_info", 18},
    {"array6_rebuild_info", 18},
    {"array1_zerofill_info", 19},
    {"array2_zerofill_info", 19},
    {"array3_zerofill_info", 19},
    {"array4_zerofill_info", 19},
    {"array5_zerofill_info", 19},
    {"array6_zerofill_info", 19},
    {"disk1_format_info", 20},
    {"disk2_format_info", 20},
    {"disk3_format_info", 20},
    {"disk4_format_info", 20},
    {"disk5_format_info", 20},
    {"disk6_format_info", 20},
    {"disk7_format_info", 20},
    {"disk8_format_info", 20},
    {"disk9_format_info", 20},
    {"disk10_format_info", 20},
    {"disk11_format_info", 20},
    {"disk12_format_info", 20},
    {"disk1_check_info", 21},
    {"disk2_check_info", 21},
    {"disk3_check_info", 21},
    {"disk4_check_info", 21},
    {"disk5_check_info", 21},
    {"disk6_check_info", 21},
    {"disk7_check_info", 21},
    {"disk8_check_info", 21},
    {"disk9_check_info", 21},
    {"disk10_check_info", 21},
    {"disk11_check_info", 21},
    {"disk12_check_info", 21},
    {"disk1_zerofill_info", 22},
    {"disk2_zerofill_info", 22},
    {"disk3_zerofill_info", 22},
    {"disk4_zerofill_info", 22},
    {"disk5_zerofill_info", 22},
    {"disk6_zerofill_info", 22},
    {"disk7_zerofill_info", 22},
    {"disk8_zerofill_info", 22},
    {"disk9_zerofill_info", 22},
    {"disk10_zerofill_info", 22},
    {"disk11_zerofill_info", 22},
    {"disk12_zerofill_info", 22},
    {"system_init_info", 23},
    {"get_ipaddress_info", 24},
    {"fw_update_info", 25},
    {"web_init_info", 26},
    {"usbdisk1_check_info", 27},
    {"usbdisk2_check_info", 27},
    {"usbdisk3_check_info", 27},
    {"usbdisk4_check_info", 27},
    {"usbdisk5_check_info", 27},
    {"usbdisk6_check_info", 27},
    {"usbdisk7_check_info", 27},
    {"usbdisk8_check_info", 27},
    {"usbdisk9_check_info", 27},
    {"usbdisk10_check_info", 27},
    {"usbdisk11_check_info", 27},
    {"usbdisk12_check_info", 27},
    {"usbdisk13_check_info", 27},
    {"usbdisk14_check_info", 27},
    {"usbdisk1_format_info", 28},
    {"usbdisk2_format_info", 28},
    {"usbdisk3_format_info", 28},
    {"usbdisk4_format_info", 28},
    {"usbdisk5_format_info", 28},
    {"usbdisk6_format_info", 28},
    {"usbdisk7_format_info", 28},
    {"usbdisk8_format_info", 28},
    {"usbdisk9_format_info", 28},
    {"usbdisk10_format_info", 28},
    {"usbdisk11_format_info", 28},
    {"usbdisk12_format_info", 28},
    {"usbdisk13_format_info", 28},
    {"usbdisk14_format_info", 28},
    {"set_quota_info", 29},
    {"iscsi_connected_info", 30},
    {"disk1_ready_funcsw_info", 31},
    {"disk2_ready_funcsw_info", 31},
    {"disk3_ready_funcsw_info", 31},
    {"disk4_ready_funcsw_info", 31},
    {"disk5_ready_funcsw_info", 31},
    {"disk6_ready_funcsw_info", 31},
    {"disk7_ready_funcsw_info", 31},
    {"disk8_ready_funcsw_info", 31},
    {"disk9_ready_funcsw_info", 31},
    {"disk10_ready_funcsw_info", 31},
    {"disk11_ready_funcsw_info", 31},
    {"disk12_ready_funcsw_info", 31},
    {"disk1_ready_web_info", 32},
    {"disk2_ready_web_info", 32},
    {"disk3_ready_web_info", 32},
    {"disk4_ready_web_info", 32},
    {"disk5_ready_web_info", 32},
    {"disk6_ready_web_info", 32},
    {"disk7_ready_web_info", 32},
    {"disk8_ready_web_info", 32},
    {"disk9_ready_web_info", 32},
    {"disk10_ready_web_info", 32},
    {"disk11_ready_web_info", 32},
    {"disk12_ready_web_info", 32},
    {"replication_failure_info", 33},
    {"virus_detect_info", 34},
    {"disk1_mc_location_failure_info", 35},
    {"disk2_mc_location_failure_info", 35},
    {"disk3_mc_location_failure_info", 35},
    {"disk4_mc_location_failure_info", 35},
    {"disk5_mc_location_failure_info", 35},
    {"disk6_mc_location_failure_info", 35},
    {"disk7_mc_location_failure_info", 35},
    {"disk8_mc_location_failure_info", 35},
    {"disk9_mc_location_failure_info", 35},
    {"disk10_mc_location_failure_info", 35},
    {"disk11_mc_location_failure_info", 35},
    {"disk12_mc_location_failure_info", 35},
    {"disk1_mc_decrypt_failure_info", 36},
    {"disk2_mc_decrypt_failure_info", 36},
    {"disk3_mc_decrypt_failure_info", 36},
    {"disk4_mc_decrypt_failure_info", 36},
    {"disk5_mc_decrypt_failure_info", 36},
    {"disk6_mc_decrypt_failure_info", 36},
    {"disk7_mc_decrypt_failure_info", 36},
    {"disk8_mc_decrypt_failure_info", 36},
    {"disk9_mc_decrypt_failure_info", 36},
    {"disk10_mc_decrypt_failure_info", 36},
    {"disk11_mc_decrypt_failure_info", 36},
    {"disk12_mc_decrypt_failure_info", 36},
    {"recovery_recovering_info", 37},
    {"recovery_finish_info", 38},
    {"recovery_change_bootsw_info", 39},
    {"recovery_datalost_info", 40},
    {"recovery_func_to_start_info", 41},
    {"recovery_preparing_info", 42},
    {"recovery_unsupported_info", 43},
    {"recovery_disk1_nf_info", 44},
    {"recovery_failed_info", 45},
    {"array1_migrate_info", 46},
    {"array2_migrate_info", 46},
    {"array3_migrate_info", 46},
    {"array4_migrate_info", 46},
    {"array5_migrate_info", 46},
    {"array6_migrate_info", 46},
    {"dont_power_off_info", 47},
    {"fo_ready_funcsw_info", 48},
    {"fo_lost_main_info", 49},
    {"fo_maintmode_info", 50},
    {"fo_initialize_info", 51},
    {"new_fw_available_info", 52},
    {"backuptask01_failure_info", 54},
    {"backuptask02_failure_info", 54},
    {"backuptask03_failure_info", 54},
    {"backuptask04_failure_info", 54},
    {"backuptask05_failure_info", 54},
    {"backuptask06_failure_info", 54},
    {"backuptask07_failure_info", 54},
    {"backuptask08_failure_info", 54},
    {"aging_any1_info", 99},
    {"aging_any2_info", 99},
    {"aging_any3_info", 99},
};

const char* const szTargetName[kTargetNames] = {
    "disk1",    "disk2",    "disk3",    "disk4",    "disk5",    "disk6",    "disk7",    "disk8",    "disk9",
    "disk10",   "disk11",   "disk12",   "usbdisk1", "usbdisk2", "usbdisk3", "usbdisk4", "usbdisk5", "usbdisk6",
    "usbdisk7", "usbdisk8", "usbdisk9", "usbdisk10", "array1",  "array2",   "array3",   "array4",   "task01",
    "task02",   "task03",   "task04",   "task05",   "task06",   "task07",   "task08",
};

uint8_t GetCodeFromString(const char* code, size_t length) {
  kestrun::debug_print("%s > szCode=%s, length=%d\n", "GetCodeFromString", code, static_cast<int>(length));
  for (const CodeStrNum& row : code_str_num)
    if (std::strncmp(row.name, code, length) == 0) return row.num;
  return kNoCode;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first slot word followed by a digit, with all its digits ("usbdisk3" of
// "usbdisk3_check_info"); empty when the name has none.
std::string_view slot_token(std::string_view code) {
  static constexpr std::string_view kWords[] = {"usbdisk", "disk", "array", "task"};
  for (size_t at = 0; at < code.size(); ++at) {
    for (std::string_view w : kWords) {
      if (code.compare(at, w.size(), w) != 0) continue;
      size_t end = at + w.size();
      if (end >= code.size() || !is_digit(code[end])) continue;
      while (end < code.size() && is_digit(code[end])) ++end;
      return code.substr(at, end - at);
    }
  }
  return {};
}

}  // namespace

uint8_t GetTargetFromString(uint8_t target[AcpErrorState::kTargetLen], std::string_view code) {
  const std::string_view token = slot_token(code);
  if (token.empty() || token.size() > AcpErrorState::kTargetLen) return kNoCode;
  for (size_t i = 0; i < kTargetNames; ++i) {
    if (token != szTargetName[i]) continue;
    std::memset(target, 0, AcpErrorState::kTargetLen);
    std::memcpy(target, token.data(), token.size());
    return static_cast<uint8_t>(i);
  }
  return kNoCode;
}

void ParseDateTime(uint16_t out[6], std::string_view text) {
  static constexpr char kDelimiters[5] = {'/', '/', ' ', ':', ':'};
  bool missing = false;
  for (size_t k = 0; k < 6; ++k) {
    std::string_view piece;
    if (!missing) {
      const size_t end = k < 5 ? text.find(kDelimiters[k]) : std::string_view::npos;
      piece = text.substr(0, end);
      if (end == std::string_view::npos) {
        text = {};
        missing = true;
      } else {
        text.remove_prefix(end + 1);
      }
    }
    uint32_t v = 0;
    for (size_t i = 0; i < piece.size() && is_digit(piece[i]); ++i) v = (v * 10 + static_cast<uint32_t>(piece[i] - '0')) & 0xFFFF;
    out[k] = static_cast<uint16_t>(v);
  }
}

}  // namespace lanagent
