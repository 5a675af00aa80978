/*
 * Gives the fuzz targets a per-process scratch directory, a way to store input bytes there as a
 * file, and the check that turns a bad import result into an abort. scratch() builds the directory
 * and redirects HOME on its first call, which put() also triggers, so one of them has to run
 * before code that looks up the home folder. check_book() walks an imported book and hands its
 * texts to check_text(), which ends the process through finding() at the first breach.
 */
#include "common.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>

#include "core/model/model.hpp"
#include "util/text.hpp"

namespace tarvo::fuzz {

namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "tarvo-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ holds the real name only after this call.
    if (!::mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir = templ;
    fs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor. abort()
    // runs no static destructors, so after finding() the directory stays on disk.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

const fs::path& scratch() {
  static Scratch s;
  return s.dir;
}

fs::path put(const std::string& name, std::string_view bytes) {
  fs::path p = scratch() / name;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string_view as_text(const uint8_t* data, std::size_t size) { return {reinterpret_cast<const char*>(data), size}; }

void silence_stdout() {
  // Text still buffered goes to the old stdout; flushed later, it would land in /dev/null.
  std::fflush(stdout);
  int fd = ::open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
}

void finding(const std::string& what) {
  std::fprintf(stderr, "==FINDING== %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

void check_text(const std::string& where, const std::string& t, bool marks) {
  if (!util::is_valid_utf8(t)) finding(where + ": invalid UTF-8");
  std::size_t i = 0;
  while (i < t.size()) {
    const char32_t c = util::next_cp(t, i);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (!control || c == '\t' || c == '\n' || (marks && c >= 0x02 && c <= 0x04)) continue;
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    finding(where + ": control character " + buf);
  }
}

void check_block(const core::Block& b) {
  check_text("block text", b.text, true);
  if (auto it = b.meta.find("przypisy"); it != b.meta.end() && it->is_array())
    for (const auto& n : *it)
      if (n.is_string()) check_text("footnote", n.get<std::string>(), true);
  if (auto it = b.meta.find("wiersze"); it != b.meta.end() && it->is_array())
    for (const auto& row : *it)
      for (const auto& cell : row)
        if (cell.is_string()) check_text("table cell", cell.get<std::string>(), true);
}

}  // namespace

void check_book(const core::Book& book) {
  check_text("title", book.meta.title, false);
  check_text("author", book.meta.author, false);
  for (const core::Chapter& c : book.chapters) {
    check_text("chapter title", c.title, true);
    for (const core::Block& b : c.blocks) check_block(b);
  }
  for (const core::Block& b : book.front_matter) check_block(b);
  for (const core::Block& b : book.back_matter) check_block(b);
  // Warnings are held to valid UTF-8 only; control characters in them pass.
  for (const std::string& w : book.warnings)
    if (!util::is_valid_utf8(w)) finding("warning: invalid UTF-8");
}

}  // namespace tarvo::fuzz
