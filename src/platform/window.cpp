#include "platform/window.hpp"

#include <iostream>

#include "gui/app.hpp"

namespace tarvo::platform {

int run_window(const std::vector<std::string>& args) { return gui::uruchom(args); }

bool has_console() { return true; }

void error_box(const std::string& title, const std::string& text) {
  // Through the window module when there is a display; standard error otherwise.
  if (!gui::okienko_bledu(title, text)) std::cerr << title << ": " << text << std::endl;
}

}  // namespace tarvo::platform
