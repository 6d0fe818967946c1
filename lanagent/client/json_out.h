// The client's JSON form (-j): every reply a command prints becomes one object,
// built from the same decoded record its text printer takes. The document goes
// to the real standard output once the command has ended; everything else the
// run prints (messages, time-out lines, verbose and debug output) goes to
// standard error, so that the output is the JSON alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "client/client_run.h"

namespace lanagent::client {

// Fields in record order, as the text form prints them.
using Json = nlohmann::ordered_json;

struct JsonOutput {
  int fd = -1;                  // the real standard output
  Json replies = Json::array();  // one object per printed reply
};

// Points standard output at standard error and keeps the real one for the
// document. False when the descriptors cannot be had.
bool json_begin(ClientRun& run, JsonOutput& out);
// One printed reply (nothing in text mode).
void json_reply(const ClientRun& run, Json reply);
// Writes `doc` and a newline to the real standard output. False on a failed write.
bool json_write(const JsonOutput& out, const Json& doc);

// Runs the command of a run with -j: the document on standard output, a failure
// as a non-zero status with its message on standard error. Refuses a command
// without a JSON form with one line on standard error (-1).
int json_run(ClientRun& run);

// A date and time of six u16 fields (year, month, day, hour, minute, second).
Json json_time(const std::array<uint16_t, 6>& t);

}  // namespace lanagent::client
