// The workload of bench/updater: the check and the download with both signatures checked, or the
// check of a file already on disk, as the updater plugin runs them.
//   update_bench_driver download <manifest url> <public key setting> <CA file> <updates folder>
//   update_bench_driver verify <manifest url> <public key setting> <CA file> <bundle>
#include <cstdio>
#include <string>

#include "updater/updater.h"

using namespace parlune::updater;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: update_bench_driver download|verify <manifest url> <key> <CA file> <folder|bundle>\n");
    return 2;
  }
  const std::string mode = argv[1];
  UpdaterSettings settings;
  settings.endpoint = argv[2];
  settings.public_key = argv[3];
  settings.ca_file = argv[4];
  settings.running_version = "0.0.1";
  auto offered = check_for_update(settings, std::chrono::seconds(60));
  if (!offered || !*offered) {
    std::fprintf(stderr, "%s\n", offered ? "no update offered" : offered.error().c_str());
    return 1;
  }
  const Manifest& manifest = **offered;
  if (mode == "download") {
    settings.updates_folder = argv[5];
    auto file = download_update(settings, manifest, std::chrono::seconds(60), {});
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      return 1;
    }
    return 0;
  }
  auto hash = hash_file(argv[5]);
  if (!hash) {
    std::fprintf(stderr, "%s\n", hash.error().c_str());
    return 1;
  }
  auto key = parse_public_key(settings.public_key);
  auto signature = parse_signature(manifest.signature);
  if (!key || !signature) return 1;
  auto ok = verify_update(*key, *signature, *hash, manifest.version, manifest.file_name);
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 1;
  }
  return 0;
}
