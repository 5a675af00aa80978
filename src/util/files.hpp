#pragma once
// Files: atomic writes, reading, temporary folders.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::util {

namespace fs = std::filesystem;

// Writes to a temporary file beside `target` ("_tarvo-" prefix, created exclusively) and renames
// it over the target only when everything was written and flushed; a failure leaves the earlier
// file untouched and throws std::runtime_error with a Polish message. Writes of the same path from
// several threads are serialised.
void write_atomic(const fs::path& target, std::string_view bytes);

// Whole file as bytes; throws std::runtime_error (Polish message naming the file) when unreadable.
std::string read_file(const fs::path& path);
// Reads at most `max_bytes`; sets `truncated` when the file is longer.
std::string read_file_limited(const fs::path& path, std::size_t max_bytes, bool* truncated = nullptr);

// A fresh, unique name beside `dir` for a temporary file: dir / ("_tarvo-" + tag + random + suffix).
fs::path unique_sibling(const fs::path& dir, std::string_view tag, std::string_view suffix);

// A temporary folder with the "tarvo-" prefix (plus `tag`) under the system temporary folder,
// removed with its contents when the object goes away (unless released).
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "");
  ~TempDir();
  TempDir(TempDir&&) noexcept;
  TempDir& operator=(TempDir&&) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path release();   // keeps the folder
 private:
  fs::path path_;
};

// Folder of the running executable (from /proc/self/exe).
fs::path executable_dir();

}  // namespace tarvo::util
