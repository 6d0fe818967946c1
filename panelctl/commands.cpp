// The operations of the GPIO boards: each reads or writes the board driver's
// control files and prints what a query asks for.
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpio.h"
#include "kestrun/base/paths.h"

namespace panelctl {

const CommandRow kCommands[kCommandCount] = {
    {0xFF, "nop", 0, 0, 0},
    {0x01, "lcd_init", 1, 0, 0},
    {0x02, "boot_start", 1, 0, 0},
    {0x03, "boot_end", 1, 0, 0},
    {0x04, "boot_dramdt_ng", 1, 0, 0},
    {0x05, "boot_dramad_ng", 1, 0, 0},
    {0x06, "power_off", 1, 0, 0},
    {0x07, "boot_flash_ok", 1, 0, 0},
    {0x08, "boot_dram_ok", 1, 0, 0},
    {0x09, "lcd_disp_animation", 1, 0, 0},
    {0x0B, "boot_error_del", 1, 0, 0},
    {0x0C, "shutdown_wait", 1, 0, 0},
    {0x0D, "shutdown_cancel", 1, 0, 0},
    {0x28, "shutdown_ups_recover", 1, 0, 0},
    {0x0E, "reboot", 1, 0, 0},
    {0x0F, "serialmode_console", 1, 0, 0},
    {0x10, "serialmode_ups", 1, 0, 0},
    {0x11, "ups_linefail_off", 1, 0, 0},
    {0x12, "ups_linefail_on", 1, 0, 0},
    {0x13, "ups_vender_apc", 1, 0, 0},
    {0x14, "ups_vender_omron", 1, 0, 0},
    {0x15, "lcd_disp_temp_on", 1, 0, 0},
    {0x16, "lcd_disp_temp_off", 1, 0, 0},
    {0x17, "lcd_changemode_button", 1, 0, 0},
    {0x18, "lcd_changemode_auto", 1, 0, 0},
    {0x19, "ups_shutdown_off", 1, 0, 0},
    {0x1A, "ups_shutdown_on", 1, 0, 0},
    {0x1B, "lcd_disp_fanspeed_on", 1, 0, 0},
    {0x1C, "lcd_disp_fanspeed_off", 1, 0, 0},
    {0x1D, "bz_disp_on", 1, 0, 0},
    {0x1E, "bz_disp_off", 1, 0, 0},
    {0x20, "lcd_disp_linkspeed", 1, 0, 0},
    {0x21, "lcd_disp_hostname", 1, 0, 0},
    {0x22, "lcd_disp_ipaddress", 1, 0, 0},
    {0x23, "lcd_disp_raidmode", 1, 0, 0},
    {0x24, "lcd_disp_date", 1, 0, 0},
    {0x25, "lcd_disp_buffer0", 1, 0, 0},
    {0x26, "lcd_disp_buffer1", 1, 0, 0},
    {0x27, "lcd_disp_buffer2", 1, 0, 0},
    {0x2B, "lcd_disp_buffer3", 1, 0, 0},
    {0x2C, "lcd_disp_buffer4", 1, 0, 0},
    {0x2D, "lcd_disp_buffer5", 1, 0, 0},
    {0x2E, "lcd_disp_buffer6", 1, 0, 0},
    {0x2F, "lcd_disp_buffer7", 1, 0, 0},
    {0x30, "bz_on", 1, 0, 1},
    {0x31, "lcd_set_linkspeed", 1, 1, 1},
    {0x32, "lcd_set_dispitem", 1, 1, 1},
    {0x33, "fan_set_speed", 1, 1, 1},
    {0x34, "system_get_mode", 0, 1, 1},
    {0x35, "system_set_watchdog", 1, 1, 1},
    {0x36, "int_get_switch_status", 0, 1, 1},
    {0x37, "temp_get", 0, 1, 1},
    {0x38, "fan_get_speed", 0, 1, 1},
    {0x39, "lcd_get_dispplane", 0, 1, 1},
    {0x3A, "led_set_bright", 1, 1, 1},
    {0x3A, "lcd_set_bright", 1, 1, 1},
    {0x3B, "hdd_set_power", 1, 1, 1},
    {0x3E, "usb_set_power", 1, 1, 1},
    {0x3C, "mcon_get_status", 0, 1, 1},
    {0x3D, "ups_test_port", 1, 1, 1},
    {0x50, "led_set_cpu_mcon", 1, 1, 2},
    {0x51, "led_set_on_off", 1, 1, 2},
    {0x52, "led_set_brink", 1, 1, 2},
    {0x53, "bz_set_freq", 1, 1, 2},
    {0x53, "bz_melody", 1, 1, 2},
    {0x53, "bz_imhere", 1, 1, 2},
    {0x54, "led_set_code_error", 1, 1, 2},
    {0x54, "led_set_code_information", 1, 1, 2},
    {0x60, "lcd_set_disk_capacity", 1, 1, 4},
    {0x70, "lcd_set_date", 1, 1, 6},
    {0x80, "lcd_set_hostname", 1, 1, 16},
    {0x81, "lcd_set_ipaddress", 1, 1, 16},
    {0x82, "lcd_set_raidmode", 1, 1, 16},
    {0x83, "mcon_get_version", 0, 1, 16},
    {0x84, "mcon_get_taskdump", 0, 1, 16},
    {0x90, "lcd_set_buffer0", 1, 1, 32},
    {0x91, "lcd_set_buffer1", 1, 1, 32},
    {0x92, "lcd_set_buffer2", 1, 1, 32},
    {0xA3, "lcd_set_buffer3", 1, 1, 32},
    {0xA4, "lcd_set_buffer4", 1, 1, 32},
    {0xA5, "lcd_set_buffer5", 1, 1, 32},
    {0xA6, "lcd_set_buffer6", 1, 1, 32},
    {0xA7, "lcd_set_buffer7", 1, 1, 32},
    {0x93, "boot_device_error", 1, 1, 32},
    {0x94, "lcd_set_raidmode32", 1, 1, 32},
};

const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : kCommands)
    if (name == row.name) return &row;
  return nullptr;
}

const LedRow kLeds[kLedCount] = {
    {"power", "led_power", "/proc/kestrun/gpio/led/power", "/proc/kestrun/gpio/led/power_blink"},
    {"info", "led_info", "/proc/kestrun/gpio/led/info", "/proc/kestrun/gpio/led/info_blink"},
    {"diag", "led_diag", "/proc/kestrun/gpio/led/alarm", "/proc/kestrun/gpio/led/alarm_blink"},
    {"link", "led_link", "/proc/kestrun/gpio/led/eth", nullptr},
    {"func", "led_func", "/proc/kestrun/gpio/led/func", "/proc/kestrun/gpio/led/func_blink"},
    {"access1", "led_access1", nullptr, nullptr},
    {"access2", "led_access2", nullptr, nullptr},
    {"access3", "led_access3", nullptr, nullptr},
    {"access4", "led_access4", nullptr, nullptr},
    {"status1", "led_status1", nullptr, nullptr},
    {"status2", "led_status2", nullptr, nullptr},
    {"status3", "led_status3", nullptr, nullptr},
    {"status4", "led_status4", nullptr, nullptr},
};

namespace {

constexpr int kPowerLed = 0;
constexpr int kDiagLed = 2;
constexpr int kHddRails = 2;
constexpr int kHddNames = 8;

void heading(Controller* c, const char* command) { std::fprintf(c->out, "#[%s.%s]\n", "panelctl", command); }

// ---- power state ----------------------------------------------------------------

struct PowerState {
  const char* trace;
  const char* led;
  const char* blink;
  const char* cpu_status;
  const char* sw_control;  // null: left alone
};

int set_power_state(Controller* c, const PowerState& s) {
  trace_function(c, s.trace);
  bool ok = gpio::put(kLeds[kPowerLed].onoff_file, s.led);
  ok = gpio::put(kLeds[kPowerLed].blink_file, s.blink) && ok;
  ok = gpio::put(gpio::kCpuStatus, s.cpu_status) && ok;
  if (s.sw_control != nullptr) ok = gpio::put(gpio::kSwitchControl, s.sw_control) && ok;
  return ok ? 0 : -1;
}

int ComSetBootEnd(Controller* c, const CommandRow&, int, char**) {
  return set_power_state(c, {"ComSetBootEnd", "on", "off", "normal_state", "on"});
}
int ComSetShutdownWait(Controller* c, const CommandRow&, int, char**) {
  return set_power_state(c, {"ComSetShutdownWait", "on", "on", "swpoff", "off"});
}
int ComSetShutdownCancel(Controller* c, const CommandRow&, int, char**) {
  return set_power_state(c, {"ComSetShutdownCancel", "on", "off", "normal_state", nullptr});
}
int ComSetReboot(Controller* c, const CommandRow&, int, char**) {
  return set_power_state(c, {"ComSetReboot", "on", "on", "reboot", nullptr});
}
int ComSetShutdownUpsRecover(Controller* c, const CommandRow&, int, char**) {
  return set_power_state(c, {"ComSetShutdownUpsRecover", "on", "on", "ups_shutdown", nullptr});
}

// ---- fan and fixed answers ------------------------------------------------------

// Prints the first line of a fan file as "key=line" (after the heading, when
// there is one); the file must be there.
int print_fan_file(Controller* c, const char* trace, const char* file, const char* heading_line, const char* key) {
  trace_function(c, trace);
  auto line = gpio::first_line(file);
  if (!line) {
    set_error(c, "%s: file[%s] open fail.", trace, file);
    return -1;
  }
  if (heading_line != nullptr) std::fprintf(c->out, "%s\n", heading_line);
  std::fprintf(c->out, "%s=%s\n", key, line->c_str());
  return 0;
}

int ComGetFanSpeed(Controller* c, const CommandRow&, int, char**) {
  return print_fan_file(c, "ComGetFanSpeed", gpio::kFanControl, "#[panelctl.fan_set_speed]", "fan_speed");
}

int ComSetFanSpeed(Controller* c, const CommandRow&, int, char** argv) {
  trace_function(c, "ComSetFanSpeed");
  gpio::put(gpio::kFanControl, argv[1]);
  return 0;
}

int ComGetFanRPM(Controller* c, const CommandRow&, int, char**) {
  return print_fan_file(c, "ComGetFanRPM", gpio::kFanLock, nullptr, "fan_rpm");
}

int ComGetSystemMode(Controller* c, const CommandRow&, int, char**) {
  trace_function(c, "ComGetSystemMode");
  std::fprintf(c->out, "This is a miconless NAS\n");
  return 0;
}

int ComGetSystemInt(Controller* c, const CommandRow&, int, char**) {
  trace_function(c, "ComGetSystemInt");
  std::fprintf(c->out, "int=unknown\n");
  return 0;
}

int ComGetSystemVersion(Controller* c, const CommandRow&, int, char**) {
  trace_function(c, "ComGetSystemVersion");
  std::fprintf(c->out, "HM-PQNV/R1Ver1.0\n");
  return 0;
}

// ---- disk and USB power rails ---------------------------------------------------

int ComGetSystemHDDPower(Controller* c, const CommandRow& row, int, char**) {
  trace_function(c, "ComGetSystemHDDPower");
  bool on[kHddRails];
  for (int i = 0; i < kHddRails; ++i) {
    auto line = gpio::first_line(gpio::rail_file(gpio::kHddRail, i));
    on[i] = line && line->find("on") != std::string::npos;
  }
  heading(c, row.name);
  for (int i = 0; i < kHddRails; ++i) std::fprintf(c->out, "hdd%d_power=%s\n", i + 1, on[i] ? "on" : "off");
  return 0;
}

// The rail names select rails and the scan goes on; "all_on" and "off" settle the
// whole set and end it. Arguments of no such name are passed over, but at least
// one must be met.
int ComSetSystemHDDPower(Controller* c, const CommandRow&, int argc, char** argv) {
  trace_function(c, "ComSetSystemHDDPower");
  bool rails[kHddRails] = {false, false};
  bool met = false;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "all_on" || arg == "off") {
      rails[0] = rails[1] = arg == "all_on";
      met = true;
      break;
    }
    for (int n = 1; n <= kHddNames; ++n) {
      if (arg != "hdd" + std::to_string(n)) continue;
      if (n > kHddRails) {
        std::fprintf(c->out, "Warning! This model don't have %s\n", argv[a]);
        set_error(c, "%s: invalid parameter.\n", "ComSetSystemHDDPower");
        return -1;
      }
      rails[n - 1] = true;
      met = true;
    }
  }
  if (!met) {
    set_error(c, "%s: invalid parameter.\n", "ComSetSystemHDDPower");
    return -1;
  }
  for (int i = 0; i < kHddRails; ++i) gpio::put(gpio::rail_file(gpio::kHddRail, i), rails[i] ? "on" : "off");
  return 0;
}

int ComGetSystemUSBPower(Controller* c, const CommandRow& row, int, char**) {
  trace_function(c, "ComGetSystemUSBPower");
  std::string texts;
  for (int i = 0; i < c->usb_rails; ++i) {
    const std::string path = gpio::rail_file(gpio::kUsbRail, i);
    FILE* f = std::fopen(kestrun::sys_path(path).c_str(), "re");
    if (f == nullptr) {
      std::perror(path.c_str());
      return -1;
    }
    char buf[10] = {};
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got) {
      std::fprintf(stderr, "read %s failed.\n", path.c_str());
      return -1;
    }
    std::string text = buf;
    // The driver's text ends in a line end; keep the lines apart when it does not.
    if (text.empty() || text.back() != '\n') text += '\n';
    char line[32];
    std::snprintf(line, sizeof line, "usb%d_power=", i + 1);
    texts += line + text;
  }
  heading(c, row.name);
  std::fputs(texts.c_str(), c->out);
  return 0;
}

int ComSetSystemUSBPower(Controller* c, const CommandRow&, int argc, char** argv) {
  trace_function(c, "ComSetSystemUSBPower");
  if (argc < 2) {
    set_error(c, "%s: invalid parameter.\n", "ComSetSystemUSBPower");
    return -1;
  }
  std::vector<bool> rails(static_cast<size_t>(c->usb_rails), false);
  bool met = false;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "all_on" || arg == "off") {
      rails.assign(rails.size(), arg == "all_on");
      met = true;
      break;
    }
    for (int n = 1; n <= c->usb_rails; ++n) {
      const std::string name = "usb" + std::to_string(n);
      if (c->debug & kTraceFunction)
        std::printf(">%s szArgv[%d]=%s, szTmpArgName=%s\n", "ComSetSystemUSBPower", a, argv[a], name.c_str());
      if (arg != name) continue;
      rails[static_cast<size_t>(n - 1)] = true;
      met = true;
    }
  }
  if (!met) {
    set_error(c, "%s: invalid parameter.\n", "ComSetSystemUSBPower");
    return -1;
  }
  for (int i = 0; i < c->usb_rails; ++i)
    gpio::put(gpio::rail_file(gpio::kUsbRail, i), rails[static_cast<size_t>(i)] ? "on" : "off");
  return 0;
}

// ---- LEDs -----------------------------------------------------------------------

enum class LedView { kCpu, kOnOff, kBlink };

LedView view_of(uint8_t code) {
  if (code == 0x50) return LedView::kCpu;
  return code == 0x51 ? LedView::kOnOff : LedView::kBlink;
}

const char* led_file(const LedRow& led, LedView view) {
  return view == LedView::kOnOff ? led.onoff_file : view == LedView::kBlink ? led.blink_file : nullptr;
}

// The state text of one LED as its file shows it.
std::string read_led_state(Controller* c, const LedRow& led, LedView view) {
  if (view == LedView::kCpu) return "cpu";
  const char* file = led_file(led, view);
  if (file == nullptr) return "not_support";
  auto line = gpio::first_line(file);
  if (!line) return "not_support";
  if (line->compare(0, 2, "on") == 0) return "on";
  if (line->compare(0, 3, "off") == 0) return "off";
  if (view == LedView::kBlink || line->empty()) return "unknown";
  // The alarm and info LEDs carry a code number.
  const int code = std::atoi(line->c_str());
  if (c->debug & kTraceFunction) std::printf("code = %d\n", code);
  if (code >= 1 && code <= 99) return std::to_string(code);
  return "unknown";
}

int ComGetLEDStatus(Controller* c, const CommandRow& row, int, char**) {
  trace_function(c, "ComGetLEDStatus");
  const LedView view = view_of(row.code);
  std::string states[kLedCount];
  for (size_t i = 0; i < kLedCount; ++i) states[i] = read_led_state(c, kLeds[i], view);
  std::fprintf(c->out, "#[panelctl.%s]\n", row.name);
  for (size_t i = 0; i < kLedCount; ++i) std::fprintf(c->out, "%s=%s\n", kLeds[i].key, states[i].c_str());
  return 0;
}

// The diag LED carries the error code number: an on/off pattern never touches it.
int ComSetLEDStatus(Controller* c, const CommandRow& row, int argc, char** argv) {
  trace_function(c, "ComSetLEDStatus");
  const LedView view = view_of(row.code);
  const char* states[kLedCount] = {};
  for (size_t i = 0; i < kLedCount; ++i)
    if (i != kDiagLed) states[i] = "off";
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "all" || arg == "off") {
      for (const char*& s : states) s = arg == "all" ? "on" : "off";
      break;
    }
    size_t i = 0;
    while (i < kLedCount && arg != kLeds[i].name) ++i;
    if (i == kLedCount) {
      set_error(c, "%s: invalid parameter.", "ComSetLEDStatus");
      return -1;
    }
    states[i] = "on";
  }
  if (view == LedView::kCpu) return 0;
  for (size_t i = 0; i < kLedCount; ++i) {
    const char* file = led_file(kLeds[i], view);
    if (i == kDiagLed || file == nullptr) continue;
    gpio::put(file, states[i]);
  }
  return 0;
}

const char* code_file(const CommandRow& row) {
  return std::string_view(row.name) == "led_set_code_error" ? kLeds[kDiagLed].onoff_file : kLeds[1].onoff_file;
}

int ComGetLEDCodeErrorInformation(Controller* c, const CommandRow& row, int, char**) {
  trace_function(c, "ComGetLEDCodeErrorInformation");
  auto line = gpio::first_line(code_file(row));
  if (!line) {
    set_error(c, "%s: invalid parameter.", "ComGetLEDCodeErrorInformation");
    return -1;
  }
  const int value = (*line == "on" || *line == "off") ? 0 : std::atoi(line->c_str());
  std::fprintf(c->out, "#[panelctl.%s]\n", row.name);
  std::fprintf(c->out, "%s=%d\n", row.name, value);
  return 0;
}

int ComSetLEDCodeErrorInformation(Controller* c, const CommandRow& row, int, char** argv) {
  trace_function(c, "ComSetLEDCodeErrorInformation");
  const std::string text = std::string_view(argv[1]) == "off" ? "off" : std::to_string(std::atoi(argv[1]));
  return gpio::put(code_file(row), text) ? 0 : -1;
}

constexpr Operation kOperations[] = {
    {0x03, ComSetBootEnd, ComSetBootEnd},
    {0x0C, ComSetShutdownWait, ComSetShutdownWait},
    {0x0D, ComSetShutdownCancel, ComSetShutdownCancel},
    {0x0E, ComSetReboot, ComSetReboot},
    {0x28, ComSetShutdownUpsRecover, ComSetShutdownUpsRecover},
    {0x33, ComGetFanSpeed, ComSetFanSpeed},
    {0x34, ComGetSystemMode, ComGetSystemMode},
    {0x36, ComGetSystemInt, ComGetSystemInt},
    {0x38, ComGetFanRPM, ComGetFanRPM},
    {0x3B, ComGetSystemHDDPower, ComSetSystemHDDPower},
    {0x3E, ComGetSystemUSBPower, ComSetSystemUSBPower},
    {0x50, ComGetLEDStatus, ComSetLEDStatus},
    {0x51, ComGetLEDStatus, ComSetLEDStatus},
    {0x52, ComGetLEDStatus, ComSetLEDStatus},
    {0x54, ComGetLEDCodeErrorInformation, ComSetLEDCodeErrorInformation},
    {0x83, ComGetSystemVersion, ComGetSystemVersion},
};

}  // namespace

const Operation* find_operation(uint8_t code) {
  for (const Operation& op : kOperations)
    if (op.code == code) return &op;
  return nullptr;
}

}  // namespace panelctl
