// The board driver's control files under /proc/kestrun/. A control file is written
// by truncating it and putting the text without a line end; a file that cannot be
// opened counts as written (the board lacks it), only a failed write fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace panelctl::gpio {

constexpr const char* kCpuStatus = "/proc/kestrun/cpu_status";
constexpr const char* kSwitchControl = "/proc/kestrun/gpio/switch/sw_control";
constexpr const char* kFanControl = "/proc/kestrun/gpio/fan/control";
constexpr const char* kFanLock = "/proc/kestrun/gpio/fan/lock";
constexpr const char* kPowerControlDir = "/proc/kestrun/gpio/power_control";
constexpr const char* kHddRail = "/proc/kestrun/gpio/power_control/hdd";
constexpr const char* kUsbRail = "/proc/kestrun/gpio/power_control/usb";

// Puts `text` into the control file at the fixed path `abs`.
bool put(const std::string& abs, std::string_view text);

// The first line of the file (without its line end, at most `max` characters);
// "" for an empty file; nothing when it cannot be opened.
std::optional<std::string> first_line(const std::string& abs, size_t max = 255);

// Whether the file can be opened for reading.
bool readable(const std::string& abs);

// The number of USB power rails: entries of the power-control folder whose name
// begins with "usb".
int count_usb_rails();

// "%s%d": the file of rail `index` of a rail family.
std::string rail_file(const char* family, int index);

}  // namespace panelctl::gpio
