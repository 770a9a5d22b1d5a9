// Starts the fake backend (tools/fake-backend/cli.ts, compiled into the build's js/ folder) as a
// child process for a C++ test, reads the line it prints ({"url", "anonKey", "caFile", "sttUrl"}),
// and stops it by its process id. The child also ends when this process dies (its stdin closes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace parlune::test {

class FakeBackendProcess {
 public:
  // `node` and `cli` are paths; `args` are the CLI's flags (--tls, --ca-dir DIR, --stt, --tus-relative).
  FakeBackendProcess(const std::string& node, const std::string& cli, std::vector<std::string> args) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    ChildOptions options;
    options.fds = {{0, in[0]}, {1, out[1]}};
    std::vector<std::string> argv{node, cli, "--stdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = ChildProcess(argv, options);
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    // The first line, waiting for it with a ceiling only a hang reaches.
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (char c = 0; c != '\n';) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{out[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, int(left)) <= 0 || read(out[0], &c, 1) != 1) break;
      if (c != '\n') line += c;
    }
    close(out[0]);
    info_ = nlohmann::json::parse(line, nullptr, false);
    if (info_.is_discarded() || !info_.contains("url")) info_ = nlohmann::json();
  }

  FakeBackendProcess(const FakeBackendProcess&) = delete;
  FakeBackendProcess& operator=(const FakeBackendProcess&) = delete;

  ~FakeBackendProcess() { stop(); }

  bool running() const { return process_.started() && info_.is_object(); }
  std::string url() const { return info_.value("url", ""); }
  std::string anon_key() const { return info_.value("anonKey", ""); }
  std::string ca_file() const { return info_["caFile"].is_string() ? info_["caFile"].get<std::string>() : ""; }
  std::string stt_url() const { return info_["sttUrl"].is_string() ? info_["sttUrl"].get<std::string>() : ""; }

  // Its input closes, then SIGTERM, then SIGKILL when it has not ended within two seconds.
  void stop() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
    process_.stop();
  }

 private:
  ChildProcess process_;
  int stdin_fd_ = -1;
  nlohmann::json info_;
};

}  // namespace parlune::test
