// confsmith: turns the appliance's share, user, group and service settings into
// the configuration files of the file-sharing and system services.
#pragma once

#include "load_config.h"

namespace confsmith {

// The command line: options acted on in order; the exit status is the result of
// the last action that produced one (-1 when none did).
int run(int argc, char** argv);

// -b DIR: prints the folders directly under DIR, then DIR. 0, or -1.
int dir_use(const char* dir);

// -c samba: /etc/samba/smb.conf and /etc/pam_smb.conf. 0, or -1 when one of
// them cannot be written.
int generate_samba(Model& model);

// -c atalk: the AFP server's volume list, authentication stack, server line and
// interface file (/etc/atalk/AppleVolumes.default, /etc/pam.d/netatalk,
// /etc/atalk/afpd.conf, /etc/atalk/atalkd.conf), in that order. 0, or -1 when one
// cannot be written (the ones before it stay written).
int generate_atalk(Model& model);

// -c sftp: the SFTP-only login's access file (/etc/sftponly_config) and its
// authentication stack (/etc/pam.d/sshd). 0, or -1 when one cannot be written.
int generate_sftp(Model& model);

}  // namespace confsmith
