// The end of the web view's helper processes (the page and network processes) at exit. They write the
// pages' storage (local storage, IndexedDB) on their own; a program that ended before them would leave
// writes still going on in its data folder, and the next start could read storage half written.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "framework/impl.h"

namespace parlune::fw {
namespace {

// The parent and the state of a process from /proc/PID/stat; false when it is gone.
bool read_stat(pid_t pid, pid_t& parent, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return false;
  state = text[close + 2];
  parent = static_cast<pid_t>(std::stol(text.substr(close + 4)));
  return true;
}

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    pid_t parent = 0;
    char state = 0;
    if (read_stat(pid, parent, state) && parent == getpid() && state != 'Z') children.push_back(pid);
  }
  return children;
}

// A child that has ended is a zombie until it is reaped: it writes nothing any more.
bool still_running(pid_t pid) {
  pid_t parent = 0;
  char state = 0;
  return read_stat(pid, parent, state) && state != 'Z';
}

// The web view's network process (its storage writer); the others are page processes.
bool is_network_process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string program;
  std::getline(in, program, '\0');
  return std::filesystem::path(program).filename() == "WebKitNetworkProcess";
}

// The socket inodes behind the descriptors of `pid` ("self" for this process), by descriptor.
std::map<int, uint32_t> socket_inodes(const std::string& pid) {
  std::map<int, uint32_t> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (unreadable || !target.starts_with("socket:[")) continue;
    try {
      inodes[std::stoi(entry.path().filename().string())] = static_cast<uint32_t>(std::stoul(target.substr(8)));
    } catch (const std::exception&) {
    }
  }
  return inodes;
}

// Every connected local socket's peer, by inode, as the kernel's socket diagnostics list them.
std::map<uint32_t, uint32_t> local_socket_peers() {
  std::map<uint32_t, uint32_t> peers;
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return peers;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  ask.request.udiag_show = UDIAG_SHOW_PEER;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    close(fd);
    return peers;
  }
  alignas(nlmsghdr) char buffer[32768];
  for (bool done = false; !done;) {
    int length = static_cast<int>(recv(fd, buffer, sizeof(buffer), 0));
    if (length <= 0) break;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
      int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
      for (auto* a = reinterpret_cast<rtattr*>(message + 1); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == UNIX_DIAG_PEER) peers[message->udiag_ino] = *static_cast<uint32_t*>(RTA_DATA(a));
      }
    }
  }
  close(fd);
  return peers;
}

// Shuts down this process's connections to `helpers`: each helper then sees its connection end, as
// when the program is gone, and ends the same way, while the program is still there to wait for it.
// A shutdown keeps the descriptors valid for the threads that still hold them.
void end_connections_to(const std::vector<pid_t>& helpers) {
  std::set<uint32_t> theirs;
  for (pid_t pid : helpers) {
    for (const auto& [fd, inode] : socket_inodes(std::to_string(pid))) theirs.insert(inode);
  }
  if (theirs.empty()) return;
  const auto peers = local_socket_peers();
  for (const auto& [fd, inode] : socket_inodes("self")) {
    auto peer = peers.find(inode);
    if (peer != peers.end() && theirs.contains(peer->second)) shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

void Application::Impl::end_web_processes(std::chrono::milliseconds bound) {
  const std::vector<pid_t> helpers = child_processes();
  for (auto& v : views) {
    if (v->window) gtk_widget_destroy(v->window);
    v->window = nullptr;
  }
  // The helpers write what they hold and end once their connection to the program ends. The main
  // loop does not run again: its tasks may name the windows just closed, and the web view would
  // start new helpers for pages that lost theirs.
  //
  // The page processes end first: a storage write a page made just before reaches the network
  // process over their own connection to it, and the network process reads that connection to its
  // end before it sees its own connection to the program end and writes the storage to disk.
  std::vector<pid_t> pages, others;
  for (pid_t pid : helpers) (is_network_process(pid) ? others : pages).push_back(pid);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto wait_for_end = [&](std::vector<pid_t> left) {
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::erase_if(left, [](pid_t pid) { return !still_running(pid); });
      if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return left;
  };
  end_connections_to(pages);
  std::vector<pid_t> left = wait_for_end(pages);
  end_connections_to(others);
  for (pid_t pid : wait_for_end(others)) left.push_back(pid);
  for (pid_t pid : helpers) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid && WIFSIGNALED(status)) {
      logf("web view helper {} ended by signal {}", pid, WTERMSIG(status));
    }
  }
  if (!left.empty()) logf("{} web view helper processes were still running at exit", left.size());
}

}  // namespace parlune::fw
