// The program's entry: one program, three faces. The mode is chosen from the first argument alone,
// so that a double click or a manuscript dropped on the icon never prints command-line help.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/entry.hpp"
#include "cli/entry_detail.hpp"
#include "gui/app.hpp"
#include "util/files.hpp"

int main(int argc, char** argv) {
  tarvo::cli::prepare_streams();
  // Temporary folders of earlier runs that were killed before they could remove them.
  tarvo::util::TempDir::sweep_all();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tarvo::cli::Faces faces = tarvo::cli::default_faces();
  faces.window = [](const std::vector<std::string>& a) { return tarvo::gui::uruchom(a); };
  // Through the window module when there is a display; standard error otherwise.
  faces.error_box = [](const std::string& tekst) {
    if (!tarvo::gui::okienko_bledu("Tarvo", tekst)) tarvo::cli::_okienko_bledu(tekst);
  };
  return tarvo::cli::main_entry(args, faces);
}
