// The status monitor's state and what one event line does to it.
#pragma once

#include <string_view>

#include "alarmkeeper_sub.h"
#include "codes.h"
#include "io.h"
#include "lists.h"

namespace alarmkeeper {

// Results of one line.
constexpr int kDone = 0;
constexpr int kSleeping = 100;
constexpr int kNotRecognised = 101;
constexpr int kBadState = -1;

// The daemon's state, all in one place.
struct Keeper {
  CodeList errors{kErrorRows};
  CodeList infos{kInfoRows};
  bool sleeping = false;  // RunningMode: code events are dropped while set
  Panel panel;
};

// Processes one event line: a code event ("<code> on|off [panel words]") or one of
// the daemon's own commands.
int process_line(Keeper& k, std::string_view line, KeeperIo& io);

// Restores the codes the status files name (with the current time) and rewrites them.
void reload_status(Keeper& k, KeeperIo& io);

// Rewrites both status files from the lists.
void write_status_files(const Keeper& k, KeeperIo& io);

// The administration message of a code event: the code text padded to 8, then
// "ON  " or "OFF ".
std::string admin_text(const CodeRow& row, bool on);

}  // namespace alarmkeeper
