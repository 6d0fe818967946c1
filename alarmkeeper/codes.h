// The error and information codes the status monitor knows, with what the front
// panel shows for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace alarmkeeper {

// Buzzer classes; the owner can silence the first four in the caution settings.
constexpr unsigned kBuzzTemperature = 0x01;
constexpr unsigned kBuzzDisk = 0x02;
constexpr unsigned kBuzzFan = 0x04;
constexpr unsigned kBuzzUps = 0x08;
constexpr unsigned kBuzzOther = 0x10;

// The model-class bit of the boards served here: only rows with it are accepted.
constexpr unsigned kThisModel = 0x04;

// An LCD text that stands for the owner's own message.
constexpr std::string_view kUserDefinition = "USER_DEFINITION";

struct CodeRow {
  const char* name;
  const char* text;  // the code text of the administration message (padded to 8)
  int number;        // shown on the LED code display
  unsigned buzzer;
  unsigned models;
  int class_no;     // kept for other model classes; unused here
  const char* lcd;  // the first 16 characters form the first display line
};

constexpr size_t kErrorRows = 37;
constexpr size_t kInfoRows = 61;
extern const CodeRow type_of_errors[kErrorRows];
extern const CodeRow type_of_infos[kInfoRows];

enum class Kind { kInfo = 0, kError = 1 };

// The row of that exact name in the table of `kind` that this model accepts.
const CodeRow* find_code(Kind kind, std::string_view name);

// What -l prints: the codes this model accepts.
void print_supported(FILE* out);

}  // namespace alarmkeeper
