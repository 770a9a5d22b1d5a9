#pragma once
// A session bus of the test process's own: a dbus-daemon started for the whole test program (a
// GoogleTest environment) and stopped by its process id; DBUS_SESSION_BUS_ADDRESS names it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace parlune::test {

class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("parlune-private-bus");
    auto socket = folder_->path() / "bus";
    std::string address = "unix:path=" + socket.string();
    ChildOptions options;
    options.files = {{2, "/dev/null"}};
    daemon_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, options);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(socket); }));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override { daemon_ = ChildProcess(); }

 private:
  std::unique_ptr<TempFolder> folder_;
  ChildProcess daemon_;
};

}  // namespace parlune::test
