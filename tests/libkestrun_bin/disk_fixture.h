// Simulated disk trees for the disk tests: /sys/block, /sys/bus/scsi/devices and
// /sys/class/scsi_host as the kernel lays them out (symlinks with the kernel's own
// link texts), the kernel version, the platform probes, /proc/partitions and
// /proc/mounts.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace disks {

inline void symlink_at(const kt::SimRoot& r, const std::string& abs, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(r.path(abs)).parent_path());
  ::unlink(r.path(abs).c_str());
  std::filesystem::create_symlink(text, r.path(abs));
}

// "2.6.31.8" and newer: /sys/block/<dev> is a link into /sys/devices; older
// kernels have a folder with a `device` link and `block:<dev>` links below the
// SCSI device.
inline void kernel(const kt::SimRoot& r, bool fresh) {
  r.write("/proc/sys/kernel/osrelease", fresh ? "2.6.31.8-arm1\n" : "2.6.22.18\n");
}

enum class Platform { kPinora, kCedrix, kOstrel, kNone };

inline std::string pci_line(const char* vendor_device) {
  return std::string("0010\t") + vendor_device + "\t0\t\tf1000000\n";
}

inline void platform(const kt::SimRoot& r, Platform p, const std::string& extra_pci = "") {
  r.remove("/sys/class/pinora");
  std::string pci;
  switch (p) {
    case Platform::kPinora: r.mkdir("/sys/class/pinora"); break;
    case Platform::kCedrix: pci = pci_line("1b4b9480") + pci_line("1b4b9125"); break;
    case Platform::kOstrel: pci = pci_line("11ab6440"); break;
    case Platform::kNone: break;
  }
  r.write("/proc/bus/pci/devices", pci + extra_pci);
}

// A SCSI disk `dev` whose device folder is /sys/devices/<devpath> (its last
// component the SCSI address host:channel:id:lun, a hostN component above it).
inline void add_disk(const kt::SimRoot& r, const std::string& dev, const std::string& devpath, bool fresh) {
  const std::string lun = devpath.substr(devpath.rfind('/') + 1);
  if (fresh) {
    r.mkdir("/sys/devices/" + devpath + "/block/" + dev);
    symlink_at(r, "/sys/block/" + dev, "../devices/" + devpath + "/block/" + dev);
  } else {
    r.mkdir("/sys/block/" + dev);
    r.mkdir("/sys/devices/" + devpath);
    symlink_at(r, "/sys/block/" + dev + "/device", "../../devices/" + devpath);
    symlink_at(r, "/sys/devices/" + devpath + "/block:" + dev, "../../../../block/" + dev);
  }
  symlink_at(r, "/sys/bus/scsi/devices/" + lun, "../../../devices/" + devpath);
  // The host and target entries of the SCSI bus, and the host's class entry.
  const size_t h = devpath.rfind("/host");
  if (h != std::string::npos) {
    const size_t h_end = devpath.find('/', h + 1);
    const std::string host_path = devpath.substr(0, h_end);
    const std::string host = devpath.substr(h + 1, h_end - h - 1);
    symlink_at(r, "/sys/bus/scsi/devices/" + host, "../../../devices/" + host_path);
    symlink_at(r, "/sys/class/scsi_host/" + host, "../../devices/" + host_path + "/scsi_host/" + host);
    r.mkdir("/sys/devices/" + host_path + "/scsi_host/" + host);
    symlink_at(r, "/sys/devices/" + host_path + "/scsi_host/" + host + "/device", "../../../" + host);
    if (!fresh) return;
    // The kernel's block:<dev> entry, which the SCSI name query reads.
    symlink_at(r, "/sys/devices/" + devpath + "/block:" + dev, "../../../../block/" + dev);
  }
}

}  // namespace disks
