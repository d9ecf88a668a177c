// Archives built inside tests: ordinary ones through libzip, and hostile ones made by
// editing the bytes of an ordinary archive (sizes that lie, entries that overlap).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::testing {

struct ZipItem {
  std::string name;
  std::string data;
  enum Kind { kFile, kDir, kSymlink } kind = kFile;
  bool encrypted = false;
  bool stored = false;
};

// A fresh, empty folder under the temporary folder, named after the running test.
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (prefix + "-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr) << "zip_open " << err;
  for (const ZipItem& item : items) {
    zip_int64_t idx;
    if (item.kind == ZipItem::kDir) {
      idx = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
      idx = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(idx, 0) << zip_strerror(za);
    if (item.kind == ZipItem::kSymlink) {
      zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
    if (item.stored) zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
    if (item.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(za, idx, ZIP_EM_AES_256, "secret"), 0) << zip_strerror(za);
    }
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t get32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint16_t get16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
inline void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void put16(std::string& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Offset of the end-of-central-directory record (archives without a comment).
inline size_t eocd_offset(const std::string& b) { return b.size() - 22; }

// Offsets of the central-directory records, in order.
inline std::vector<size_t> central_records(const std::string& b) {
  const size_t eocd = eocd_offset(b);
  std::vector<size_t> out;
  size_t at = get32(b, eocd + 16);
  for (uint16_t i = 0; i < get16(b, eocd + 10); ++i) {
    out.push_back(at);
    at += 46 + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
  }
  return out;
}

// Makes entry `index` claim `size` uncompressed bytes, in both of its headers.
inline void set_declared_size(std::string& b, size_t index, uint32_t size) {
  const size_t cd = central_records(b).at(index);
  put32(b, cd + 24, size);
  put32(b, get32(b, cd + 42) + 22, size);
}

// Replaces the central directory of a one-entry archive with `count` records that
// all point at its single local entry, named "copy-0.bin", "copy-1.bin", ... (or
// all by the entry's own name, as its local header has it): every entry then
// shares one compressed stream.
inline std::string overlapping_copies(const std::string& one_entry, int count,
                                      bool own_name = false) {
  const size_t cd = central_records(one_entry).at(0);
  const size_t fixed = 46;
  const std::string own = one_entry.substr(cd + fixed, get16(one_entry, cd + 28));
  std::string out = one_entry.substr(0, cd);
  for (int i = 0; i < count; ++i) {
    std::string name = own_name ? own : "copy-" + std::to_string(i) + ".bin";
    std::string rec = one_entry.substr(cd, fixed);
    put16(rec, 28, static_cast<uint16_t>(name.size()));
    put16(rec, 30, 0);
    put16(rec, 32, 0);
    out += rec + name;
  }
  std::string eocd = one_entry.substr(eocd_offset(one_entry));
  put16(eocd, 8, static_cast<uint16_t>(count));
  put16(eocd, 10, static_cast<uint16_t>(count));
  put32(eocd, 12, static_cast<uint32_t>(out.size() - cd));
  put32(eocd, 16, static_cast<uint32_t>(cd));
  return out + eocd;
}

inline uint32_t crc32_of(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An archive of `count` stored entries, "q0.bin", "q1.bin", ..., whose local headers
// come one after another and are followed by `kernel`: each entry's data runs from
// the end of its own header to the end of the kernel, so it holds the headers of
// every entry after it. Each entry reads back whole and checks out; together they
// unpack to about `count` times the archive.
inline std::string quoted_overlap(int count, const std::string& kernel) {
  std::vector<std::string> headers(count);
  std::string tail = kernel;  // everything after the header being built
  for (int i = count - 1; i >= 0; --i) {
    const std::string name = "q" + std::to_string(i) + ".bin";
    std::string h(30, '\0');
    put32(h, 0, 0x04034b50);
    put16(h, 4, 20);
    put32(h, 14, crc32_of(tail));
    put32(h, 18, static_cast<uint32_t>(tail.size()));
    put32(h, 22, static_cast<uint32_t>(tail.size()));
    put16(h, 26, static_cast<uint16_t>(name.size()));
    headers[i] = h + name;
    tail = headers[i] + tail;
  }
  std::string out = tail;
  const size_t cd = out.size();
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const std::string& h = headers[i];
    std::string rec(46, '\0');
    put32(rec, 0, 0x02014b50);
    put16(rec, 4, 20);
    put16(rec, 6, 20);
    rec.replace(16, 12, h.substr(14, 12));  // checksum and both sizes
    put16(rec, 28, get16(h, 26));
    put32(rec, 42, static_cast<uint32_t>(offset));
    out += rec + h.substr(30);
    offset += h.size();
  }
  std::string eocd(22, '\0');
  put32(eocd, 0, 0x06054b50);
  put16(eocd, 8, static_cast<uint16_t>(count));
  put16(eocd, 10, static_cast<uint16_t>(count));
  put32(eocd, 12, static_cast<uint32_t>(out.size() - cd));
  put32(eocd, 16, static_cast<uint32_t>(cd));
  return out + eocd;
}

// Text that Deflate shrinks only a little, so that it passes the ratio test.
inline std::string noisy_text(size_t size, uint32_t seed = 1) {
  std::string out(size, ' ');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return out;
}

}  // namespace quillory::testing
