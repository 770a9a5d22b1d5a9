#include <cstdio>
#include <cstring>

#include "app/command_bodies.h"
#include "common/build_settings.h"
#include "config/assets.h"
#include "lib/run.h"

int main(int argc, char** argv) {
  // Answered before anything starts: the updater asks a newly installed version this to learn that
  // it starts at all.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Parlune %s\n", parlune::build::version());
    return 0;
  }
  auto parts = parlune::app::program_parts();
  parts.assets = &parlune::config::embedded_assets;
  parlune::lib::run(argc, argv, parts);
}
