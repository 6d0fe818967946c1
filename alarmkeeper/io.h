// Everything the status monitor does to the world outside its lists goes through
// this interface: the daemon's implementation runs panelctl and writes the files;
// the tests record what would happen.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace alarmkeeper {

class KeeperIo {
 public:
  virtual ~KeeperIo() = default;

  // The current local time in the lists' format.
  virtual std::string now() = 0;
  // Replaces a status file (a fixed path) with `text`; a failure is passed over.
  virtual void write_status(const char* abs, const std::string& text) = 0;
  // The contents of a fixed file, or nothing when it cannot be read.
  virtual std::optional<std::string> read(const char* abs) = 0;
  // Sends the message to the administration daemon's FIFO when one listens.
  virtual void admin_message(const std::string& message) = 0;
  // Runs "panelctl -a" with the words; returns its exit status (non-zero when it
  // failed or could not run). `quiet` discards its output.
  virtual int panel(const std::vector<std::string>& words, bool quiet) = 0;
  // Runs the query "panelctl -a <command>" and returns what it printed, or nothing
  // when it could not be started.
  virtual std::optional<std::string> panel_query(const std::string& command) = 0;
  virtual void pause(unsigned seconds) = 0;
  // A line for standard output.
  virtual void say(const std::string& text) = 0;
};

}  // namespace alarmkeeper
