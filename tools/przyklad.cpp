// Writes the bundled sample manuscript (a DOCX made from the sample stories) into the given folder
// and prints its path; `make run` typesets it.
#include <filesystem>
#include <iostream>

#include "core/projekt/przyklad.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "użycie: tarvo-przyklad KATALOG\n";
    return 2;
  }
  try {
    std::cout << tarvo::core::utworz(argv[1]).string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Błąd: " << e.what() << "\n";
    return 1;
  }
}
