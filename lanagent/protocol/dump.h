// Debug dumps of ACP packets and the packet log. Neither ever shows a password
// field or a connection key: those bytes are blanked in what is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lanagent {

// Blanks the secret fields of an ACP packet (header at `packet`): the scrambled
// password fields of the requests that carry one and the key of a discover reply.
void BlankSecrets(uint8_t* packet, size_t length);

// The dump text: "%p: --<%s>-- len=%d\n", then the bytes as "%02X ", eight to a
// line, each line opened by its offset as "%03X: ", and a final newline.
std::string DumpText(const void* where, const char* label, const uint8_t* data, size_t len);

// Debug dump of a packet (header and payload as far as `length` reaches), with the
// header's fields and, for discover replies and one-line commands, their records.
void DumpAcphPacket(const uint8_t* packet, size_t length);

// Appends a received datagram to the packet log.
void LogPacket(const uint8_t* data, size_t len, uint32_t from_ip);

inline constexpr const char* kPacketLogPath = "/var/log/hq_servpkt.txt";

}  // namespace lanagent
