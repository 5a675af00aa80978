#pragma once
// What /proc/<pid>/stat tells of a process: its state, its parent and its process group.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarvo::test_support {

struct ProcStat {
  char state = 0;  // 'R', 'S', 'Z' (a zombie) …
  long ppid = 0;
  long pgrp = 0;
};

// `proc` is a process's folder under /proc. None when the process is gone or the file unreadable.
// The fields are read after the name's closing parenthesis: a name may hold spaces and parentheses.
inline std::optional<ProcStat> proc_stat(const std::filesystem::path& proc) {
  std::ifstream f(proc / "stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &st.state, &st.ppid, &st.pgrp) != 3) return std::nullopt;
  return st;
}

}  // namespace tarvo::test_support
