#pragma once
// Key pairs and signatures made with the minisign program for the run (never kept in the tree).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/base64.h"
#include "support/child_process.h"

namespace parlune::updater_test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct KeyPair {
  std::filesystem::path secret, pub;
  // The build setting's form: base64 of the two-line public-key file.
  std::string setting() const { return base64::encode(read_text(pub)); }
  // The key line (second line of the file).
  std::string key_line() const {
    std::string text = read_text(pub);
    auto nl = text.find('\n');
    std::string line = text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
};

inline KeyPair make_key_pair(const std::filesystem::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".key"), dir / (name + ".pub")};
  test::run_program({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.secret.string()});
  return k;
}

// The .minisig text of `file` signed by `key` with `trusted` as trusted comment.
inline std::string sign(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted,
                        bool legacy = false) {
  const std::filesystem::path out = file.string() + ".minisig";
  std::filesystem::remove(out);
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x", out.string(),
                                "-t", trusted};
  if (legacy) argv.push_back("-l");
  test::run_program(argv);
  return read_text(out);
}

}  // namespace parlune::updater_test
