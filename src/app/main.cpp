#include "app/command_bodies.h"
#include "config/assets.h"
#include "lib/run.h"

int main(int argc, char** argv) {
  auto parts = parlune::app::program_parts();
  parts.assets = &parlune::config::embedded_assets;
  parlune::lib::run(argc, argv, parts);
}
