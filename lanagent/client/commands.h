// The client's command handlers, one per -c name.
#pragma once

#include "client/client_run.h"

namespace lanagent::client {

int hq_client_Discover(ClientRun& run);
int hq_client_DiscoverStandby(ClientRun& run);
int hq_client_Ping(ClientRun& run);
int hq_client_TryAuth(ClientRun& run);
// Search, permit, authentication with the password typed at the prompt, the
// one-line command with its output printed, close.
int hq_client_OneLineCommand(ClientRun& run);
int hq_client_ChangeIP(ClientRun& run);
int hq_client_ChangeIP_IF_Set(ClientRun& run);
int hq_client_GetIfInfo(ClientRun& run);
int hq_client_GetIfInfoDetail(ClientRun& run);
// The file send and the firmware update: the whole exchange with progress;
// their outcome becomes the exit status (the statuses are listed in the README).
int hq_client_FileSend(ClientRun& run);
int hq_client_Firmup(ClientRun& run);

// Printers of the current reply (interface list, interface detail).
void print_if_list(const ClientRun& run);
void print_if_detail(const ClientRun& run);

// A query broadcast to every appliance: the first reply prints with `print` when
// its result is 0, else "failed" (with `every_answer`, each reply until the wait
// ends). 0 when a reply printed, else -1.
int broadcast_query(ClientRun& run, const RequestSender& sender, std::span<const uint8_t> payload,
                    const std::function<void()>& print, bool every_answer = false);

// Model features of a searched target, and the settings of one backup task.
int hq_client_GetFeature(ClientRun& run);
int hq_client_SetFeature(ClientRun& run);
int hq_client_GetBackupInfo(ClientRun& run);

// Storage queries broadcast to every appliance.
int hq_client_InfoRaid(ClientRun& run);
int hq_client_GetRaidInfo(ClientRun& run);
int hq_client_GetHDDInfoDetail(ClientRun& run);
int hq_client_GetLVMInfoDetail(ClientRun& run);
int hq_client_GetLVMVolumeInfo(ClientRun& run);

// The LCD contents and the active error and information codes, with their names
// (broadcast; every appliance's answer until the wait ends).
int hq_client_GetErrorState(ClientRun& run);
// The clock: UTC time, the last time synchronisation and the time zone
// (broadcast; every appliance's answer until the wait ends).
int hq_client_GetClockState(ClientRun& run);

}  // namespace lanagent::client
