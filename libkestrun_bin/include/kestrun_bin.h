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

#ifdef __cplusplus
}
#endif

#endif /* KESTRUN_BIN_H */
