// The model layer of the boards without a front-panel microcontroller: commands
// act on the board driver's GPIO files, and the serial device stays closed.
#include <cstdio>

#include "commands.h"
#include "controller.h"

namespace panelctl {
namespace {

void model_destructor(Controller* c) { trace_function(c, "Destructor"); }
int model_init_device_port(Controller*) { return 0; }
int model_send_active_msg(Controller*) { return -1; }
int model_initialize(Controller*) { return 0; }

int run_command(Controller* c, int argc, char** argv) {
  const CommandRow* row = find_command(argv[0]);
  if (row == nullptr) {
    set_error(c, "%s: invalid command. (%s)\n", "argCmd", argv[0]);
    return -1;
  }
  if (row->code == 0xFF || row->code == 0) return -1;  // no operation on these boards
  if (c->debug & kTraceFunction) std::printf(">%s: opecode = 0x%02x\n", "argCmd", row->code);
  const Operation* op = find_operation(row->code);
  if (op == nullptr) return -1;
  // A command given alone asks; given with arguments it sets.
  return argc <= 1 ? op->query(c, *row, argc, argv) : op->set(c, *row, argc, argv);
}

// Concurrent panelctl processes take turns on the device through the lock.
int argCmd(Controller* c, int argc, char** argv) {
  trace_function(c, "argCmd");
  if (argc < 1 || argv[0] == nullptr) {
    set_error(c, "%s: invalid command. (%s)\n", "argCmd", "");
    return -1;
  }
  c->ops.AdvisoryLock(c, 1);
  int result = run_command(c, argc, argv);
  c->ops.AdvisoryLock(c, 0);
  std::fflush(c->out);
  return result;
}

}  // namespace

void Constructor(Controller* c) {
  c->ops.destructor = model_destructor;
  c->ops.InitDevicePort = model_init_device_port;
  c->ops.argCmd = argCmd;
  c->ops.SendActiveMsg = model_send_active_msg;
  c->ops.Initialize = model_initialize;
}

}  // namespace panelctl
