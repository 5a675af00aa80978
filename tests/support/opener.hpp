#pragma once
// A stand-in for the desktop's opener (xdg-open) for machines without a file manager: a script
// that records each path it is asked to show. Put `bin` first on PATH.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "text_files.hpp"

namespace tarvo::test_support {

class FakeOpener {
 public:
  explicit FakeOpener(const std::filesystem::path& dir) : bin_(dir / "bin"), record_(dir / "otwarte.txt") {
    write_text(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record_.string() + "'\n");
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& record() const { return record_; }
  // What it was asked to show, one path a line. The opener runs detached, so this waits a while
  // for the first complete line; empty when nothing came.
  std::string shown() const {
    for (int i = 0; i < 100; ++i) {
      std::string text = read_text(record_);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_text(record_);
  }

 private:
  std::filesystem::path bin_, record_;
};

}  // namespace tarvo::test_support
