// The status monitor's outside world on the appliance: panelctl, the status files,
// the settings it reads and the administration daemon's FIFO.
#pragma once

#include "io.h"

namespace alarmkeeper {

constexpr const char* kPanelctl = "/usr/local/sbin/panelctl";
constexpr const char* kAdminFifo = "/tmp/admind_fifo";

class SystemIo : public KeeperIo {
 public:
  std::string now() override;
  void write_status(const char* abs, const std::string& text) override;
  std::optional<std::string> read(const char* abs) override;
  void admin_message(const std::string& message) override;
  int panel(const std::vector<std::string>& words, bool quiet) override;
  std::optional<std::string> panel_query(const std::string& command) override;
  void pause(unsigned seconds) override;
  void say(const std::string& text) override;
};

}  // namespace alarmkeeper
