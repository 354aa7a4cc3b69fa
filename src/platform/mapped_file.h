#pragma once
// A file mapped read-only into memory, for large data files installed on
// the system (font collections of tens of megabytes) that are read in
// place: only the pages touched are ever loaded, and every process using
// them shares those pages.
//
// Limits: a file larger than kMaxMappedFileBytes, an empty file, or one
// that is not a regular file is not mapped. The file is expected not to
// change while mapped (installed package data); a file truncated under the
// mapping would fault on access.
//
// Locking: a MappedFile is immutable once made and may be read from any
// thread; it unmaps when the last reference goes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pagewren::platform {

inline constexpr std::size_t kMaxMappedFileBytes = std::size_t{1} << 30;

class MappedFile {
 public:
  // The file mapped, or null when it cannot be.
  static std::shared_ptr<const MappedFile> open(const std::string& path);

  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace pagewren::platform
