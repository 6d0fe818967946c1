// The firmware and file update: a file announced by one requester arrives over
// TCP into a temporary file beside its final path, is checked against the
// announced checksum, moved into place, and unpacked into /boot when it is a
// password-protected archive.
//
// Paths in requests are appliance paths: they are resolved under the sandbox
// root like every fixed path, so that a test tree stands in for the appliance.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lanagent {

inline constexpr uint32_t kFirmTypeFile = 16;             // the only type this daemon receives
inline constexpr uint16_t kFileDataPort = 22936;          // TCP
inline constexpr size_t kFilePathField = 256;             // the path field of ACP_FILESEND
inline constexpr size_t kFirmPiece = 10485760;            // reads of the received data
// Reads of the file for its checksum: small enough to stay in the processor's
// cache between the read and the sum (a 10 MiB piece passes through memory twice).
inline constexpr size_t kChecksumPiece = 256 * 1024;
inline constexpr unsigned kReceiveWaitSeconds = 20;       // for the connection, then for each piece
inline constexpr unsigned kEndWaitSeconds = 10;           // the end check waits this long for the receiver
inline constexpr int64_t kMinBootMB = 150;                // /boot must be at least this large
inline constexpr int64_t kFirmupGrantSeconds = 300;       // a passed password check counts this long
inline constexpr uint32_t ACP_RESULT_FAIL = 0xFFFFFFFF;

inline constexpr char kBootDir[] = "/boot";
inline constexpr char kReceiveName[] = "file_receive.tmp";
inline constexpr char kFirmSizeFile[] = "/tmp/firm_size.tmp";
inline constexpr char kFirmTypeFileName[] = "/tmp/firm_type.tmp";
inline constexpr char kFwUpdateMarker[] = "/var/run/fwupdate";

// ---- checksum ------------------------------------------------------------------

// The sum, modulo 2^32, of the data read as little-endian 32-bit words; a last
// partial word is completed with zero bytes at its high end. Fed in pieces of
// any length.
class FirmwareChecksum {
 public:
  void add(std::span<const uint8_t> data);
  uint32_t value() const;
  uint64_t size() const { return size_; }

 private:
  uint32_t sum_ = 0;
  uint8_t pending_[4] = {};
  size_t npending_ = 0;
  uint64_t size_ = 0;
};

// The checksum of a whole file; false when it cannot be read.
bool file_checksum(int fd, uint32_t* sum, uint64_t* size);

// ---- paths ---------------------------------------------------------------------

struct FilePaths {
  std::string final_path;     // as requested
  std::string dir;            // its folder
  std::string received_path;  // the temporary file in that folder
};

enum class PathVerdict { kOk, kEmpty, kRefused };

// The paths of a file send from the request's path field: absolute, no ".."
// component, naming a file (not ending in "/"), its folder an existing folder,
// the final name not a symlink nor anything but a regular file, and the
// temporary file's path within the field's size.
PathVerdict file_paths(std::span<const uint8_t> field, FilePaths* out);

// Writes all `n` bytes (retrying short writes); false on an error.
bool write_all(int fd, const void* data, size_t n);

// ---- file systems --------------------------------------------------------------

// Total size in MB of the file system holding the appliance path, or -1.
int64_t GetPartitionSize(const char* path);
// Bytes this process may still write on the file system holding the path, or -1.
int64_t available_bytes(const std::string& path);

// ---- the update --------------------------------------------------------------------

// The firmware-update flag and its marker file.
void SetFwUpdating(bool on);

// 0 when the received file's checksum equals the expected one, else -1.
int CheckFileData();
// Removes the received file and the hand-over files of the current transfer.
void discard_received();
// Installs the checked file; 0 or a failing result.
uint32_t DoFileUpdate();

// ---- the receiver child --------------------------------------------------------

// Starts the receiver of `size` bytes into the appliance path `received`,
// accepting one connection from `peer_addr` (host order) only. Returns its pid or -1.
pid_t Create_firm_recive2_with_path(uint64_t size, uint32_t type, const std::string& received, uint32_t peer_addr);
// Stops the receiver if one runs, and forgets it.
void KillFirmRecvServ();
// Waits at most `seconds` for the receiver to end; true when none runs any more.
bool wait_receiver_end(unsigned seconds);
// The reaper collected `pid`.
void receiver_reaped(pid_t pid);

// ---- archives ------------------------------------------------------------------

enum class Unpacked { kNotArchive, kDone, kFailed };

// Unpacks the archive at the appliance path into /boot with the archive
// passwords; refuses absolute names, ".." components and entries other than
// files and folders; moves the files into place only once the whole archive
// unpacked.
Unpacked DecodeEncriptedFile(const std::string& path);

// The archive passwords: a root-only settings file of up to four candidates.
inline constexpr char kArchivePasswordFile[] = "/etc/lanagent_server.archive";
inline constexpr size_t kMaxArchivePassword = 41;
inline constexpr int kArchivePasswords = 4;

}  // namespace lanagent
