// The command table of the front panel and the operations behind its codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controller.h"

namespace panelctl {

// One row of the command table. Direction, data flag and length describe the
// microcontroller protocol; on the boards served here only the code decides.
struct CommandRow {
  uint8_t code;
  const char* name;
  uint8_t dir;  // 1 sets, 0 queries
  uint8_t takes_data;
  uint8_t len;
};

constexpr size_t kCommandCount = 85;
extern const CommandRow kCommands[kCommandCount];

// The first row of that exact name, or null.
const CommandRow* find_command(std::string_view name);

// What a code does: its query (the command given alone) and its setter (given
// with arguments). argv[0] is the command name.
using Handler = int (*)(Controller* c, const CommandRow& row, int argc, char** argv);
struct Operation {
  uint8_t code;
  Handler query;
  Handler set;
};

// The operation of a code, or null when the board has none for it.
const Operation* find_operation(uint8_t code);

// The front-panel LEDs and their control files (null when the board has none).
struct LedRow {
  const char* name;
  const char* key;
  const char* onoff_file;
  const char* blink_file;
};
constexpr size_t kLedCount = 13;
extern const LedRow kLeds[kLedCount];

}  // namespace panelctl
