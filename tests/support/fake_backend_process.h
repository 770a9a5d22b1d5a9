// Starts the fake backend (tools/fake-backend/cli.ts, compiled into the build's js/ folder) as a
// child process for a C++ test, reads the line it prints ({"url", "anonKey", "caFile", "sttUrl"}),
// and stops it by its process id. The child also ends when this process dies (its stdin closes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parlune::test {

class FakeBackendProcess {
 public:
  // `node` and `cli` are paths; `args` are the CLI's flags (--tls, --ca-dir DIR, --stt, --tus-relative).
  FakeBackendProcess(const std::string& node, const std::string& cli, std::vector<std::string> args) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]); close(in[1]); close(out[0]); close(out[1]);
      std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(cli.c_str()), const_cast<char*>("--stdin")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(node.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
    // The first line, waiting at most 20 s for it.
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

  bool running() const { return pid_ > 0 && info_.is_object(); }
  std::string url() const { return info_.value("url", ""); }
  std::string anon_key() const { return info_.value("anonKey", ""); }
  std::string ca_file() const { return info_["caFile"].is_string() ? info_["caFile"].get<std::string>() : ""; }
  std::string stt_url() const { return info_["sttUrl"].is_string() ? info_["sttUrl"].get<std::string>() : ""; }

  // SIGTERM, then SIGKILL when it has not ended within two seconds.
  void stop() {
    if (pid_ <= 0) return;
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  nlohmann::json info_;
};

}  // namespace parlune::test
