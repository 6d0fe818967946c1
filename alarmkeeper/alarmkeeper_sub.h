// The front panel as the status monitor keeps it: LEDs, LED code displays, the
// buzzer and three LCD buffers that show the texts of active codes. After every
// code event the panel is brought in line with the lists through panelctl.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codes.h"
#include "io.h"
#include "lists.h"

namespace alarmkeeper {

constexpr const char* kLcdStatus = "/tmp/lcd_status";
constexpr const char* kCautionFile = "/etc/tavik/caution";
constexpr const char* kAnyMessageFile = "/var/tmp/LCD_ANYMSG";

// LCD display items (LcdPlane), in rotation order; the last three are buffers.
constexpr size_t kLcdItems = 8;
constexpr size_t kLcdBuffers = 3;
constexpr size_t kFirstBuffer = 5;
extern const char* const kLcdItemNames[kLcdItems];
extern const char* const kLcdItemKeys[kLcdItems];

// LEDs (ActualLed), in list order.
constexpr size_t kLedCount = 12;
extern const char* const kLedNames[kLedCount];
extern const char* const kLedKeys[kLedCount];
enum LedIndex : size_t { kPowerLed = 0, kInfoLed = 1, kDiagLed = 2, kStatus2Led = 9, kStatus3Led = 10 };

struct LcdPlane {
  bool in_use = false;
  // Buffers only: the code shown.
  int kind = -1;  // -1 none, 0 info, 1 error
  const CodeRow* row = nullptr;
  std::string name;
  std::string text;
  std::string time;
};

struct ActualLed {
  bool on = false;
  bool blink = false;
};

struct Panel {
  LcdPlane lcd[kLcdItems];
  ActualLed led[kLedCount];
  // disk_status: set at the end of an event, used by the next one.
  bool disk_flag1 = false;
  bool disk_flag2 = false;
};

// One code event as the presentation sees it.
struct CodeEvent {
  Kind kind;
  const CodeRow* row;
  bool on;                               // on_or_off
  std::vector<std::string> subcommands;  // words 3 to 10
  bool errors_emptied;                   // this event took the error list from one entry to none
};

// The buzzer classes the owner has left on (buzzer_config), from the caution file.
unsigned buzzer_config(const std::optional<std::string>& caution);

// The LCD text of a row; the owner's message stands in for USER_DEFINITION.
std::string lcd_text(const CodeRow& row, const std::optional<std::string>& any_message);

// Read-backs of the item and LED states from panelctl's answers.
void SetPresentLcdStatus(Panel& panel, KeeperIo& io);
void SetPresentLedStatus(Panel& panel, KeeperIo& io);
void apply_lcd_answer(Panel& panel, std::string_view answer);
void apply_led_answer(Panel& panel, std::string_view answer);

// Sends the item list with buffer `n` added or taken out.
void SetDispLcd(Panel& panel, int n, bool add, KeeperIo& io);
// Frees buffer `n` and blanks it.
void ClearLcdPlane(Panel& panel, int n, KeeperIo& io);

// Brings the panel in line with the lists after a code event.
void present_event(Panel& panel, const CodeList& errors, const CodeList& infos, const CodeEvent& event,
                   KeeperIo& io);

// /tmp/lcd_status: three lines "buffer%d=%s\t%s\n".
std::string lcd_status_text(const Panel& panel);

// A panel command: run again after a second while it fails, four attempts in all.
void send(KeeperIo& io, const std::vector<std::string>& words, bool quiet = true);

}  // namespace alarmkeeper
