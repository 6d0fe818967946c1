// Archives for the update tests, written with libzip: any entry name (also the
// ones a careful archiver refuses to write), link entries, and traditional
// password protection.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lanagent_test {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;
  mode_t unix_mode = 0;  // type and permissions; 0: libzip's default
};

// Writes the archive; every file entry is encrypted when `password` is given.
inline void make_zip(const std::string& path, const std::vector<ZipEntry>& entries, const char* password) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), 0);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = src == nullptr ? -1 : zip_file_add(za, e.name.c_str(), src, 0);
      if (index >= 0 && password != nullptr)
        zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password);
    }
    if (index < 0) throw std::runtime_error("cannot add " + e.name);
    if (e.unix_mode != 0)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.unix_mode) << 16);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace lanagent_test
