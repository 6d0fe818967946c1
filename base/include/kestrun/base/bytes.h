// Byte-order codec for wire and disk records: fields are stored and loaded one by
// one at explicit offsets, never by casting a buffer to a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrun {

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) {
  return static_cast<uint64_t>(load_le32(p)) | (static_cast<uint64_t>(load_le32(p + 4)) << 32);
}
inline uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) {
  return (static_cast<uint64_t>(load_be32(p)) << 32) | static_cast<uint64_t>(load_be32(p + 4));
}

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// Bounded reader over received bytes: every read checks the bytes present, and
// a read past the end yields zeros and clears ok().
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  void seek(size_t pos) {
    if (pos > size_) ok_ = false;
    else pos_ = pos;
  }
  bool skip(size_t n) { return take(n) != nullptr; }

  uint8_t u8() {
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
  }
  uint16_t le16() {
    const uint8_t* p = take(2);
    return p ? load_le16(p) : 0;
  }
  uint32_t le32() {
    const uint8_t* p = take(4);
    return p ? load_le32(p) : 0;
  }
  uint64_t le64() {
    const uint8_t* p = take(8);
    return p ? load_le64(p) : 0;
  }
  uint16_t be16() {
    const uint8_t* p = take(2);
    return p ? load_be16(p) : 0;
  }
  uint32_t be32() {
    const uint8_t* p = take(4);
    return p ? load_be32(p) : 0;
  }
  // Copies n bytes into dst (zeros when they are not all there).
  bool bytes(void* dst, size_t n) {
    const uint8_t* p = take(n);
    if (p) std::memcpy(dst, p, n);
    else std::memset(dst, 0, n);
    return p != nullptr;
  }
  // A fixed-width text field, cut at its first NUL.
  std::string_view text(size_t n) {
    const uint8_t* p = take(n);
    if (!p) return {};
    const char* c = reinterpret_cast<const char*>(p);
    return std::string_view(c, strnlen(c, n));
  }

 private:
  const uint8_t* take(size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Bounded writer into a caller's buffer; a write past the end is dropped and
// clears ok().
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  void seek(size_t pos) {
    if (pos > size_) ok_ = false;
    else pos_ = pos;
  }

  void u8(uint8_t v) {
    if (uint8_t* p = take(1)) p[0] = v;
  }
  void le16(uint16_t v) {
    if (uint8_t* p = take(2)) store_le16(p, v);
  }
  void le32(uint32_t v) {
    if (uint8_t* p = take(4)) store_le32(p, v);
  }
  void le64(uint64_t v) {
    if (uint8_t* p = take(8)) store_le64(p, v);
  }
  void be16(uint16_t v) {
    if (uint8_t* p = take(2)) store_be16(p, v);
  }
  void be32(uint32_t v) {
    if (uint8_t* p = take(4)) store_be32(p, v);
  }
  void bytes(const void* src, size_t n) {
    if (uint8_t* p = take(n)) std::memcpy(p, src, n);
  }
  void zeros(size_t n) {
    if (uint8_t* p = take(n)) std::memset(p, 0, n);
  }
  // A fixed-width text field: the text cut to n - 1 bytes, NUL-padded to n.
  void text(std::string_view s, size_t n) {
    uint8_t* p = take(n);
    if (!p || n == 0) return;
    size_t len = s.size() < n ? s.size() : n - 1;
    std::memcpy(p, s.data(), len);
    std::memset(p + len, 0, n - len);
  }

 private:
  uint8_t* take(size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace kestrun
