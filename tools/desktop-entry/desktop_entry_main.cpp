// parlune-desktop-entry PACKAGED_ENTRY PROGRAM: prints the packaged desktop entry with its Exec line
// starting PROGRAM (scripts/install-desktop-entry writes it into the user's applications folder).
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/shell/desktop_entry.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: parlune-desktop-entry PACKAGED_ENTRY PROGRAM\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "parlune-desktop-entry: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto entry = parlune::shell::desktop_entry_for(text.str(), argv[2]);
  if (!entry) {
    std::cerr << "parlune-desktop-entry: " << entry.error() << "\n";
    return 1;
  }
  std::cout << *entry;
  return std::cout.good() ? 0 : 1;
}
