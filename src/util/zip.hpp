#pragma once
// ZIP containers (libzip): reading untrusted archives with caps on what they may unpack, and writing
// archives entry by entry in the order given (an EPUB needs `mimetype` first and stored).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::util {

// Every failure of an archive: not a ZIP, damaged data, an entry over the caps. Polish message.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Caps that keep a hostile archive (a zip bomb) from exhausting memory. Sizes are uncompressed bytes.
struct ZipLimits {
  std::uint64_t max_entry_size = 256ull << 20;  // one entry
  std::uint64_t max_total_size = 1ull << 30;    // everything read from one archive together
  // Entries larger than this must not inflate more than `max_ratio` times their compressed size;
  // real documents stay far below it, bombs (runs of zeros) reach about 1000.
  std::uint64_t ratio_free_size = 4ull << 20;
  double max_ratio = 200.0;
  std::uint64_t max_entries = 50000;
};

class ZipReader {
 public:
  // Throws ZipError when the file is missing, is no ZIP archive or has more entries than allowed.
  explicit ZipReader(const std::filesystem::path& path, ZipLimits limits = {});
  static ZipReader from_bytes(std::string bytes, ZipLimits limits = {});
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Entry names as stored, in archive order (folders included, they end in "/").
  const std::vector<std::string>& names() const;
  bool contains(std::string_view name) const;
  // The stored name matching `name` exactly, else ignoring ASCII case (OPC part names are
  // case-insensitive); nullopt when there is none.
  std::optional<std::string> find(std::string_view name) const;
  // Declared uncompressed size; nullopt for a missing entry.
  std::optional<std::uint64_t> declared_size(std::string_view name) const;

  // The whole entry. Throws ZipError when it is missing, over a cap or damaged (bad CRC, truncated).
  std::string read(std::string_view name) const;
  // Same, without throwing: nullopt and the reason in `error`.
  std::optional<std::string> try_read(std::string_view name, std::string* error = nullptr) const;

 private:
  ZipReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class ZipMethod { Store, Deflate };

// Collects entries and writes them in insertion order, without extra fields, with a fixed time
// stamp so the same content always gives the same bytes.
class ZipWriter {
 public:
  void add(std::string name, std::string bytes, ZipMethod method = ZipMethod::Deflate);
  bool empty() const { return entries_.empty(); }
  // The archive's bytes. Throws ZipError when libzip fails.
  std::string bytes() const;
  // Writes the archive with write_atomic.
  void save(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string name, data;
    ZipMethod method;
  };
  std::vector<Entry> entries_;
};

}  // namespace tarvo::util
