// Pieces of the ACP_SPECIAL sub-commands shared by their handlers and tests.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/acp.h"
#include "service/dispatch.h"

namespace lanagent {

// The text at byte 8 of the record, up to its NUL or the end of the datagram.
std::string SpecialText(const ACPSpecial& request);

// A MAC address as the boot loader's environment keeps it: exactly six
// two-digit hexadecimal fields separated by ':'.
bool MacTextOk(const std::string& text);

// Removes the file at the appliance path `path` without a shell: never a folder,
// and a final symlink is removed, not followed. 0 or -1.
int DeleteNamedFile(const std::string& path);

// The clock fields of the clock correction (i16 each from byte 8).
struct SpecialClock {
  int16_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
  int16_t zone_hundredths = 0, zone_hours = 0;
  int sign = 1;  // 1 east of UTC, -1 otherwise
};
SpecialClock DecodeSpecialClock(const ACPSpecial& request);

// The sub-commands that run the maintenance operations (handlers_maintenance.cpp).
uint32_t special_webpass(const ACPSpecial& request);
uint32_t special_inspection(const ACPSpecial& request);
// The checksum reads the whole file in a job of its own (one at a time; a
// second request meanwhile is refused with 0x80000001); the reply comes when it ends.
uint32_t special_checksum(const ACPSpecial& request, ReplyBuffer& reply);
uint32_t special_test_mount(const ACPSpecial& request);
uint32_t special_usb_reset(const ACPSpecial& request);
uint32_t special_nand_erase(const ACPSpecial& request);

}  // namespace lanagent
