// The dispatcher: one table from request code to handler, trace label and reply
// sender. Handlers of later request kinds join the same table; until a code has
// its entry it is treated as unknown.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lanagent {

struct ReplySender;

// What a handler hands back besides its result code.
struct ReplyBuffer {
  std::vector<uint8_t> payload;
  bool send = true;  // a handler that decides not to answer clears it
};

using Handler = uint32_t (*)(ReplyBuffer& reply);

inline constexpr unsigned kRepeatReply = 0x1;  // repeat the reply every 10 seconds until the next request
// The handler may change the interface's addresses or links: the transport reads
// them afresh before the reply (see InterfaceChanged).
inline constexpr unsigned kChangesInterface = 0x2;

// A second reply after a successful first one: the update step's result, sent
// one second after the step ran.
struct FinishStep {
  uint32_t (*run)();
  const ReplySender* reply;
};

struct CommandEntry {
  uint16_t code;              // request code without the unicast bit
  const char* label;          // the reply's log label for the trace line, or null
  const char* trace;          // the request's own trace line, or null
  Handler handler;            // null: dropped without a word (other appliances' replies)
  const ReplySender* reply;   // null: no reply
  unsigned flags;
  const char* notice = nullptr;        // logged at notice level before the handler
  const FinishStep* finish = nullptr;  // run when the reply carried 0
};

std::span<const CommandEntry> command_table();
const CommandEntry* find_command(uint16_t code);

// Hands the current request (the receive context) to its handler and sends the reply.
void DispatchRequest();

// The alarm's work: one more repeat of the format reply while repeating is on.
void RepeatFormatReply();

}  // namespace lanagent
