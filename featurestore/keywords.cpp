#include "keywords.h"

#include <algorithm>

namespace kestrun::feat {
namespace {

// ---- Value lists -----------------------------------------------------------------

// The two long lists are generated at compile time into fixed text slots.
template <size_t N>
struct NameBlock {
  char text[N][16]{};
  size_t count = 0;

  constexpr void add(std::string_view head, int number = -1, std::string_view mid = {}, int number2 = -1) {
    char* out = text[count++];
    size_t at = 0;
    auto put_text = [&](std::string_view s) {
      for (char c : s) out[at++] = c;
    };
    auto put_number = [&](int n) {
      if (n < 0) return;
      char digits[8]{};
      size_t k = 0;
      do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n > 0);
      while (k > 0) out[at++] = digits[--k];
    };
    put_text(head);
    put_number(number);
    put_text(mid);
    put_number(number2);
  }
};

constexpr NameBlock<153> make_device_names() {
  NameBlock<153> b;
  b.add("");
  for (int i = 0; i <= 3; ++i) b.add("eth", i);
  for (std::string_view disk : {"sda", "sdb", "sdc", "sdd"})
    for (int p = 1; p <= 10; ++p) b.add(disk, p);
  for (int i = 0; i <= 9; ++i) b.add("md", i);
  for (int i = 10; i <= 90; i += 10) b.add("md", i);
  for (int i = 100; i <= 108; ++i) b.add("md", i);
  for (std::string_view kind : {"disk", "usbdisk"})
    for (int d = 1; d <= 4; ++d)
      for (int p = 1; p <= 10; ++p) b.add(kind, d, "_", p);
  return b;
}

constexpr NameBlock<32> make_mount_points() {
  NameBlock<32> b;
  b.add("");
  b.add("/mnt");
  for (std::string_view dir : {"/mnt/disk", "/mnt/array", "/mnt/usbdisk"})
    for (int i = 1; i <= 10; ++i) b.add(dir, i);
  return b;
}

template <size_t N>
constexpr std::array<std::string_view, N> views_of(const NameBlock<N>& b) {
  std::array<std::string_view, N> v{};
  for (size_t i = 0; i < N; ++i) v[i] = std::string_view(b.text[i]);
  return v;
}

static_assert(make_device_names().count == 153);
static_assert(make_mount_points().count == 32);

constexpr NameBlock<153> kDeviceNameText = make_device_names();
constexpr NameBlock<32> kMountPointText = make_mount_points();
constexpr auto kDeviceNameList = views_of(kDeviceNameText);
constexpr auto kMountPointList = views_of(kMountPointText);

constexpr std::string_view kFileSystemList[] = {"", "xfs", "ext3", "ext2"};
constexpr std::string_view kLanguageList[] = {"",        "english", "japanese",    "german",     "french",
                                              "italian", "spanish", "traditional", "simplified", "korean"};
constexpr std::string_view kCodePageList[] = {"",       "CP437",  "CP932",  "CP936",     "CP949",     "CP950",     "CP1257",
                                              "CP850",  "CP1250", "CP1254", "CP1251",    "CP1253",    "CP1255",    "CP1256",
                                              "CP860",  "ISO8859_1", "ISO8859_2", "ISO8859_9", "ISO8859_13", "ISO8859_15"};
constexpr std::string_view kStorageTypeList[] = {"", "HDD", "SSD"};
constexpr std::string_view kBodyColourList[] = {"", "NORMAL", "WHITE"};
constexpr std::string_view kRegionList[] = {"", "JP", "US", "EU", "AP"};
constexpr std::string_view kWorkingModeList[] = {"NAS", "iSCSI", "complex"};
constexpr std::string_view kScsiLayoutList[] = {"multi-host", "multi-channel", "multi-id", "multi-lun"};
constexpr std::string_view kUsbLayoutList[] = {"multi-roothub", "single-roothub", "single-roothub+hub",
                                               "tamsel-platform", "pinora-platform"};
constexpr std::string_view kWakeUpTypeList[] = {"genuine", "pseud"};

static_assert(std::size(kCodePageList) == 20);

}  // namespace

constexpr Enumeration kFileSystemNames{kFileSystemList, true};
constexpr Enumeration kDeviceNames{kDeviceNameList, true};
constexpr Enumeration kMountPoints{kMountPointList, true};
constexpr Enumeration kLanguages{kLanguageList, true};
constexpr Enumeration kCodePages{kCodePageList, true};
constexpr Enumeration kStorageTypes{kStorageTypeList, true};
constexpr Enumeration kBodyColours{kBodyColourList, true};
constexpr Enumeration kRegions{kRegionList, false};
constexpr Enumeration kWorkingModes{kWorkingModeList, false};
constexpr Enumeration kScsiLayouts{kScsiLayoutList, false};
constexpr Enumeration kUsbLayouts{kUsbLayoutList, false};
constexpr Enumeration kWakeUpTypes{kWakeUpTypeList, false};

namespace {

// ---- The keyword table -----------------------------------------------------------

constexpr Keyword field(std::string_view name, FieldType type, uint8_t size, uint32_t version,
                        const Enumeration* values = nullptr) {
  return Keyword{name, type, size, version, values, 0};
}
constexpr Keyword on_off(std::string_view n, uint32_t v = kVersion1) { return field(n, FieldType::kOnOff, 1, v); }
constexpr Keyword small(std::string_view n, uint32_t v = kVersion1) { return field(n, FieldType::kSmallNumber, 1, v); }
constexpr Keyword choice(std::string_view n, const Enumeration& e, uint32_t v = kVersion1) {
  return field(n, FieldType::kEnumeration, 1, v, &e);
}
constexpr Keyword device(std::string_view n, uint32_t v = kVersion1) { return choice(n, kDeviceNames, v); }
constexpr Keyword mount(std::string_view n) { return choice(n, kMountPoints); }

// Each field follows the previous one; 4-byte fields are aligned to 4.
template <size_t N>
constexpr std::array<Keyword, N> lay_out(std::array<Keyword, N> table) {
  uint16_t at = 0;
  for (Keyword& k : table) {
    if (k.size == 4) at = static_cast<uint16_t>((at + 3) & ~3);
    k.offset = at;
    at = static_cast<uint16_t>(at + k.size);
  }
  return table;
}

constexpr uint32_t V2 = kVersion2;

constexpr auto kTable = lay_out(std::to_array<Keyword>({
    field("PID", FieldType::kHexWord, 4, kVersion1),
    field("NAS_FEATURE_VERSION", FieldType::kVersion, 4, kVersion1),
    field("reserve1", FieldType::kReserved, 4, kVersion1),
    field("SERIES_NAME", FieldType::kText, 32, kVersion1),
    field("PRODUCT_NAME", FieldType::kText, 32, kVersion1),
    on_off("SUPPORT_NTFS_WRITE"), on_off("SUPPORT_DIRECT_COPY"), on_off("SUPPORT_RAID"),
    on_off("SUPPORT_RAID_DEGRADE"), on_off("SUPPORT_FAN"), on_off("SUPPORT_AUTOIP"),
    on_off("SUPPORT_NEW_DISK_AUTO_REBUILD"), on_off("SUPPORT_2STEP_INSPECTION"), on_off("SUPPORT_RESYNC_DELAY"),
    on_off("SUPPORT_PRINTER_SERVER"), on_off("SUPPORT_ITUNES_SERVER"), on_off("SUPPORT_DLNA_SERVER"),
    on_off("SUPPORT_NAS_FIREWALL"), on_off("SUPPORT_IPV6"), on_off("SUPPORT_DHCPS"), on_off("SUPPORT_UPNP"),
    on_off("SUPPORT_SLIDE_POWER_SWITCH"), on_off("SUPPORT_BITTORRENT"), on_off("SUPPORT_USER_QUOTA"),
    on_off("SUPPORT_GROUP_QUOTA"), on_off("SUPPORT_ACL"), on_off("SUPPORT_TIME_MACHINE"),
    on_off("SUPPORT_SLEEP_TIMER"), on_off("SUPPORT_AD_NT_DOMAIN"),
    small("SUPPORT_RAID0"), small("SUPPORT_RAID1"), small("SUPPORT_RAID5"), small("SUPPORT_RAID10"),
    small("SUPPORT_NORAID"), small("SUPPORT_RAID_REBUILD"), small("SUPPORT_AUTH_EXTERNAL"),
    small("SUPPORT_SAMBA_DFS"), small("SUPPORT_TUNERBOX_ANALOG"), small("SUPPORT_TUNERBOX_DIGITAL"),
    small("SUPPORT_NETDOOR"), small("SUPPORT_UPS_SERIAL"), small("SUPPORT_UPS_USB"), small("SUPPORT_UPS_RECOVER"),
    small("SUPPORT_SYSLOG_FORWARD"), small("SUPPORT_SYSLOG_DOWNLOAD"), small("SUPPORT_SHUTDOWN_FROMWEB"),
    small("SUPPORT_REBOOT_FROMWEB"), small("SUPPORT_IMHERE"), small("SUPPORT_POWER_INTERLOCK"),
    small("SUPPORT_SMTP_AUTH"),
    on_off("NEED_PANELMON"),
    choice("ROOTFS_FS", kFileSystemNames), choice("USERLAND_FS", kFileSystemNames),
    field("NASFEAT_VM_WRITEBACK", FieldType::kNumberDefault, 4, kVersion1),
    field("NASFEAT_VM_EXPIRE", FieldType::kNumberDefault, 4, kVersion1),
    small("MAX_DISK_NUM"), small("MAX_USBDISK_NUM"), small("MAX_ARRAY_NUM"),
    device("DEV_BOOT"), device("DEV_ROOTFS1"), device("DEV_SWAP1"),
    small("SDK_VERSION"),
    device("DEVICE_NETWORK_PRIMARY"), device("DEVICE_NETWORK_SECONDARY"),
    device("DEVICE_HDD1_LINK"), device("DEVICE_HDD2_LINK"), device("DEVICE_HDD3_LINK"), device("DEVICE_HDD4_LINK"),
    device("DEVICE_HDD1_REAL"), device("DEVICE_HDD2_REAL"), device("DEVICE_HDD3_REAL"), device("DEVICE_HDD4_REAL"),
    device("DEVICE_MD1_REAL"), device("DEVICE_MD2_REAL"), device("DEVICE_MD3_REAL"),
    device("DEVICE_USB1_LINK"), device("DEVICE_USB2_LINK"), device("DEVICE_USB3_LINK"), device("DEVICE_USB4_LINK"),
    mount("MOUNT_GLOBAL"),
    mount("MOUNT_HDD1"), mount("MOUNT_HDD2"), mount("MOUNT_HDD3"), mount("MOUNT_HDD4"),
    mount("MOUNT_ARRAY1"), mount("MOUNT_ARRAY2"), mount("MOUNT_ARRAY3"), mount("MOUNT_ARRAY4"),
    mount("MOUNT_USB1"), mount("MOUNT_USB2"), mount("MOUNT_USB3"), mount("MOUNT_USB4"),
    choice("DEFAULT_LANG", kLanguages),
    choice("DEFAULT_CODEPAGE", kCodePages),
    small("SUPPORT_INTERNAL_DISK_APPEND"),
    choice("STORAGE_TYPE", kStorageTypes),
    choice("BODY_COLOR", kBodyColours),
    small("SUPPORT_MICON"), small("SUPPORT_LCD"),
    field("PRODUCT_CAPACITY", FieldType::kText, 8, V2),
    small("DEVICE_NETWORK_NUM", V2), small("SUPPORT_USER_QUOTA_SOFT", V2), small("SUPPORT_GROUP_QUOTA_SOFT", V2),
    small("SUPPORT_NFS", V2), small("SUPPORT_LVM", V2), small("SUPPORT_OFFLINEFILE", V2),
    small("SUPPORT_HIDDEN_SHARE", V2), small("SUPPORT_HOT_SWAP", V2), small("SUPPORT_LCD_LED", V2),
    small("SUPPORT_ALERT", V2), small("SUPPORT_PORT_TRUNKING", V2), small("SUPPORT_REPLICATION", V2),
    small("SUPPORT_USER_GROUP_CSV", V2), small("SUPPORT_SFTP", V2), small("SUPPORT_SERVICE_MAPPING", V2),
    small("SUPPORT_SSLKEY_IMPORT", V2), small("SUPPORT_SLEEPTIMER_DATE", V2), small("SUPPORT_RAKA_SEARCH", V2),
    small("SUPPORT_SECURE_BOOT", V2), small("SUPPORT_PACKAGE_UPDATE", V2), small("SUPPORT_HDD_SPINDOWN", V2),
    small("SUPPORT_DISK_ENCRYPT", V2), small("SUPPORT_FTPS", V2), small("SUPPORT_CLEANUP_ALL_TRASHBOX", V2),
    small("SUPPORT_WAKEUP_BY_REBOOT", V2), small("SUPPORT_DTCP_IP", V2), small("SUPPORT_MYSQL", V2),
    small("SUPPORT_APACHE", V2), small("SUPPORT_PHP", V2), small("SUPPORT_UPS_STANDBY", V2),
    small("SUPPORT_HIDDEN_RAID_MENU", V2),
    choice("REGION_CODE", kRegions, V2),
    small("SUPPORT_ISCSI", V2),
    choice("DEFAULT_WORKINGMODE", kWorkingModes, V2),
    device("DEVICE_RAID10_1_REAL", V2),
    choice("INTERNAL_SCSI_TYPE", kScsiLayouts, V2),
    small("SUPPORT_RAID6", V2), small("SUPPORT_ELIMINATE_ADLIMIT", V2),
    choice("USB_TREE_TYPE", kUsbLayouts, V2),
    small("SUPPORT_WOL", V2),
    choice("WOL_TYPE", kWakeUpTypes, V2),
    small("SUPPORT_HARDLINK_BACKUP", V2), small("SUPPORT_SNMP", V2),
}));

constexpr const Keyword& named(std::string_view name) {
  for (const Keyword& k : kTable)
    if (k.name == name) return k;
  return kTable[0];
}

// The offsets the stored layout fixes.
static_assert(kTable.size() == kKeywordCount);
static_assert(named("SERIES_NAME").offset == 12 && named("PRODUCT_NAME").offset == 44);
static_assert(named("SUPPORT_NTFS_WRITE").offset == 76 && named("SUPPORT_RAID").offset == 78);
static_assert(named("SUPPORT_RAID0").offset == 100 && named("NEED_PANELMON").offset == 121);
static_assert(named("NASFEAT_VM_WRITEBACK").offset == 124 && named("NASFEAT_VM_EXPIRE").offset == 128);
static_assert(named("DEV_BOOT").offset == 135 && named("DEVICE_NETWORK_PRIMARY").offset == 139);
static_assert(named("MOUNT_GLOBAL").offset == 156 && named("DEFAULT_LANG").offset == 169);
static_assert(named("SUPPORT_LCD").offset == 175 && named("PRODUCT_CAPACITY").offset == 176);
static_assert(named("DEVICE_NETWORK_NUM").offset == 184 && named("REGION_CODE").offset == 215);
static_assert(named("WOL_TYPE").offset == 224 && named("SUPPORT_SNMP").offset == 226);
static_assert(kTable.back().offset + kTable.back().size == kFeatureDataUsed);

}  // namespace

std::span<const Keyword, kKeywordCount> keyword_table() { return kTable; }

const Keyword* find_keyword(std::string_view name) {
  auto it = std::find_if(kTable.begin(), kTable.end(), [&](const Keyword& k) { return k.name == name; });
  return it != kTable.end() ? &*it : nullptr;
}

}  // namespace kestrun::feat
