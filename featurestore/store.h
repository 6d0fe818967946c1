// The feature store: a file or block device holding the boot loader's environment
// area, mapped whole. Messages about failures go to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "area.h"

namespace kestrun::feat {

// Where the environment area lies in the store.
struct Geometry {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t feature_length = 0;
  bool env_size_known = false;  // the board driver gives the size (2.0.0 layout)
  bool offset_known = true;     // else the offset counts from the store's end
};

// The board driver's env_offset and env_size (hexadecimal, first line); without
// them the area is the last 4096 bytes of a store of `store_size` bytes.
Geometry find_geometry(uint64_t store_size);

// Why the area cannot be used in that store, or "" when it can.
std::string geometry_problem(const Geometry& g, uint64_t store_size);

// /dev/mtdblock0 on a unit with flash (/proc/mtd readable), else /boot/nas_feature.
std::string default_store_path();

class Store {
 public:
  enum class Access { kRead, kWrite };

  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Where failures are reported (standard error unless set).
  void set_messages(FILE* err) { err_ = err; }

  // Opens and locks the store (shared for reading, exclusive for writing: a second
  // writer waits for the first), maps it and copies the environment area out.
  bool open(const std::string& path, Access access);

  EnvArea& area() { return area_; }
  const Geometry& geometry() const { return geometry_; }

  // Copies the working copy back into the store (after recomputing both checksums
  // when `seal`), flushes it to the device, reads it back and checks it.
  bool write_back(bool seal);

  // Releases the mapping and the store: 0, or -1 after the system's message.
  int release();

 private:
  bool system_error(const char* what) const;

  FILE* err_ = stderr;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
  Geometry geometry_;
  EnvArea area_;
};

}  // namespace kestrun::feat
