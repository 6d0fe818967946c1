#include "alarmkeeper_sub.h"

#include <cstdio>

namespace alarmkeeper {

const char* const kLcdItemNames[kLcdItems] = {"linkspeed", "hostname", "ipaddress", "raidmode",
                                              "date",      "buffer0",  "buffer1",   "buffer2"};
const char* const kLcdItemKeys[kLcdItems] = {"lcd_linkspeed", "lcd_hostname", "lcd_ipaddress", "lcd_raidmode",
                                             "lcd_date",      "lcd_buffer0",  "lcd_buffer1",   "lcd_buffer2"};
const char* const kLedNames[kLedCount] = {"power",   "info",    "diag",    "link",    "access1", "access2",
                                          "access3", "access4", "status1", "status2", "status3", "status4"};
const char* const kLedKeys[kLedCount] = {"led_power",   "led_info",    "led_diag",    "led_link",
                                         "led_access1", "led_access2", "led_access3", "led_access4",
                                         "led_status1", "led_status2", "led_status3", "led_status4"};

namespace {

constexpr int kPanelAttempts = 4;
constexpr unsigned kBuzzerSeconds = 3;
constexpr size_t kAnswerLine = 126;
constexpr size_t kMaxLcdText = 32;

// The caution settings that silence a buzzer class.
struct CautionKey {
  const char* key;
  unsigned buzzer;
};
constexpr CautionKey kCautionKeys[] = {
    {"temp_over=", kBuzzTemperature},
    {"disk_error=", kBuzzDisk},
    {"fan_error=", kBuzzFan},
    {"ups_fail=", kBuzzUps},
};
constexpr unsigned kAllBuzzers = kBuzzTemperature | kBuzzDisk | kBuzzFan | kBuzzUps | kBuzzOther;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Each line of a query's answer, cut to what the reader takes.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    fn(text.substr(0, std::min(nl, kAnswerLine)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

LcdPlane& buffer(Panel& panel, int n) { return panel.lcd[kFirstBuffer + static_cast<size_t>(n)]; }

std::string numbered(const char* prefix, int n) { return prefix + std::to_string(n); }

// The LEDs with the flag set, or "off" when there is none.
std::vector<std::string> led_list(const char* command, const Panel& panel, bool ActualLed::*flag) {
  std::vector<std::string> words{command};
  for (size_t i = 0; i < kLedCount; ++i)
    if (panel.led[i].*flag) words.emplace_back(kLedNames[i]);
  if (words.size() == 1) words.emplace_back("off");
  return words;
}

void blink(Panel& panel, size_t led, const CodeEvent& event, KeeperIo& io) {
  panel.led[led].blink = event.on;
  send(io, led_list("led_set_brink", panel, &ActualLed::blink));
}

bool shown(const Panel& panel, std::string_view name) {
  for (size_t n = 0; n < kLcdBuffers; ++n)
    if (panel.lcd[kFirstBuffer + n].in_use && panel.lcd[kFirstBuffer + n].name == name) return true;
  return false;
}

const Entry* first_unshown(const Panel& panel, const CodeList& list) {
  for (const Entry& e : list.entries())
    if (!shown(panel, e.name)) return &e;
  return nullptr;
}

// Step 7: the first free buffer shows the oldest code no buffer shows yet.
void fill_free_buffer(Panel& panel, const CodeList& errors, const CodeList& infos, KeeperIo& io) {
  int n = 0;
  while (n < static_cast<int>(kLcdBuffers) && buffer(panel, n).in_use) ++n;
  if (n == static_cast<int>(kLcdBuffers)) return;
  Kind kind = Kind::kError;
  const Entry* entry = first_unshown(panel, errors);
  if (entry == nullptr) {
    kind = Kind::kInfo;
    entry = first_unshown(panel, infos);
  }
  if (entry == nullptr) return;
  const CodeRow* row = find_code(kind, entry->name);
  if (row == nullptr) return;
  LcdPlane& b = buffer(panel, n);
  b.in_use = true;
  b.kind = static_cast<int>(kind);
  b.row = row;
  b.name = entry->name;
  b.time = entry->time;
  b.text = lcd_text(*row, row->lcd == kUserDefinition ? io.read(kAnyMessageFile) : std::nullopt);
  // The text travels as an argument of its own, never inside a command text.
  send(io, {numbered("lcd_set_buffer", n), b.text});
  SetDispLcd(panel, n, true, io);
  send(io, {numbered("lcd_disp_buffer", n)});
}

void compute_disk_flags(Panel& panel, const CodeList& errors) {
  panel.disk_flag1 = panel.disk_flag2 = false;
  for (const Entry& e : errors.entries()) {
    if (has(e.name, "disk1")) panel.disk_flag1 = true;
    else if (has(e.name, "disk2")) panel.disk_flag2 = true;
  }
}

}  // namespace

unsigned buzzer_config(const std::optional<std::string>& caution) {
  unsigned mask = kAllBuzzers;
  if (!caution) return mask;
  std::string_view text = *caution;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    for (const CautionKey& k : kCautionKeys)
      if (has(line, k.key) && has(line, "=off")) mask &= ~k.buzzer;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return mask;
}

std::string lcd_text(const CodeRow& row, const std::optional<std::string>& any_message) {
  if (row.lcd != kUserDefinition) return row.lcd;
  if (!any_message) return std::string(kUserDefinition);
  const std::string line = any_message->substr(0, any_message->find('\n'));
  return line.size() <= kMaxLcdText ? line : std::string(kUserDefinition);
}

void send(KeeperIo& io, const std::vector<std::string>& words, bool quiet) {
  for (int attempt = 1; attempt <= kPanelAttempts; ++attempt) {
    if (io.panel(words, quiet) == 0) return;
    if (attempt < kPanelAttempts) io.pause(1);
  }
}

void apply_lcd_answer(Panel& panel, std::string_view answer) {
  for_each_line(answer, [&](std::string_view line) {
    for (size_t i = 0; i < kLcdItems; ++i) {
      if (!has(line, kLcdItemKeys[i])) continue;
      panel.lcd[i].in_use = has(line, "=on");
      break;
    }
  });
}

void apply_led_answer(Panel& panel, std::string_view answer) {
  for_each_line(answer, [&](std::string_view line) {
    for (size_t i = 0; i < kLedCount; ++i) {
      if (!has(line, kLedKeys[i])) continue;
      // A code number shown on the LED counts as on.
      panel.led[i].on = has(line, "=on") || !(has(line, "=off") || has(line, "=unknown") || has(line, "=not_support"));
      break;
    }
  });
}

namespace {

// Runs the query and applies its answer; the caller's name labels a failure.
void read_back(Panel& panel, KeeperIo& io, const char* command, const char* caller,
               void (*apply)(Panel&, std::string_view)) {
  std::optional<std::string> answer = io.panel_query(command);
  if (!answer) {
    io.say(std::string(caller) + " > popen failed!\n");
    return;
  }
  apply(panel, *answer);
}

}  // namespace

void SetPresentLcdStatus(Panel& panel, KeeperIo& io) {
  read_back(panel, io, "lcd_set_dispitem", "SetPresentLcdStatus", apply_lcd_answer);
}

void SetPresentLedStatus(Panel& panel, KeeperIo& io) {
  read_back(panel, io, "led_set_on_off", "SetPresentLedStatus", apply_led_answer);
}

void SetDispLcd(Panel& panel, int n, bool add, KeeperIo& io) {
  if (n < 0 || n >= static_cast<int>(kLcdBuffers)) {
    io.say("SetDispLcd> Something wrong Number given....\n");
    io.say("SetDispLcd> TargetBuffer = " + std::to_string(n) + "\n");
    return;
  }
  const size_t target = kFirstBuffer + static_cast<size_t>(n);
  std::vector<std::string> words{"lcd_set_dispitem"};
  for (size_t i = 0; i < kLcdItems; ++i)
    if (i != target && panel.lcd[i].in_use) words.emplace_back(kLcdItemNames[i]);
  if (add) words.emplace_back(kLcdItemNames[target]);
  send(io, words);
}

void ClearLcdPlane(Panel& panel, int n, KeeperIo& io) {
  if (n < 0 || n >= static_cast<int>(kLcdBuffers)) return;
  buffer(panel, n) = LcdPlane{};
  SetDispLcd(panel, n, false, io);
  send(io, {numbered("lcd_set_buffer", n), ""});
  send(io, {"lcd_disp_linkspeed"}, false);
}

void present_event(Panel& panel, const CodeList& errors, const CodeList& infos, const CodeEvent& event,
                   KeeperIo& io) {
  // 1-2: blinking and the buzzer, as the event's sub-commands ask.
  const bool buzzer_enabled = (event.row->buzzer & buzzer_config(io.read(kCautionFile))) != 0;
  for (const std::string& word : event.subcommands) {
    if (word.empty()) break;
    if (word == "diag_blink") {
      blink(panel, kDiagLed, event, io);
    } else if (word == "info_blink") {
      blink(panel, kInfoLed, event, io);
    } else if (word == "buzzer_on" && buzzer_enabled) {
      send(io, {"bz_on", "on3off3"});
      io.pause(kBuzzerSeconds);
      send(io, {"bz_on", "stop"});
    } else if (word == "buzzer_long_on" && buzzer_enabled) {
      send(io, {"bz_on", "on3off3"});
    } else if (word == "buzzer_off") {
      send(io, {"bz_on", "stop"});
    }
    // diag_on, diag_off, info_on, info_off: the on states follow the lists below.
  }

  // 3-4: the LED code displays show the first code of each list.
  if (errors.empty()) send(io, {"led_set_code_error", "clear"});
  else send(io, {"led_set_code_error", std::to_string(find_code(Kind::kError, errors.entries()[0].name)->number)});
  if (infos.empty()) {
    send(io, {"led_set_code_information", "clear"});
  } else {
    if (event.errors_emptied) send(io, {"led_set_code_information", "clear"});
    send(io, {"led_set_code_information",
              std::to_string(find_code(Kind::kInfo, infos.entries()[0].name)->number)});
  }

  // 5: the LEDs that follow the lists.
  panel.led[kDiagLed].on = !errors.empty();
  panel.led[kInfoLed].on = !infos.empty();
  panel.led[kPowerLed].on = errors.empty() && infos.empty();
  panel.led[kStatus2Led].on = panel.disk_flag1;
  panel.led[kStatus3Led].on = panel.disk_flag2;
  send(io, led_list("led_set_cpu_mcon", panel, &ActualLed::on));
  send(io, led_list("led_set_on_off", panel, &ActualLed::on));

  // 6: a code that went off leaves the LCD.
  if (!event.on) {
    if (errors.empty() && infos.empty()) send(io, {"lcd_disp_linkspeed"});
    for (int n = 0; n < static_cast<int>(kLcdBuffers); ++n)
      if (buffer(panel, n).in_use && buffer(panel, n).name == event.row->name) ClearLcdPlane(panel, n, io);
  }

  // 7-10.
  fill_free_buffer(panel, errors, infos, io);
  io.write_status(kLcdStatus, lcd_status_text(panel));
  compute_disk_flags(panel, errors);
  SetPresentLedStatus(panel, io);
}

std::string lcd_status_text(const Panel& panel) {
  std::string s;
  for (size_t n = 0; n < kLcdBuffers; ++n) {
    const LcdPlane& b = panel.lcd[kFirstBuffer + n];
    char head[16];
    std::snprintf(head, sizeof head, "buffer%zu=", n);
    s += head + b.name + "\t" + b.time + "\n";
  }
  return s;
}

}  // namespace alarmkeeper
