#include "codes.h"

namespace alarmkeeper {

const CodeRow type_of_errors[kErrorRows] = {
    {"ups_error", "E10", 10, 0x08, 0x0F, 4, "UPS          E10Dependent Mode"},
    {"fan_error", "E11", 11, 0x04, 0x0F, 4, "System Error E11Fan Failure"},
    {"cooling_error", "E12", 12, 0x10, 0x0F, 4, "System Error E12Cooling Failure"},
    {"array1_raid_error", "E13 1", 13, 0x10, 0x0E, 5, "RAID ERROR   E13Array1 Error"},
    {"array2_raid_error", "E13 2", 13, 0x10, 0x06, 5, "RAID ERROR   E13Array2 Error"},
    {"array1_mount_error", "E14 1", 14, 0x10, 0x0E, 5, "RAID ARRAY1  E14Can't Mount"},
    {"array2_mount_error", "E14 2", 14, 0x10, 0x06, 5, "RAID ARRAY2  E14Can't Mount"},
    {"disk1_error", "E15 1", 15, 0x02, 0x0F, 5, "HD1 Error    E15Many Bad Blocks"},
    {"disk2_error", "E15 2", 15, 0x02, 0x0E, 5, "HD2 Error    E15Many Bad Blocks"},
    {"disk3_error", "E15 3", 15, 0x02, 0x06, 5, "HD3 Error    E15Many Bad Blocks"},
    {"disk4_error", "E15 4", 15, 0x02, 0x06, 5, "HD4 Error    E15Many Bad Blocks"},
    {"disk1_connect_error", "E16 1", 16, 0x02, 0x0F, 5, "HD1 Error    E16HD1 Not Found"},
    {"disk2_connect_error", "E16 2", 16, 0x02, 0x0E, 5, "HD2 Error    E16HD2 Not Found"},
    {"disk3_connect_error", "E16 3", 16, 0x02, 0x06, 5, "HD3 Error    E16HD3 Not Found"},
    {"disk4_connect_error", "E16 4", 16, 0x02, 0x06, 5, "HD4 Error    E16HD4 Not Found"},
    {"disk1_mount_error", "E22 1", 22, 0x02, 0x0F, 5, "HD1 Error    E22HD1 Can't Mount"},
    {"disk2_mount_error", "E22 2", 22, 0x02, 0x0E, 5, "HD2 Error    E22HD2 Can't Mount"},
    {"disk3_mount_error", "E22 3", 22, 0x02, 0x06, 5, "HD3 Error    E22HD3 Can't Mount"},
    {"disk4_mount_error", "E22 4", 22, 0x02, 0x06, 5, "HD4 Error    E22HD4 Can't Mount"},
    {"disk1_fault_error", "E23 1", 23, 0x02, 0x0E, 5, "HD1 Error    E23HD1 Is Faulty"},
    {"disk2_fault_error", "E23 2", 23, 0x02, 0x0E, 5, "HD2 Error    E23HD2 Is Faulty"},
    {"disk3_fault_error", "E23 3", 23, 0x02, 0x06, 5, "HD3 Error    E23HD3 Is Faulty"},
    {"disk4_fault_error", "E23 4", 23, 0x02, 0x06, 5, "HD4 Error    E23HD4 Is Faulty"},
    {"rtc_error", "E17", 17, 0x10, 0x0F, 5, "Chip Error   E17RTC Failuer"},
    {"sil1_error", "E17 1", 18, 0x10, 0x0F, 5, "Chip Error   E18SATA1 Failure"},
    {"sil2_error", "E17 2", 19, 0x10, 0x0F, 5, "Chip Error   E19SATA2 Failure"},
    {"usb_error", "E20", 20, 0x10, 0x0F, 5, "Chip Error   E20USB Failure"},
    {"rtl_error", "E21", 21, 0x10, 0x07, 5, "Chip Error   E21Ethernet Failure"},
    {"disk1_comm_error", "E24 1", 24, 0x02, 0x04, 5, "SATA1 Error  E24COMM. Failure"},
    {"disk2_comm_error", "E24 2", 24, 0x02, 0x04, 5, "SATA2 Error  E24COMM. Failure"},
    {"disk3_comm_error", "E24 3", 24, 0x02, 0x04, 5, "SATA3 Error  E24COMM. Failure"},
    {"disk4_comm_error", "E24 4", 24, 0x02, 0x04, 5, "SATA4 Error  E24COMM. Failure"},
    {"disk1_broken_error", "E30 1", 30, 0x02, 0x04, 5, "HD1 Broken   E30Replace the DISK"},
    {"disk2_broken_error", "E30 2", 30, 0x02, 0x04, 5, "HD2 Broken   E30Replace the DISK"},
    {"disk3_broken_error", "E30 3", 30, 0x02, 0x04, 5, "HD3 Broken   E30Replace the DISK"},
    {"disk4_broken_error", "E30 4", 30, 0x02, 0x04, 5, "HD4 Broken   E30Replace the DISK"},
    {"aging_error", "E99", 99, 0x10, 0x04, 5, "USER_DEFINITION"},
};

const CodeRow type_of_infos[kInfoRows] = {
    {"system_check_info", "I01", 1, 0x10, 0x0C, 5, "System       I01Self Checking"},
    {"too_hot_info", "I10", 10, 0x01, 0x0F, 5, "System       I10TOO HOT!"},
    {"disk1_warning_info", "I11 1", 11, 0x02, 0x0E, 5, "HD1 Warning  I11Bad Sectors"},
    {"disk2_warning_info", "I11 2", 11, 0x02, 0x0E, 5, "HD2 Warning  I11Bad Sectors"},
    {"disk3_warning_info", "I11 3", 11, 0x02, 0x06, 5, "HD3 Warning  I11Bad Sectors"},
    {"disk4_warning_info", "I11 4", 11, 0x02, 0x06, 5, "HD4 Warning  I11Bad Sectors"},
    {"degrade_mode_info", "I12", 12, 0x10, 0x0E, 5, "OperationModeI12DEGRADE MODE"},
    {"array1_format_info", "I13 1", 13, 0x10, 0x0E, 5, "RAID         I13ARRAY1Formatting"},
    {"array2_format_info", "I13 2", 13, 0x10, 0x06, 5, "RAID         I13ARRAY2Formatting"},
    {"array1_check_info", "I14 1", 14, 0x10, 0x0E, 5, "RAID         I14ARRAY1 Checking"},
    {"array2_check_info", "I14 2", 14, 0x10, 0x06, 5, "RAID         I14ARRAY2 Checking"},
    {"array1_scan_info", "I15 1", 15, 0x10, 0x0E, 5, "RAID         I15ARRAY1 Scanning"},
    {"array2_scan_info", "I15 2", 15, 0x10, 0x06, 5, "RAID         I15ARRAY2 Scanning"},
    {"array1_create_info", "I16 1", 16, 0x10, 0x0E, 5, "RAID         I16ARRAY1 Creating"},
    {"array2_create_info", "I16 2", 16, 0x10, 0x06, 5, "RAID         I16ARRAY2 Creating"},
    {"array1_resync_info", "I17 1", 17, 0x10, 0x0E, 5, "RAID         I17ARRAY1 Resyncing"},
    {"array2_resync_info", "I17 2", 17, 0x10, 0x06, 5, "RAID         I17ARRAY2 Resyncing"},
    {"array1_rebuild_info", "I18 1", 18, 0x10, 0x0E, 5, "RAID         I18ARRAY1Rebuilding"},
    {"array2_rebuild_info", "I18 2", 18, 0x10, 0x06, 5, "RAID         I18ARRAY2Rebuilding"},
    {"array1_zerofill_info", "I19 1", 19, 0x10, 0x0E, 5, "RAID         I19ARRAY1 0 Filling"},
    {"array2_zerofill_info", "I19 2", 19, 0x10, 0x06, 5, "RAID         I19ARRAY2 0 Filling"},
    {"disk1_format_info", "I20 1", 20, 0x02, 0x0F, 5, "DISK         I20DISK1 Formatting"},
    {"disk2_format_info", "I20 2", 20, 0x02, 0x0E, 5, "DISK         I20DISK2 Formatting"},
    {"disk3_format_info", "I20 3", 20, 0x02, 0x06, 5, "DISK         I20DISK3 Formatting"},
    {"disk4_format_info", "I20 4", 20, 0x02, 0x06, 5, "DISK         I20DISK4 Formatting"},
    {"disk1_check_info", "I21 1", 21, 0x02, 0x0F, 5, "DISK         I21DISK1 Checking"},
    {"disk2_check_info", "I21 2", 21, 0x02, 0x0E, 5, "DISK         I21DISK2 Checking"},
    {"disk3_check_info", "I21 3", 21, 0x02, 0x06, 5, "DISK         I21DISK3 Checking"},
    {"disk4_check_info", "I21 4", 21, 0x02, 0x06, 5, "DISK         I21DISK4 Checking"},
    {"disk1_zerofill_info", "I22 1", 22, 0x02, 0x0F, 5, "DISK         I22DISK1 0 Filling"},
    {"disk2_zerofill_info", "I22 2", 22, 0x02, 0x0E, 5, "DISK         I22DISK2 0 Filling"},
    {"disk3_zerofill_info", "I22 3", 22, 0x02, 0x06, 5, "DISK         I22DISK3 0 Filling"},
    {"disk4_zerofill_info", "I22 4", 22, 0x02, 0x06, 5, "DISK         I22DISK4 0 Filling"},
    {"system_init_info", "I23", 23, 0x10, 0x0F, 5, "SYSTEM       I23Initializing"},
    {"get_ipaddress_info", "I24", 24, 0x10, 0x0E, 5, "Network      I24Setting Config"},
    {"fw_update_info", "I25", 25, 0x10, 0x0C, 5, "F/W          I25Updating"},
    {"web_init_info", "I26", 26, 0x10, 0x0F, 5, "Web Setting  I26Initializing"},
    {"usbdisk1_check_info", "I27 1", 27, 0x10, 0x0F, 5, "USB Disk1    I27Checking"},
    {"usbdisk2_check_info", "I27 2", 27, 0x10, 0x07, 5, "USB Disk2    I27Checking"},
    {"usbdisk1_format_info", "I28 1", 28, 0x10, 0x0F, 5, "USB Disk1    I28Formatting"},
    {"usbdisk2_format_info", "I28 2", 28, 0x10, 0x07, 5, "USB Disk2    I28Formatting"},
    {"set_quota_info", "I29", 29, 0x10, 0x07, 5, "SYSTEM       I29 Setting Quota"},
    {"disk1_ready_web_info", "I32 1", 32, 0x02, 0x04, 5, "Set From Web I32New disk1 ready"},
    {"disk2_ready_web_info", "I32 2", 32, 0x02, 0x04, 5, "Set From Web I32New disk2 ready"},
    {"array1_migrate_info", "I46 1", 46, 0x10, 0x04, 5, "RAID ARRAY1  I46RMM Processing"},
    {"array2_migrate_info", "I46 2", 46, 0x10, 0x04, 5, "RAID ARRAY2  I46RMM Processing"},
    {"array3_migrate_info", "I46 3", 46, 0x10, 0x04, 5, "RAID ARRAY3  I46RMM Processing"},
    {"array4_migrate_info", "I46 4", 46, 0x10, 0x04, 5, "RAID ARRAY4  I46RMM Processing"},
    {"dont_power_off_info", "I47", 47, 0x10, 0x04, 5, "SYSTEM       I47Don't Power Off"},
    {"new_fw_available_info", "I52", 52, 0x10, 0x04, 5, "New Firmware I52Available"},
    {"backuptask01_failure_info", "I54 1", 54, 0x10, 0x0F, 5, "BackupTask01 I54Backup Failure"},
    {"backuptask02_failure_info", "I54 2", 54, 0x10, 0x0F, 5, "BackupTask02 I54Backup Failure"},
    {"backuptask03_failure_info", "I54 3", 54, 0x10, 0x0F, 5, "BackupTask03 I54Backup Failure"},
    {"backuptask04_failure_info", "I54 4", 54, 0x10, 0x0F, 5, "BackupTask04 I54Backup Failure"},
    {"backuptask05_failure_info", "I54 5", 54, 0x10, 0x0F, 5, "BackupTask05 I54Backup Failure"},
    {"backuptask06_failure_info", "I54 6", 54, 0x10, 0x0F, 5, "BackupTask06 I54Backup Failure"},
    {"backuptask07_failure_info", "I54 7", 54, 0x10, 0x0F, 5, "BackupTask07 I54Backup Failure"},
    {"backuptask08_failure_info", "I54 8", 54, 0x10, 0x0F, 5, "BackupTask08 I54Backup Failure"},
    {"aging_any1_info", "I99 2", 99, 0x10, 0x04, 5, "USER_DEFINITION"},
    {"aging_any2_info", "I99 2", 99, 0x10, 0x04, 5, "USER_DEFINITION"},
    {"aging_any3_info", "I99 2", 99, 0x10, 0x04, 5, "USER_DEFINITION"},
};

namespace {

template <size_t N>
const CodeRow* find_in(const CodeRow (&table)[N], std::string_view name) {
  for (const CodeRow& row : table)
    if ((row.models & kThisModel) != 0 && name == row.name) return &row;
  return nullptr;
}

}  // namespace

const CodeRow* find_code(Kind kind, std::string_view name) {
  return kind == Kind::kError ? find_in(type_of_errors, name) : find_in(type_of_infos, name);
}

void print_supported(FILE* out) {
  std::fprintf(out, "Supported error codes are below\n");
  for (const CodeRow& row : type_of_errors)
    if (row.models & kThisModel) std::fprintf(out, "\tE%d:%s\n", row.number, row.name);
  std::fprintf(out, "Supported info codes are below\n");
  for (const CodeRow& row : type_of_infos)
    if (row.models & kThisModel) std::fprintf(out, "\tI%d:%s\n", row.number, row.name);
}

}  // namespace alarmkeeper
