// The workload of bench/updater: the check and the download with both signatures checked, the
// check of a file already on disk, or the install step of a downloaded bundle, as the updater plugin
// runs them.
//   update_bench_driver download <manifest url> <public key setting> <CA file> <updates folder>
//   update_bench_driver verify <manifest url> <public key setting> <CA file> <bundle>
//   update_bench_driver install <manifest file> <endpoint> <public key setting> <bundle> <install root>
// The install step opens, checks and unpacks the bundle (which it then removes), switches `current`
// and prunes; it does not start the new launcher.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/updater.h"

using namespace parlune::updater;

namespace {

int install(char** argv) {
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto manifest = parse_manifest(text.str(), argv[3]);
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().c_str());
    return 1;
  }
  UpdaterSettings settings;
  settings.endpoint = argv[3];
  settings.public_key = argv[4];
  settings.running_version = "0.0.1";
  const std::filesystem::path bundle = argv[5];
  settings.updates_folder = bundle.parent_path();
  settings.install_root = argv[6];
  auto installed = install_update(settings, *manifest, bundle, nullptr);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "install") return install(argv);
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: update_bench_driver download|verify <manifest url> <key> <CA file> <folder|bundle>\n"
                 "       update_bench_driver install <manifest file> <endpoint> <key> <bundle> <install root>\n");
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
