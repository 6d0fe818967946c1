#include "keeper.h"

#include <cstdio>

#include "event.h"

namespace alarmkeeper {
namespace {

// The daemon's own commands, matched exactly.
struct DaemonCommand {
  const char* word;
  void (*act)(Keeper& k);
};
constexpr DaemonCommand kDaemonCommands[] = {
    {"akeep_cmd_eqc", [](Keeper& k) { k.errors.clear(); }},
    {"akeep_cmd_iqc", [](Keeper& k) { k.infos.clear(); }},
    {"akeep_cmd_sleep", [](Keeper& k) { k.sleeping = true; }},
    {"akeep_cmd_wakeup", [](Keeper& k) { k.sleeping = false; }},
    {"akeep_cmd_demo", [](Keeper&) {}},
    {"akeep_cmd_stop_demo", [](Keeper&) {}},
};

const DaemonCommand* find_daemon_command(std::string_view word) {
  if (word.find("akeep_cmd_") == std::string_view::npos) return nullptr;
  for (const DaemonCommand& c : kDaemonCommands)
    if (word == c.word) return &c;
  return nullptr;
}

// A word naming an error is looked up among the errors, else one naming an info
// among the infos.
const CodeRow* classify(std::string_view word, Kind* kind) {
  if (word.find("error") != std::string_view::npos) {
    *kind = Kind::kError;
    return find_code(Kind::kError, word);
  }
  if (word.find("info") != std::string_view::npos) {
    *kind = Kind::kInfo;
    return find_code(Kind::kInfo, word);
  }
  return nullptr;
}

}  // namespace

std::string admin_text(const CodeRow& row, bool on) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%-8.8s%s", row.text, on ? "ON  " : "OFF ");
  return buf;
}

void write_status_files(const Keeper& k, KeeperIo& io) {
  io.write_status(kErrorStatus, k.errors.status_text());
  io.write_status(kInfoStatus, k.infos.status_text());
}

void reload_status(Keeper& k, KeeperIo& io) {
  struct Source {
    const char* file;
    Kind kind;
    CodeList* list;
  };
  for (const Source& s : {Source{kErrorStatus, Kind::kError, &k.errors}, Source{kInfoStatus, Kind::kInfo, &k.infos}}) {
    std::optional<std::string> text = io.read(s.file);
    if (!text) continue;
    for (const std::string& name : status_names(*text))
      if (find_code(s.kind, name) != nullptr) s.list->add(name, io.now());
  }
  write_status_files(k, io);
}

int process_line(Keeper& k, std::string_view line, KeeperIo& io) {
  const std::vector<std::string> words = split_words(line);
  SetPresentLcdStatus(k.panel, io);

  const std::string_view first = words.empty() ? std::string_view() : std::string_view(words[0]);
  if (const DaemonCommand* cmd = find_daemon_command(first)) {
    cmd->act(k);
    write_status_files(k, io);
    return kDone;
  }
  Kind kind = Kind::kError;
  const CodeRow* row = classify(first, &kind);
  if (row == nullptr) return kNotRecognised;
  if (k.sleeping) return kSleeping;

  const std::string_view state = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
  if (state != "on" && state != "off") return kBadState;
  const bool on = state == "on";

  CodeList& list = kind == Kind::kError ? k.errors : k.infos;
  const size_t errors_before = k.errors.size();
  if (on) list.add(row->name, io.now());
  else list.remove(row->name);
  write_status_files(k, io);

  io.admin_message(admin_text(*row, on));
  CodeEvent event{kind, row, on, {}, errors_before == 1 && k.errors.empty()};
  if (words.size() > 2) event.subcommands.assign(words.begin() + 2, words.end());
  present_event(k.panel, k.errors, k.infos, event, io);
  return kDone;
}

}  // namespace alarmkeeper
