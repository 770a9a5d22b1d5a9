// Placeholder entry until the desktop shell is built: prints the program's identity.
#include <cstdio>

#include "common/build_settings.h"

int main() {
  std::printf("%s %s (%s)\n", parlune::build::kProductName, parlune::build::kVersion, parlune::build::kIdentifier);
  return 0;
}
