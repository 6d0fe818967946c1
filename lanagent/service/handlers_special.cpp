// ACP_SPECIAL: one table of sub-commands, each with the rule that guards it.
// Outside tools run as argument vectors; texts from the request travel as single
// arguments and are read only within the datagram, up to their NUL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "misc/misc.h"
#include "protocol/auth.h"
#include "protocol/transport.h"
#include "service/clock_setters.h"
#include "service/handlers.h"
#include "service/special.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::RunSpec;

namespace {

enum class Permit {
  kNone,           // anyone
  kRequired,       // the permit must be open for the requester
  kAuthenticated,  // the permit, and the requester's authenticated state (not used up)
};

struct SpecialCommand {
  uint8_t code;
  const char* name;
  Permit permit;
  uint32_t (*run)(const ACPSpecial& request);
  // Instead of `run`, for a sub-command that may answer later (a job off the loop).
  uint32_t (*run_with_reply)(const ACPSpecial& request, ReplyBuffer& reply) = nullptr;
};

constexpr uint32_t kFailed = 0xFFFFFFFF;  // -1
constexpr char kPanelctl[] = "/usr/local/sbin/panelctl";
constexpr char kConsole[] = "/dev/console";
constexpr char kTopPage[] = "/www/cgi-bin/top.cgi";
constexpr int kNvramTries = 3;

uint32_t status_result(int wait_status) { return static_cast<uint32_t>(wait_status); }

int run_argv(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  RunSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  return kestrun::run_tool(spec);
}

// ---- the permit and the authenticated state ----

// The authenticated state goes off first, whatever follows, but only the
// requester's own: a failed attempt leaves no earlier authentication of its own
// behind, and one from elsewhere cannot end the genuine requester's.
uint32_t special_authenticate(const ACPSpecial&) {
  if (IsAuthenticatedRequester()) SetAuthenticated(false);
  if (!IsPermitOneCommand()) return ACP_RESULT_NOT_PERMITTED;
  const uint32_t r = ApsPasswdCheck();
  if (r == ACP_RESULT_OK) SetAuthenticated(true);
  return r;
}

uint32_t special_en_onecmd(const ACPSpecial& request) {
  if (request.action != 0) {
    // Only the holder closes its permit; anyone else's close changes nothing.
    if (IsPermitHolder()) {
      set_run_flags(run_flags() & ~kRunOneCommand);
      DisableOneCommand();
    }
    return ACP_RESULT_OK;
  }
  if (ApsApservdPasswdCheck() != ACP_RESULT_OK) return ACP_RESULT_PASSWORD;
  set_run_flags(run_flags() | kRunOneCommand);
  EnableOneCommand();
  return ACP_RESULT_OK;
}

// ---- scripts of the appliance ----

template <const char* Script>
uint32_t run_script(const ACPSpecial&) {
  run_argv({Script});
  return ACP_RESULT_OK;
}

constexpr char kReboot[] = "/sbin/reboot";
constexpr char kShutdown[] = "/usr/local/bin/shutdown.sh";
constexpr char kImHere[] = "/usr/local/bin/imhere.sh";
constexpr char kSaveConfig[] = "/usr/local/bin/save_config.sh";
constexpr char kLoadConfig[] = "/usr/local/bin/load_config.sh";

uint32_t ChangeStartingMode(int emergency) {
  return status_result(run_argv({"/usr/local/bin/bootchange.sh", emergency ? "initrd" : "hddroot"}));
}
uint32_t special_emmode(const ACPSpecial&) { return ChangeStartingMode(1); }
uint32_t special_normmode(const ACPSpecial&) { return ChangeStartingMode(0); }

uint32_t special_factory_setup(const ACPSpecial&) {
  run_argv({"/usr/local/bin/initweb.sh", "no_reboot"}, {"FROM_SERVER=1"});
  return ACP_RESULT_OK;
}

uint32_t special_nothing(const ACPSpecial&) { return ACP_RESULT_OK; }

uint32_t special_debug_mode(const ACPSpecial& request) {
  ServiceState& s = service();
  if (request.action != 0) {
    set_run_flags(run_flags() & ~kRunDebug);
    return ACP_RESULT_OK;
  }
  const int fd = open(kestrun::sys_path(kConsole).c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (FILE* console = fd >= 0 ? fdopen(fd, "a") : nullptr; console != nullptr) {
    if (s.debug_file != nullptr) std::fclose(s.debug_file);
    s.debug_file = console;
  } else if (fd >= 0) {
    close(fd);
  }
  set_run_flags(run_flags() | kRunDebug);
  return ACP_RESULT_OK;
}

// ---- MAC programming ----

template <const char* Variable>
uint32_t special_mac(const ACPSpecial& request) {
  const std::string mac = SpecialText(request);
  if (!MacTextOk(mac)) return kFailed;
  const std::string line = std::string("nvram -c set ") + Variable + " " + mac;
  if (kestrun::exit_code(run_argv({"nvram", "-c", "set", Variable, mac})) == 0) {
    debug_print("%s --- Success.\n", line.c_str());
    return ACP_RESULT_OK;
  }
  debug_print("%s --- Failure.\n", line.c_str());
  return kFailed;
}
constexpr char kEthAddr[] = "ethaddr";
constexpr char kEth1Addr[] = "eth1addr";

// ---- disk layout ----

uint32_t special_hddstruct(const ACPSpecial& request) {
  static constexpr const char* kLayouts[] = {
      "/usr/local/bin/voltry_mknormal.sh", "/usr/local/bin/voltry_mkjbod.sh",  "/usr/local/bin/voltry_mkraid1.sh",
      "/usr/local/bin/voltry_mkraid5.sh",  "/usr/local/bin/voltry_mkraid0.sh", "/usr/local/bin/voltry_mkraid10.sh",
      "/usr/local/bin/voltry_mkraid6.sh"};
  constexpr uint32_t kFirst = 3;
  if (request.action < kFirst || request.action - kFirst >= std::size(kLayouts)) return kFailed;
  run_argv({kLayouts[request.action - kFirst]});
  return ACP_RESULT_OK;
}

// ---- language ----

uint32_t special_language(const ACPSpecial& request) {
  const char* lang = "english";
  const char* cp = "CP437";
  if (request.action == 0) {
    lang = "japanese";
    cp = "CP932";
  } else if (request.action == 2) {
    lang = "german";
    cp = "ISO8859_1";
  }
  if (LibKestrunBin_IsSupport2StepInspection() == 1 && IsEmergencyMode()) {
    int status = -1;
    for (const auto& [key, value] : {std::pair{"DEFAULT_LANGUAGE", lang}, {"DEFAULT_CP", cp}, {"NEED_INITIALIZE", "1"}})
      for (int attempt = 0; attempt < kNvramTries; ++attempt)
        if ((status = run_argv({"nvram", "-c", "set", key, value})) == 0) break;
    return status_result(status);
  }
  const int a = WriteMiscKey(kInfoFile, "lang", lang);
  const int b = WriteMiscKey(kInfoFile, "codepage", cp);
  const uint32_t r = (a != 0 || b != 0) ? kFailed : ACP_RESULT_OK;
  debug_print("ACP_Special_Reply() chage_language. lRet=%04x\n", r);
  // The web pages notice the change by the top page's time.
  const int fd = open(kestrun::sys_path(kTopPage).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd >= 0) {
    futimens(fd, nullptr);
    close(fd);
  }
  return r;
}

// ---- clock correction ----

uint32_t special_clock(const ACPSpecial& request) {
  const SpecialClock c = DecodeSpecialClock(request);
  debug_print("%s > year=%d\nmonth=%d\ndate=%d\nhour=%d\nmin=%d\nsec=%d\nTimeZone=%hd.%hd\n", "ACP_Special_Reply",
              c.year, c.month, c.day, c.hour, c.minute, c.second, static_cast<short>(c.sign * c.zone_hours),
              c.zone_hundredths);
  // Nothing changes for fields out of range.
  const int valid = libhq_SetDateAndTime(1, c.year, c.month, c.day, c.hour, c.minute, c.second, 1);
  if (valid != 0) return static_cast<uint32_t>(valid);
  SetTimeZone(1, 0, 0);
  const int r = libhq_SetDateAndTime(0, c.year, c.month, c.day, c.hour, c.minute, c.second, 1);
  SetTimeZone(c.sign, c.zone_hours, c.zone_hundredths);
  WriteHardwareClock();
  return static_cast<uint32_t>(r);
}

// ---- LED patterns ----

template <const char* Pattern>
uint32_t special_led(const ACPSpecial&) {
  std::vector<std::string> argv{kPanelctl, "-a", "led_set_on_off"};
  const std::string words = Pattern;
  for (size_t at = 0; at < words.size();) {
    const size_t end = std::min(words.find(' ', at), words.size());
    argv.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  run_argv(argv);
  return ACP_RESULT_OK;
}
constexpr char kLedOff[] = "off";
constexpr char kLedPowerLink[] = "power link";
constexpr char kLedFuncDiag[] = "func diag";
constexpr char kLedInfo[] = "info";

// ---- file deletion ----

uint32_t special_delete_file(const ACPSpecial& request) {
  return DeleteNamedFile(SpecialText(request)) == 0 ? ACP_RESULT_OK : kFailed;
}

constexpr SpecialCommand kSpecialCommands[] = {
    {1, "SPECIAL_CMD_REBOOT", Permit::kRequired, run_script<kReboot>},
    {2, "SPECIAL_CMD_SHUTDOWN", Permit::kRequired, run_script<kShutdown>},
    {3, "SPECIAL_CMD_EMMODE", Permit::kRequired, special_emmode},
    {4, "SPECIAL_CMD_NORMMODE", Permit::kRequired, special_normmode},
    {5, "SPECIAL_CMD_BLINKLED", Permit::kNone, run_script<kImHere>},
    // Saving overwrites the saved configuration, loading and the factory setup
    // replace the settings: not for anyone on the network.
    {6, "SPECIAL_CMD_SAVECONFIG", Permit::kRequired, run_script<kSaveConfig>},
    {7, "SPECIAL_CMD_LOADCONFIG", Permit::kRequired, run_script<kLoadConfig>},
    {8, "SPECIAL_CMD_FACTORYSETUP", Permit::kRequired, special_factory_setup},
    {9, "SPECIAL_CMD_LIBLOCKSTATE", Permit::kNone, special_nothing},
    {10, "SPECIAL_CMD_LIBLOCK", Permit::kNone, special_nothing},
    {11, "SPECIAL_CMD_LIBUNLOCK", Permit::kNone, special_nothing},
    // Tests the permit itself, after clearing the authenticated state.
    {SPECIAL_CMD_AUTHENTICATE, "SPECIAL_CMD_AUTHENTICATE", Permit::kNone, special_authenticate},
    {SPECIAL_CMD_EN_ONECMD, "SPECIAL_CMD_EN_ONECMD", Permit::kNone, special_en_onecmd},
    {14, "SPECIAL_CMD_DEBUGMODE", Permit::kRequired, special_debug_mode},
    {15, "SPECIAL_CMD_MAC_EEPROM", Permit::kRequired, special_mac<kEthAddr>},
    {16, "SPECIAL_CMD_WEBPASS_CHG", Permit::kRequired, special_webpass},
    // Disk and flash operations destroy data: the requester must also have
    // authenticated.
    {17, "SPECIAL_CMD_HDDSTRUCT_CHG", Permit::kAuthenticated, special_hddstruct},
    {18, "SPECIAL_CMD_MULTILANG", Permit::kRequired, special_language},
    {19, "SPECIAL_CMD_CLK_CORRECT", Permit::kRequired, special_clock},
    {26, "SPECIAL_CMD_MAC_EEPROM", Permit::kRequired, special_mac<kEth1Addr>},
    {48, "SPECIAL_CMD_LED_OFF", Permit::kNone, special_led<kLedOff>},
    {49, "SPECIAL_CMD_LED_POWER_LINK", Permit::kNone, special_led<kLedPowerLink>},
    {50, "SPECIAL_CMD_LED_FUNC_DIAG", Permit::kNone, special_led<kLedFuncDiag>},
    {51, "SPECIAL_CMD_LED_INFO", Permit::kNone, special_led<kLedInfo>},
    {64, "SPECIAL_CMD_INSP_RW_TEST", Permit::kAuthenticated, special_inspection},
    {65, "SPECIAL_CMD_DELETE_FILE", Permit::kRequired, special_delete_file},
    {66, "SPECIAL_CMD_FILE_CHKSUM", Permit::kNone, nullptr, special_checksum},
    {67, "SPECIAL_CMD_TEST", Permit::kRequired, special_test_mount},
    {69, "SPECIAL_CMD_DEL_UPSINFO", Permit::kRequired, special_usb_reset},
    {81, "SPECIAL_CMD_NAND_ERASE_ALL", Permit::kAuthenticated, special_nand_erase},
};

}  // namespace

std::string SpecialText(const ACPSpecial& request) {
  const auto& d = request.data;
  return std::string(d.begin(), std::find(d.begin(), d.end(), uint8_t{0}));
}

bool MacTextOk(const std::string& text) {
  constexpr size_t kFields = 6;
  if (text.size() != kFields * 3 - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2 ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int DeleteNamedFile(const std::string& path) {
  if (path.empty() || path[0] != '/') return -1;
  const std::string at = kestrun::sys_path(path);
  // unlink never removes a folder, and removes a final symlink itself.
  if (unlink(at.c_str()) == 0) return 0;
  debug_print("unlink [%s] failed: %s\n", path.c_str(), std::strerror(errno));
  return -1;
}

SpecialClock DecodeSpecialClock(const ACPSpecial& request) {
  std::vector<uint8_t> raw(request.data);
  raw.resize(std::max<size_t>(raw.size(), 18), 0);
  auto i16 = [&](size_t at) { return static_cast<int16_t>(kestrun::load_le16(&raw[at])); };
  // Offsets from byte 8 of the record.
  SpecialClock c;
  c.second = i16(0);
  c.minute = i16(2);
  c.hour = i16(4);
  c.day = i16(6);
  c.month = i16(8);
  c.year = i16(10);
  c.zone_hundredths = i16(12);
  c.zone_hours = i16(14);
  c.sign = i16(16) == 1 ? 1 : -1;
  return c;
}

uint32_t FillSpecialPacket(ReplyBuffer& reply) {
  const auto payload = AcpPayload();
  const ACPSpecial request = DecodeACPSpecial(payload.data(), payload.size());
  debug_print("\n%06x: ***** %s cmd[0x%02x]\n", static_cast<unsigned>(kestrun::clock_now()), "ACP_Special_Reply",
              request.cmd);
  for (const SpecialCommand& c : kSpecialCommands) {
    if (c.code != request.cmd) continue;
    debug_print("%s\n", c.name);
    if (c.permit != Permit::kNone && !IsPermitOneCommand()) return ACP_RESULT_NOT_PERMITTED;
    if (c.permit == Permit::kAuthenticated && !IsAuthenticatedRequester()) {
      debug_print("ERROR!!! not parmit.\n");
      return ACP_RESULT_PASSWORD;
    }
    return c.run != nullptr ? c.run(request) : c.run_with_reply(request, reply);
  }
  debug_print("default\n");
  debug_print("ACP_Special_Reply() not support command. cmd=%02x\n", request.cmd);
  return ACP_RESULT_UNSUPPORTED;
}

}  // namespace lanagent
