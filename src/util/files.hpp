#pragma once
// Files: atomic writes, reading, temporary folders.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::util {

namespace fs = std::filesystem;

// What the file functions below throw: a Polish message naming the file, plus the system error
// number (errno) and the path for callers that tell "not found" from "access denied".
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& message, int error, fs::path path)
      : std::runtime_error(message), error_(error), path_(std::move(path)) {}
  int error() const { return error_; }
  const fs::path& path() const { return path_; }

 private:
  int error_;
  fs::path path_;
};

// A short Polish description of a system error number ("brak uprawnień", "brak miejsca na dysku").
std::string describe_errno(int error);

// The message of an error as the user reads it: a file-system error of the standard library
// ("filesystem error: cannot create directories: No space left on device [/x]") in Polish, naming
// the operation, the paths and the system's reason ("Nie udało się utworzyć folderu /x: brak
// miejsca na dysku"); another system error with its reason in Polish; anything else as it is.
std::string describe_error(const std::exception& e);

// Writes to a temporary file beside `target` ("_tarvo-" prefix, created exclusively) and renames
// it over the target only when everything was written and flushed; a failure leaves the earlier
// file untouched, removes the temporary file and throws FileError ("Nie udało się zapisać pliku
// <path>: <reason>"). An existing target keeps its permission bits. Writes of the same path from
// several threads are serialised.
void write_atomic(const fs::path& target, std::string_view bytes);

// Whole file as bytes; throws FileError ("Nie udało się odczytać pliku <path>: <reason>").
std::string read_file(const fs::path& path);
// Reads at most `max_bytes`; sets `truncated` when the file is longer. Throws like read_file.
std::string read_file_limited(const fs::path& path, std::size_t max_bytes, bool* truncated = nullptr);

// A fresh name inside `dir` for a temporary file: dir / ("_tarvo-" + tag + random + suffix), not
// existing when it was chosen. Nothing is created: see create_unique_sibling.
fs::path unique_sibling(const fs::path& dir, std::string_view tag, std::string_view suffix);
// The same, with the empty file created exclusively (O_EXCL), so the name is the caller's alone.
fs::path create_unique_sibling(const fs::path& dir, std::string_view tag, std::string_view suffix);
// A freshly created folder dir / ("_tarvo-" + tag + random).
fs::path create_unique_dir(const fs::path& dir, std::string_view tag);

// A temporary folder "tarvo-" + `tag` + the process number + "-" + a unique part under the system
// temporary folder, removed with its contents when the object goes away (unless released) and when
// a signal ends the process (cleanup::on_signals). Throws FileError when it cannot be created.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "");
  ~TempDir();
  TempDir(TempDir&&) noexcept;
  TempDir& operator=(TempDir&&) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path release();  // keeps the folder

  // Removes the folders of this tag whose process is gone (killed before it could clean up).
  static void sweep(std::string_view tag);
  // The same for the folders of every tag: what killed runs of the program left, swept at start.
  static void sweep_all();

 private:
  fs::path path_;
  int slot_ = -1;
};

// Puts a finished file under its final name: a rename, or across file systems a copy beside the
// target renamed over it. With `keep` the source stays too (a second hard link where it can).
// Throws FileError ("Nie udało się zapisać pliku <to>: <reason>"); the target is then untouched.
void place_file(const fs::path& from, const fs::path& to, bool keep = false);

// Creates `dir` and the folders above it; FileError ("Nie udało się utworzyć folderu <dir>:
// <reason>") when it cannot, or when something other than a folder stands there.
void make_folders(const fs::path& dir);

// The private working folder of one run inside `parent`: `prefix` (".tarvo-praca-" unless told)
// + pid + "-" + the lowest number no other folder there has, mode 0700, held locked while the object lives and removed with its
// contents when it goes (and by a signal that ends the process, see cleanup::on_signals). Throws
// FileError when it cannot be made.
class WorkFolder {
 public:
  static constexpr std::string_view PREFIX = ".tarvo-praca-";
  explicit WorkFolder(const fs::path& parent, std::string_view prefix = PREFIX);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

  // Removes the working folders of `prefix` in `parent` that no living run holds (left by a
  // killed run).
  static void sweep(const fs::path& parent, std::string_view prefix = PREFIX);

 private:
  fs::path path_;
  int fd_ = -1;
  int slot_ = -1;
};

// A FileError about a file inside the working folder `work`, told about `target` instead (the
// working folder means nothing to the user); any other error as it was.
FileError for_target(const FileError& e, const fs::path& work, const fs::path& target);

// Runs `fn`, turning its FileErrors with for_target.
template <class F>
decltype(auto) making(const fs::path& work, const fs::path& target, F&& fn) {
  try {
    return fn();
  } catch (const FileError& e) { throw for_target(e, work, target); }
}

// Folder of the running executable (from /proc/self/exe); empty when it cannot be found.
fs::path executable_dir();

}  // namespace tarvo::util
