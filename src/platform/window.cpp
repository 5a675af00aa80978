#include "platform/window.hpp"

#include <iostream>
#include <stdexcept>

namespace tarvo::platform {

int run_window(const std::vector<std::string>&) {
  throw std::runtime_error("ta wersja programu nie ma okna");
}

bool has_console() { return true; }

void error_box(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << std::endl;
}

}  // namespace tarvo::platform
