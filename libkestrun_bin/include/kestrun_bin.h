/*
 * libkestrun_bin: the appliance's system library.
 *
 * Every export has C linkage. Texts are NUL-terminated byte strings; a size
 * argument is the size in bytes of the caller's buffer, terminating NUL included.
 * Routines return 0 for success and -1 for failure, 1/0 for tests, unless noted.
 */
#ifndef KESTRUN_BIN_H
#define KESTRUN_BIN_H

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#define KESTRUN_BIN_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library-wide state ------------------------------------------------ */

/* Debug level: traces above 9, allocation traces above 100. A program that
 * defines its own `debug` shares it with the library. */
extern KESTRUN_BIN_API int debug;
/* Set to 1 by a command-line front end: queries then print their results. */
extern KESTRUN_BIN_API int from_cmdline;

/* ---- Settings files (key=value lines) and text helpers ----------------- */

KESTRUN_BIN_API char *getNextKey(char *line);
KESTRUN_BIN_API void remove_space(char *text);
KESTRUN_BIN_API void remove_last_crlf(char *text);
KESTRUN_BIN_API void remove_character(char *buf, int length, char c);
KESTRUN_BIN_API char *grep_file(const char *path, const char *text, char *buf, int size);
KESTRUN_BIN_API char *get_StringbyKey(const char *path, const char *key, char *dst, int size);
/* Mode 2 deletes the key; any other mode sets it. */
KESTRUN_BIN_API int set_StringbyKeyExtend(const char *path, const char *key, const char *value, int mode);
KESTRUN_BIN_API int set_StringbyKey(const char *path, const char *key, const char *value);
KESTRUN_BIN_API int del_StringbyKey(const char *path, const char *key, const char *value);
/* Runs a shell command text; *out receives a heap block with its output, which
 * the caller frees whenever it is not null. Returns the wait status or -1. */
KESTRUN_BIN_API int ExecPipe(const char *command, char **out);
KESTRUN_BIN_API int IsFileExist(const char *path);
KESTRUN_BIN_API int IsDirExist(const char *path);
KESTRUN_BIN_API int LibKestrunBin_GetSpecifiedKey(char *dst, uint64_t dst_size, const char *src,
                                                  const char *delimiters, int field);
KESTRUN_BIN_API int LibKestrunBin_IsContainedInStringList(const char *list, const char *item, char separator);
KESTRUN_BIN_API int32_t LibKestrunBin_HexToUl(const char *text, int length);
KESTRUN_BIN_API int LibKestrunBin_Basename(char *dst, const char *path, int size);
KESTRUN_BIN_API int LibKestrunBin_GetLastWord(char *dst, const char *text, const char *delimiter, int length);
KESTRUN_BIN_API int LibKestrunBin_AvoidLastWord(char *dst, const char *text, const char *delimiter, int size);

/* ---- Feature file ------------------------------------------------------ */

#define NAS_FEATURE_FILE "/etc/nas_feature"
/* The library's own settings: the key `debug` holds the debug level. */
#define LIBKESTRUN_BIN_CONF "/etc/libkestrun_bin.conf"

/* The raw value (quotes included): 0, or -1 when the keyword is not in the file. */
KESTRUN_BIN_API int LibKestrunBin_GetConfValInStringByKey(char *dst, int size, const char *keyword);
/* 1 for a value beginning with "on", 0 for "off", the leading decimal number when
 * the value begins with a digit, -1 otherwise (missing keyword or file included). */
KESTRUN_BIN_API int LibKestrunBin_GetConfOnOffValInIntByKey(const char *keyword);
KESTRUN_BIN_API int LibKestrunBin_GetMaxDiskNum(void);
KESTRUN_BIN_API int LibKestrunBin_GetMaxUsbdiskNum(void);
KESTRUN_BIN_API int LibKestrunBin_GetMaxArrayNum(void);
/* 1 supported, 0 not, -1 unknown: callers treat only 1 as supported. */
KESTRUN_BIN_API int LibKestrunBin_IsSupportRaid(void);
KESTRUN_BIN_API int LibKestrunBin_IsSupportDhcps(void);
KESTRUN_BIN_API int LibKestrunBin_IsSupportPrinterServer(void);
KESTRUN_BIN_API int LibKestrunBin_IsSupportSlidePowerSwitch(void);
KESTRUN_BIN_API int LibKestrunBin_IsSupport2StepInspection(void);
/* The number as LibKestrunBin_GetConfOnOffValInIntByKey gives it; else 0 when the
 * keyword has a value; else -1 after printing "wrong feature name". With
 * `from_cmdline` set the result is printed too. */
KESTRUN_BIN_API int LibKestrunBin_GetConfValByKey(const char *keyword);
/* 1 when the series name cannot be read or is "Homarra" (quotes included). */
KESTRUN_BIN_API int LibKestrunBin_IsHomarra(void);
KESTRUN_BIN_API int LibKestrunBin_IsRackarra(void);
/* The series name without its quotes, or null (missing, empty or too long). */
KESTRUN_BIN_API char *LibKestrunBin_GetSeriesName(char *dst, int size);
/* Changes one feature in the flash store (putfeat) and rewrites the feature file
 * from it (showfeat); without those tools through nvram. 0, or -1 when no tool
 * exists, a tool fails or the keyword or value cannot be stored safely. */
KESTRUN_BIN_API int LibKestrunBin_SetConfValInString(const char *keyword, const char *value);
/* Sets `debug` from LIBKESTRUN_BIN_CONF (left as it is without the file or key). */
KESTRUN_BIN_API void LibKestrunBin_DebugLevelInit(void);

/* ---- Network interface helpers ----------------------------------------- */

/* An IPv4 address: its dotted text (filled only from command-line input) and
 * its four bytes in network order (u_ip[0] is the first dotted part). */
typedef struct {
  char sz_ip[16];
  unsigned char u_ip[4];
} ip_info;

typedef struct {
  char hostname[128]; /* printed, never filled by the library */
  char if_name[32];
  ip_info ip;
  ip_info mask;
  ip_info net_addr; /* ip AND mask */
  uint32_t mask_size;
} host_info;

/* The Ethernet link report of one interface. */
typedef struct {
  char mac[18];   /* as sysfs prints it: lower case with colons */
  int32_t link;   /* Mb/s; 0 when the kernel cannot tell */
  int32_t duplex; /* 1 full, 0 half */
  int32_t mtu;
} eth_info;

/* The interfaces the net command knows, in its order. */
#define NET_TARGET_IFS_NUM 10
extern KESTRUN_BIN_API const char target_ifs[NET_TARGET_IFS_NUM][32];

/* Selection bits of LibKestrunBin_PrintNetInfo; -1 prints everything with labels. */
#define NET_SHOW_HOSTNAME 0x0001
#define NET_SHOW_IFNAME 0x0002
#define NET_SHOW_IP 0x0004
#define NET_SHOW_MASK 0x0008
#define NET_SHOW_MASK_SIZE 0x0010
#define NET_SHOW_NET_ADDR 0x0020
#define NET_SHOW_LABELS 0x8000

/* Interface queries. Each takes an interface name of 1 to 15 characters without
 * '/' (others are refused), asks the kernel once and returns 0 with the result
 * stored, or -1 after a message on standard error. Addresses are in network order.
 * Those returning a value directly give -1 on failure. */
KESTRUN_BIN_API int OpenSocket(void);
KESTRUN_BIN_API int Netdev_GetHwAddr(const char *name, unsigned char hwaddr[6]);
KESTRUN_BIN_API int Netdev_GetIpAddr(const char *name, struct in_addr *addr);
KESTRUN_BIN_API int Netdev_GetDstAddr(const char *name, struct in_addr *addr);
KESTRUN_BIN_API int Netdev_GetNetmask(const char *name, struct in_addr *mask);
KESTRUN_BIN_API int Netdev_GetBroadAddr(const char *name, struct in_addr *addr);
KESTRUN_BIN_API int Netdev_GetMtu(const char *name);
/* The flags as a signed 16-bit value, widened. */
KESTRUN_BIN_API int Netdev_GetFlags(const char *name);
KESTRUN_BIN_API int Netdev_GetIfIndex(const char *name);
KESTRUN_BIN_API int Netdev_GetMetric(const char *name);
/* The device map in the 16-byte layout of the 32-bit target, little-endian:
 * mem_start u32, mem_end u32, base_addr u16, irq, dma, port, 3 bytes zero. */
KESTRUN_BIN_API int Netdev_GetMap(const char *name, unsigned char map[16]);
/* Sets the address, then (only when that worked) the netmask. */
KESTRUN_BIN_API int Netdev_SetIpAddr(const char *name, struct in_addr addr, struct in_addr mask);
KESTRUN_BIN_API int getmac(void); /* always -1 */
/* Prints MACADRS_, IPADDRS_, BCAST_, NETMASK_, MTU_, FLAG_ and IFINDEX_<name>=value. */
KESTRUN_BIN_API int getifinfo(const char *name);

KESTRUN_BIN_API int LibKestrunBin_Init(host_info *info);
KESTRUN_BIN_API int LibKestrunBin_GetIpInfo(const char *name, ip_info *ip);
KESTRUN_BIN_API int LibKestrunBin_GetNetmask(const char *name, ip_info *mask);
KESTRUN_BIN_API int LibKestrunBin_GetNetip(const ip_info *ip, const ip_info *mask, ip_info *net);
KESTRUN_BIN_API uint32_t LibKestrunBin_GetMaskSize(const ip_info *mask);
/* Parses sz_ip (four dot-separated decimal parts, each taken modulo 256) into
 * u_ip. Anything else leaves u_ip zero and gives -1. */
KESTRUN_BIN_API int LibKestrunBin_IpAtoU(ip_info *ip);
KESTRUN_BIN_API int LibKestrunBin_FillInfo(host_info *info, const char *name);
KESTRUN_BIN_API int LibKestrunBin_PrintNetInfo(const host_info *info, int selection);
KESTRUN_BIN_API int LibKestrunBin_GetNetIfNum(void);
KESTRUN_BIN_API int LibKestrunBin_IsExistNetIf(const char *name);
/* The number formed by the first run of digits in the name, -1 without one. */
KESTRUN_BIN_API int LibKestrunBin_GetInterfaceIndex(const char *name);
/* Port settings of /etc/tavik/info (eth0 is port 1, bond0 trunk group 1). */
KESTRUN_BIN_API int LibKestrunBin_IsBondingMode(void);
KESTRUN_BIN_API int LibKestrunBin_IsNetIfEnabled(const char *name);
KESTRUN_BIN_API int LibKestrunBin_IsNetIfDhcp(const char *name);
/* The n-th DNS server (from 1): my_dns<n> of the settings when the first port has
 * an address setting, else (when check_resolver is not 0) the n-th nameserver of
 * /etc/resolv.conf. 0 with the address text in dst, or -1. The text is at most
 * 127 characters: dst must hold at least LIBKESTRUNBIN_DNS_SIZE (128) bytes. */
#define LIBKESTRUNBIN_DNS_SIZE 128
KESTRUN_BIN_API int LibKestrunBin_GetDNS(int n, int check_resolver, char *dst);
/* Encrypts the file in place (AES-256-CBC through openssl) with a pass phrase made
 * of the interface's hardware address; the pass phrase reaches the tool through
 * its environment only. 0 done, 1 the tool failed, -1 no hardware address. */
KESTRUN_BIN_API int LibKestrunBin_SetEncryptionMacAddressNicFile(const char *name, const char *path);
/* Decrypts such a file to standard output; results as above. */
KESTRUN_BIN_API int LibKestrunBin_RecoveryEncryptionMacAddressNicFile(const char *name, const char *path);

/* Command entry points. NetHelper's argv[0] is the front end's name and argv[1]
 * the command word; the others' argv[0] is the command word. */
KESTRUN_BIN_API int LibKestrunBin_NetHelper(int argc, char **argv);
KESTRUN_BIN_API int LibKestrunBin_Nameif(int argc, char **argv);
KESTRUN_BIN_API int LibKestrunBin_EthInfo(int argc, char **argv);
/* 1 when a nameserver of /etc/resolv.conf answered, else 0. */
KESTRUN_BIN_API int LibKestrunBin_IsDNSReachable(int argc, char **argv);

/* ---- Platform, version and conversion utilities ------------------------ */

enum {
  KESTRUN_PLATFORM_PINORA = 0,
  KESTRUN_PLATFORM_CEDRIX = 1,
  KESTRUN_PLATFORM_OSTREL = 2,
  KESTRUN_PLATFORM_VELTRA = 3,
  KESTRUN_PLATFORM_NONE = 4
};

struct platform_num2str_t {
  int num;
  const char *str;
};
/* Ended by the entry of KESTRUN_PLATFORM_NONE (with a null name). */
extern KESTRUN_BIN_API const struct platform_num2str_t platform_num2str[];

/* A kernel version: four 16-bit parts, the first two in `high` (bits 16-31 and
 * 0-15), the last two in `low`; each member holds a 32-bit word. */
typedef struct {
  uint64_t high;
  uint64_t low;
  char suffix[128]; /* the text after the first '-' of the release */
} LibKestrunBin_OsVer;

typedef struct {
  /* from /proc/kestrun/firmware */
  char product_name[32];
  int version_flag;
  char sub_version[32];
  int32_t product_id;
  char build_date[32];
  /* from /etc/homarra_release (or /etc/homarra_emergence) */
  int rel_version_flag;
  char rel_sub_version[32];
  int32_t rel_product_id;
  char rel_build_date[32];
} LibKestrunBin_FirmInfo;

KESTRUN_BIN_API int LibKestrunBin_IsPinoraPlatform(void);
KESTRUN_BIN_API int LibKestrunbin_HasSomeExtentionChip(const char *pci_id);
KESTRUN_BIN_API int LibKestrunbin_Has7042ExtentionChip(void);
KESTRUN_BIN_API int LibKestrunBin_IsCedrixPlatform12Bay(void);
KESTRUN_BIN_API int LibKestrunBin_IsOstrelPlatform12Bay(void);
KESTRUN_BIN_API int LibKestrunBin_IsVeltra(void);
KESTRUN_BIN_API int LibKestrunBin_GetPlatform(void);
KESTRUN_BIN_API char *LibKestrunBin_GetPlatformStr(char *dst, int size);
KESTRUN_BIN_API int LibKestrunBin_GetOsVerFromString(LibKestrunBin_OsVer *ver, const char *text);
KESTRUN_BIN_API int LibKestrunBin_GetOsVer(LibKestrunBin_OsVer *ver);
KESTRUN_BIN_API void LibKestrunBin_PrintOsVer(const LibKestrunBin_OsVer *ver);
KESTRUN_BIN_API int LibKestrunBin_IsOsNewerThan(const char *version);
KESTRUN_BIN_API int LibKestrunBin_IsOsNewerEqual(const char *version);
KESTRUN_BIN_API void LibKestrunBin_Sync(void);
KESTRUN_BIN_API char *LibKestrunBin_GetUsernameByUID(char *dst, int size, uid_t uid);
KESTRUN_BIN_API char *LibKestrunBin_URLEncode(char *dst, int size, const char *text);
KESTRUN_BIN_API int LibKestrunBin_IsAllNumericStr(const char *text, int length);
KESTRUN_BIN_API int LibKestrunBin_Tomorrow(void);
KESTRUN_BIN_API char *LibKestrunBin_DayAfter(char *dst, int size, int days);
KESTRUN_BIN_API int LibKestrunBin_PrintDayAfter(int days);
KESTRUN_BIN_API char *remote2local_UTF8(char *dst, int size, const char *text);
KESTRUN_BIN_API char *local2remote_UTF8(char *dst, int size, const char *text);
KESTRUN_BIN_API LibKestrunBin_FirmInfo *Firminfo_GetFirmInfo(void);
KESTRUN_BIN_API void dumpf(const char *title, FILE *out, const void *data, int length);
KESTRUN_BIN_API void dump(const char *title, const void *data, int length);

/* ---- Backup task helper ----------------------------------------------- */

/* The helper of the backup tasks /etc/tavik/backup<N>: argv[1] is the operation
 * word ("GetDestination TASK PAIR", "Info TASK", "Destinfo TASK", "Version",
 * "help"), and the task's settings or rsync location arguments are printed.
 * -1 (after the usage) with fewer than two elements, else 0. */
KESTRUN_BIN_API int LibKestrunBin_BackupHelperEntry(int argc, char **argv);

/* ---- Settings, iSCSI and firewall command helpers ---------------------- */

/* Command entry points that print their results. ConfigHelper's argv[0] is the
 * front end's name and argv[1] the command word ("config_helper"); the others'
 * argv[0] is the command word. */
/* read|write|delete of one key of a settings file named by a registry key: the
 * path form /etc/tavik/info/hostname or the dotted form hostname.info.tavik.etc.
 * The file is opened as named (not under the system root). */
KESTRUN_BIN_API int LibKestrunBin_ConfigHelper(int argc, char **argv);
KESTRUN_BIN_API void LibKestrunBin_ConfigHelperShowUsage(void);
/* session_info, volume_info, IsConnected, GetNewTID, GetTIDfromTCID n: the
 * last three return (and with `from_cmdline` print) a count or target number. */
KESTRUN_BIN_API int LibKestrunBin_iSCSIHelper(int argc, char **argv);
/* --start, --stop, --restart [--config FILE], --def_config, --ports_list,
 * --version, --help: packet-filter rules (iptables) that close service ports. */
KESTRUN_BIN_API int LibKestrunBin_FirewallEntry(int argc, char **argv);

/* ---- Disk naming and path mapping -------------------------------------- */

/* Slot names: disk%d (internal bays), usbdisk%d, bootdisk%d, each also with a
 * /dev/ prefix. A table of disk_path entries maps them to where the kernel's
 * device sits in sysfs; a table ends with an entry of kind DISK_PATH_END. */
enum {
  DISK_PATH_INTERNAL = 0,
  DISK_PATH_USB = 1,
  DISK_PATH_BOOT = 2,
  DISK_PATH_END = 3
};

struct disk_path {
  int32_t kind;
  int32_t number;          /* slot number, from 1 */
  const char *path;        /* a piece of the device's sysfs path */
  const char *scsi_addr;   /* internal slots: host:channel:id:lun, or null */
  int32_t port;            /* USB slots: root hub port; -1 when not used */
  int32_t sub_port;        /* USB slots: port on a hub behind it; -1 for none */
  const char *name_prefix; /* a name used instead of disk / usbdisk, or null */
};

/* The built-in tables of the platforms (each ended by its DISK_PATH_END entry). */
extern KESTRUN_BIN_API const struct disk_path pinora_disk_set[11];
extern KESTRUN_BIN_API const struct disk_path cedrix_disk_set[28];
extern KESTRUN_BIN_API const struct disk_path ostrel_12bay_disk_set[16];

#define DISK_PATH_CONF "/etc/diskpath.conf"
#define EXT_SLOT_CONF "/etc/extslot.conf"

/* Names are written whole or not at all: a result that does not fit the
 * destination gives -1 (a cut "disk10" would read "disk1"). Names holding '/'
 * (after an optional leading /dev/) are refused. */
KESTRUN_BIN_API int LibKestrunBin_GetDisknameFromDevname(const char *devname, char *dst, int size);
KESTRUN_BIN_API int LibKestrunBin_GetDevnameFromDiskname(const char *diskname, char *dst, int size);
KESTRUN_BIN_API int LibKestrunBin_GetScsiIDFromDiskname(const char *name, char *dst, int size);
/* The table in force: the parsed disk path file, else the platform's built-in
 * table, else null. Only a parsed table needs disk_path_free. */
KESTRUN_BIN_API const struct disk_path *LibKestrunBin_GetPlatformDiskSet(void);
KESTRUN_BIN_API struct disk_path *get_DiskOrderConfig(void);
KESTRUN_BIN_API struct disk_path *get_ExtSlotConfig(void);
/* Frees a parsed (heap) table; the built-in tables and null are left alone. */
KESTRUN_BIN_API void disk_path_free(const struct disk_path *table);
KESTRUN_BIN_API void disk_path_dump(const struct disk_path *table);
KESTRUN_BIN_API int LibKestrunBin_DumpDiskPathConfig(void);
/* The block device of SCSI host h (channel, id and LUN 0). 0 (dst untouched when
 * there is none; -1 when the name does not fit), -1 when the folder cannot be read. */
KESTRUN_BIN_API int LibKestrunBin_GetScsinameFromDisknumber(int host, char *dst, int size);
KESTRUN_BIN_API int LibKestrunBin_IsConnectedDisk(int bay);
KESTRUN_BIN_API int LibKestrunBin_IsPowerSupplyedDisk(int bay);
KESTRUN_BIN_API int LibKestrunBin_IsLvmVolume(const char *device);
KESTRUN_BIN_API int IsLVMDisk(const char *name);
/* 1 with the first non-LVM data disk or array name in dst (empty when every
 * candidate is an LVM disk), 0 when there is none, -1 when the name does not fit. */
KESTRUN_BIN_API int LibKestrunBin_GetAvailableDiskInfo(char *dst, int size);
KESTRUN_BIN_API char *LibKestrunBin_GetSpoolDir(char *dst, int size);

/* ---- Partitioning, disk signature and disk health ---------------------- */

/* The disk signature record: 84 bytes at offset 0 of a data disk, integers
 * little-endian on disk (decoded into this record field by field). */
#define DISK_SIGNATURE_SIZE 84
#define DISK_READERRORCNT_OFFSET 86
typedef struct {
  int32_t sig_ver_major;    /* 1 */
  int32_t sig_ver_minor;    /* 0 */
  int32_t hdr_len;          /* 32 */
  unsigned char reserved[20];
  char raw_device_name[8];  /* disk1, disk2, ... */
  char mac_address[20];     /* eth0 of the unit that wrote it, aa:bb:cc:dd:ee:ff */
  char in_device[8];        /* the disk or array using the disk */
  char cryptinfo[16];       /* "encrypted", "normal" or empty */
} disk_signature;

typedef struct {
  uint32_t f_type;
  uint64_t total_size; /* bytes */
  uint64_t free_size;  /* bytes available to unprivileged users */
} mounted_fs_info;

/* 1 KiB blocks of the device in /proc/partitions, 0 when not listed. */
KESTRUN_BIN_API uint64_t GetPartitionBlocks(const char *device);
/* Bytes, or (uint64_t)-1 when the statistics call fails. */
KESTRUN_BIN_API uint64_t LibKestrunBin_GetPartitionSize(const char *path);
KESTRUN_BIN_API uint64_t LibKestrunBin_GetPartitionFreeSize(const char *path);
KESTRUN_BIN_API uint64_t LibKestrunBin_GetPartitionUsedSize(const char *path);
KESTRUN_BIN_API int GetMountedFsInfo(const char *path, mounted_fs_info *info);
/* 1 when the text is the whole device or mount-point field of a /proc/mounts line. */
KESTRUN_BIN_API int IsMounted(const char *text);
KESTRUN_BIN_API int LibKestrunBin_GetFsType(char *dst, int size, const char *mount_point);
/* Mounts the device read-only on a private temporary folder and unmounts it:
 * 0 when the mount worked, else -1. */
KESTRUN_BIN_API int LibKestrunBin_MountTest(const char *device);
/* Partitioning works on block devices only (else -1). */
KESTRUN_BIN_API int create_partition(const char *device);
KESTRUN_BIN_API int create_short_partition(const char *device);
KESTRUN_BIN_API int test_usersize(const char *device);
KESTRUN_BIN_API int create_usb_partition(const char *device, const char *fs_type, const char *table_type);
KESTRUN_BIN_API int LibKestrunBin_LoadDiskSignature(const char *device, disk_signature *sig);
/* Command entries: argv[0] is the front end's name, argv[1] the command word,
 * argv[2] the operation, argv[3] the device. The caller's vector and option
 * parsing state are left as they were. */
KESTRUN_BIN_API int DiskSignature(int argc, char **argv);
KESTRUN_BIN_API int IsMyDisk(const char *device);
KESTRUN_BIN_API int DiskReadErrorCnt(int argc, char **argv);
KESTRUN_BIN_API int LibKestrunBin_GetDiskTemperature(int unused, const char *device);
KESTRUN_BIN_API int LibKestrunBin_IsTargetUseMarvelLHBA(const char *device);
KESTRUN_BIN_API int diskcntl(void);

/* ---- RAID and disk state model ----------------------------------------- */

#define DISKINFO_FILE "/etc/tavik/diskinfo"

/* Status codes of the diskinfo file's disk%d and array%d values. */
#define DISKINFO_NORMAL 0x0
#define DISKINFO_STANDBY 0x1
#define DISKINFO_DEGRADE 0x2
#define DISKINFO_REMOVE 0x3
#define DISKINFO_STANDBY_REMOVED 0x11
#define DISKINFO_DEGRADE_REMOVED 0x12
#define DISKINFO_REMOVE_REMOVED 0x13
#define DISKINFO_ARRAY1 0x101
#define DISKINFO_ARRAY2 0x102
#define DISKINFO_OFF 0xfff
#define DISKINFO_RAID0 0x1000
#define DISKINFO_RAID1 0x1001
#define DISKINFO_RAID5 0x1005
#define DISKINFO_RAID6 0x1006
#define DISKINFO_RAID10 0x1010
#define DISKINFO_JBOD 0x1020
#define DISKINFO_UNKNOWN 0xffff

struct diskinfo_tbl_entry {
  uint32_t code;
  char text[128];
};
extern KESTRUN_BIN_API const struct diskinfo_tbl_entry diskinfo_tbl[17];

struct md_trans_entry {
  char feature_name[128];
  char array_name[128];
};
#define MD_TRANS_TBL_NUM 16
extern KESTRUN_BIN_API struct md_trans_entry md_trans_tbl[MD_TRANS_TBL_NUM];

/* Search modes. */
#define SEARCH_BY_NAME 1
#define SEARCH_BY_MD_NAME 4097
#define SEARCH_BY_ARRAY_NAME 4098
#define SEARCH_BY_UUID 8192

/* Record status bits of a disk. */
#define DISK_STATUS_CONNECTED 0x01
#define DISK_STATUS_POWERED 0x02
#define DISK_STATUS_SCSINAME 0x04
#define DISK_STATUS_OPENED 0x08
#define DISK_STATUS_MOUNTED 0x10

struct kestrun_list {
  struct kestrun_list *next;
  struct kestrun_list *prev;
};

struct partition_info {
  uint64_t total_size;
  uint64_t used_size;
  uint64_t avail_size;
};

/* -1 (or an empty uuid) when not reported. */
struct superblock_info {
  char uuid[128];
  int32_t preferred_minor;
  int32_t raid_level; /* 0, 1, 5, 6 or -1 */
  int32_t raid_devices;
  int32_t total_devices;
};

struct pareinfo_member;

struct arrayinfo {
  struct kestrun_list list; /* first: a list node is its record */
  char name[128];
  char md_name[128];
  uint32_t diskinfo_status;
  struct partition_info partition_info;
  int32_t major, minor, level, raid_disks, state, active_disks, working_disks, failed_disks, spare_disks;
  struct superblock_info superblock;
  struct kestrun_list *members; /* the member list head of the array's group */
};

struct diskinfo {
  struct kestrun_list list;
  char name[128];
  char scsiname[128];
  uint32_t diskinfo_status;
  struct partition_info partition_info;
  disk_signature sig;
  uint32_t status;
  struct superblock_info superblock;
  struct arrayinfo *master_array;
};

struct pareinfo_member {
  struct kestrun_list list;
  struct diskinfo *disk;
};

struct pareinfo {
  struct kestrun_list list;
  char uuid[128];
  char array_name[128];
  int32_t level, raid_devices, total_devices;
  struct kestrun_list members; /* pareinfo_member nodes */
};

/* The three process-wide lists (newest record first). */
extern KESTRUN_BIN_API struct kestrun_list arrayinfo_head;
extern KESTRUN_BIN_API struct kestrun_list diskinfo_head;
extern KESTRUN_BIN_API struct kestrun_list pareinfo_head;

KESTRUN_BIN_API int LibKestrunBin_InitMdInfo(void);
KESTRUN_BIN_API int LibKestrunBin_InitDiskInfo(void);
KESTRUN_BIN_API int LibKestrunBin_InitPareInfo(void);
KESTRUN_BIN_API struct arrayinfo *LibKestrunBin_SearchArrayInfo(const char *text, int mode);
KESTRUN_BIN_API struct diskinfo *LibKestrunBin_SearchDiskInfo(const char *text, int mode);
KESTRUN_BIN_API struct pareinfo *LibKestrunBin_SearchPareInfo(const char *text, int mode);
KESTRUN_BIN_API int LibKestrunBin_ShowMdInfo(const char *name);
KESTRUN_BIN_API int LibKestrunBin_ShowDiskInfo(const char *name);
KESTRUN_BIN_API const char *str_md_level(int level);
KESTRUN_BIN_API const char *str_md_state(int state);
KESTRUN_BIN_API const char *str_diskinfo_value(uint32_t code);

/* ---- Array helper command and front-panel disk summary ----------------- */

/* argv[0] is the command word, argv[1] the sub-command (mdinfo, diskinfo,
 * diskmode, diskcap, GetEmptyMdNameForTmp), argv[2] its operand. Returns 0. */
KESTRUN_BIN_API int LibKestrunBin_MdHelper(int argc, char **argv);
KESTRUN_BIN_API int LibKestrunBin_PrintLcdString(void);

/* ---- Serial line test and flash erase ----------------------------------- */

/* Tests the serial port's data and modem-control lines through a loop-back
 * plug (/dev/ttyS0 on the pinora and 12-bay cedrix platforms, /dev/ttyS2
 * elsewhere). Returns the mask of failed steps (bit i for step i; 0 = all
 * passed), or -1 when the port cannot be opened or the text loop-back fails. */
KESTRUN_BIN_API int LibKestrunBin_UpsTest(void);
/* Switches booting from NAND off, then erases the nboot and nroot flash
 * partitions. 0 done; 1 erasing nboot failed; 2 erasing nroot failed; 3 NAND
 * booting could not be switched off. */
KESTRUN_BIN_API int LibKestrunBin_NandErase(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUN_BIN_H */
