// Status replies: the clock and time zone, the active error and information
// codes with the front-panel LCD contents, one model feature, one backup task and
// the sessions of one iSCSI target. Every handler reads its sources afresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/dispatch.h"

namespace lanagent {

// ---- records ------------------------------------------------------------------

struct AcpClock {
  static constexpr size_t kSize = 40;
  static constexpr uint16_t kFormat = 100;
  static constexpr size_t kFormatAt = 0, kNtpStateAt = 8, kPresentTimeAt = 10, kNtpTimeAt = 22, kZoneFlagAt = 34,
                          kZoneHourAt = 36, kZoneSecAt = 38;
};
static_assert(AcpClock::kZoneSecAt + 2 == AcpClock::kSize, "the clock record is 40 bytes");

struct AcpErrorState {
  static constexpr size_t kSize = 586;
  static constexpr uint16_t kFormat = 101;
  static constexpr size_t kLcdAt = 8, kLcdEntry = 46, kLcdCount = 3, kLcdNameLen = 33, kLcdTimeAt = 34;
  static constexpr size_t kErrorAt = 146, kInfoAt = 366, kCodeEntry = 22, kCodeCount = 10, kTargetAt = 1,
                          kTargetLen = 8, kCodeTimeAt = 10;
  static constexpr size_t kMinName = 5, kMaxName = 32;
};
static_assert(AcpErrorState::kLcdAt + AcpErrorState::kLcdCount * AcpErrorState::kLcdEntry == AcpErrorState::kErrorAt);
static_assert(AcpErrorState::kErrorAt + AcpErrorState::kCodeCount * AcpErrorState::kCodeEntry == AcpErrorState::kInfoAt);
static_assert(AcpErrorState::kInfoAt + AcpErrorState::kCodeCount * AcpErrorState::kCodeEntry == AcpErrorState::kSize);

struct AcpFeature {
  static constexpr size_t kLenAt = 0, kKeyAt = 8, kKeyLen = 64, kMsgAt = 72;
  static constexpr size_t kReplyBuffer = 7500;  // the longest value a request can carry, echoed
  static constexpr size_t kMaxValue = 7391;     // a value read from the feature file
  static constexpr size_t kReplyExtra = 75;     // the 72 bytes before msg, its terminator and two zero bytes
  static constexpr size_t kRequestExtra = 107;  // header, the 72 bytes before msg and 3 bytes
};

struct AcpBackupInfo {
  static constexpr size_t kLengthAt = 0, kStatusAt = 4, kTypeAt = 8, kWeekAt = 12, kWorkmodeAt = 16,
                          kKeepGenerationAt = 20, kMonthAt = 21, kNameAt = 24, kNameLen = 64, kStartTimeAt = 88,
                          kStartTimeLen = 8, kFolderAt = 96;
  static constexpr size_t kNoFolderSize = 100, kFolderExtra = 101;
  static constexpr size_t kMaxFolder = 10239;
  static constexpr uint32_t kUnknown = 0x80000000, kUnknownOverwrite = 0x8000;
};
static_assert(AcpBackupInfo::kStartTimeAt + AcpBackupInfo::kStartTimeLen == AcpBackupInfo::kFolderAt);

inline constexpr size_t kIscsiReplySize = 512;

// ---- code and target tables ---------------------------------------------------

struct CodeStrNum {
  const char* name;
  uint8_t num;
};
inline constexpr size_t kCodeStrNumRows = 296;
extern const CodeStrNum code_str_num[kCodeStrNumRows];

inline constexpr size_t kTargetNames = 34;
extern const char* const szTargetName[kTargetNames];

inline constexpr uint8_t kNoCode = 255;

// The number of the first row whose name begins with the given name (compared
// over `length` characters), kNoCode when none does.
uint8_t GetCodeFromString(const char* code, size_t length);

// The slot the code name is about: the first "usbdisk", "disk", "array" or "task"
// followed by digits, with all its digits, when that is one of szTargetName and
// fits the 8-byte field. Copies it into `target` and returns its index; kNoCode
// (field untouched) otherwise.
uint8_t GetTargetFromString(uint8_t target[AcpErrorState::kTargetLen], std::string_view code);

// "%04d/%02d/%02d %02d:%02d:%02d" into year, month, day, hour, minute, second;
// each piece read as its leading digits, a missing piece as 0.
void ParseDateTime(uint16_t out[6], std::string_view text);

// The current time (the clock seam) as UTC or local time, year with four digits.
void GetPresentTime(uint16_t out[6], bool utc);

// The offset of local standard time from UTC (daylight saving not applied):
// flag 1 east of UTC, -1 at or west of it; whole hours; the rest in 36-second units.
void FillTimeZone(int16_t* flag, uint16_t* hour, uint16_t* sec);

// ---- the fillers -------------------------------------------------------------

void FillClockStatePacket(uint8_t record[AcpClock::kSize]);
// 0, or -1 when the LCD state exists but cannot be read (the record then
// holds only its format).
int FillErrorStatePacket(uint8_t record[AcpErrorState::kSize]);
// `record` arrives with `length` and `folder` set. 0 or -1.
int FillBackupInfoPacket(std::span<uint8_t> record, uint32_t task);
// The session text of one target (all targets for an empty name), at most 511
// characters.
std::string GetIscsiSessionInfo(std::string_view target);

// ---- the handlers of the dispatcher -------------------------------------------

uint32_t AcpClockState(ReplyBuffer& reply);
uint32_t AcpErrorStateReply(ReplyBuffer& reply);
uint32_t FillAcpGetFeaturePacket(ReplyBuffer& reply);
uint32_t FillAcpSetFeaturePacket(ReplyBuffer& reply);
uint32_t AcpGetBackupInfo(ReplyBuffer& reply);
uint32_t AcpIscsiTarget(ReplyBuffer& reply);

}  // namespace lanagent
