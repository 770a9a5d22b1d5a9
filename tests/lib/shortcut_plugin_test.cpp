// The global-shortcut plugin over the key-grab interface, on the stand-in grabs: the page's calls,
// the channel messages a press and a release become, and the errors the page sees.
#include <gtest/gtest.h>

#include <future>

#include "common/runtime.h"
#include "framework/application.h"
#include "lib/shortcut_plugin.h"
#include "platform/fake/fake_key_grabs.h"

namespace parlune::lib {
namespace {

struct PluginRig {
  fake::FakeKeyGrabs* grabs = nullptr;
  int starts = 0;
  GlobalShortcutPlugin plugin{[this]() -> Result<std::unique_ptr<platform::KeyGrabs>> {
    ++starts;
    auto made = std::make_unique<fake::FakeKeyGrabs>();
    grabs = made.get();
    return std::unique_ptr<platform::KeyGrabs>(std::move(made));
  }};
  fw::Application app{0, nullptr};
  std::vector<std::pair<uint64_t, Json>> messages;

  // Calls the plugin like the bridge does and waits for the answer.
  CommandResult call(const std::string& command, Json args) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    fw::PluginCall call;
    call.window = "main";
    call.command = command;
    call.args = std::move(args);
    call.respond = fw::Responder([answer](CommandResult r) { answer->set_value(std::move(r)); });
    call.send = [this](const std::string&, uint64_t channel, const Json& message) { messages.emplace_back(channel, message); };
    EXPECT_TRUE(plugin.handle(app, call)) << command;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
    return future.get();
  }
};

TEST(ShortcutPlugin, RegistersOnTheGrabsAndSendsPressAndReleaseToThePage) {
  PluginRig rig;
  ASSERT_TRUE(rig.call("register", {{"shortcuts", Json::array({"Control+Shift+Space", "Alt+V"})}, {"handler", {{"__channel__", 7}}}}));
  ASSERT_NE(rig.grabs, nullptr);
  EXPECT_TRUE(*rig.call("is_registered", {{"shortcut", "Alt+V"}}));
  EXPECT_FALSE(*rig.call("is_registered", {{"shortcut", "Alt+W"}}));

  ASSERT_TRUE(rig.grabs->report("Control+Shift+Space", platform::ShortcutState::Pressed));
  ASSERT_TRUE(rig.grabs->report("Control+Shift+Space", platform::ShortcutState::Released));
  EXPECT_TRUE(rig.messages.empty()) << "messages reach the page on the main loop";
  drain_main_queue();
  ASSERT_EQ(rig.messages.size(), 2u);
  EXPECT_EQ(rig.messages[0].first, 7u);
  EXPECT_EQ(rig.messages[0].second["shortcut"], "Control+Shift+Space");
  EXPECT_EQ(rig.messages[0].second["state"], "Pressed");
  EXPECT_EQ(rig.messages[1].second["state"], "Released");
  EXPECT_EQ(rig.messages[0].second["id"], rig.messages[1].second["id"]);

  // The same grabs serve every later call.
  ASSERT_TRUE(rig.call("unregister", {{"shortcuts", Json::array({"Alt+V", "Alt+W"})}}));
  EXPECT_FALSE(*rig.call("is_registered", {{"shortcut", "Alt+V"}}));
  ASSERT_TRUE(rig.call("unregister_all", Json::object()));
  EXPECT_FALSE(rig.grabs->report("Control+Shift+Space", platform::ShortcutState::Pressed));
  EXPECT_EQ(rig.starts, 1);
}

TEST(ShortcutPlugin, AnswersTheGrabsErrorsAndBadArguments) {
  PluginRig rig;
  ASSERT_TRUE(rig.call("register", {{"shortcuts", Json::array({"Alt+V"})}, {"handler", {{"__channel__", 1}}}}));
  EXPECT_EQ(rig.call("register", {{"shortcuts", Json::array({"Alt+W", "Alt+V"})}, {"handler", {{"__channel__", 2}}}}).error(),
            "The shortcut Alt+V is already registered.");
  EXPECT_FALSE(*rig.call("is_registered", {{"shortcut", "Alt+W"}})) << "all or nothing";
  EXPECT_FALSE(rig.call("register", {{"shortcuts", Json::array({"Alt+X"})}}).has_value()) << "no channel";
  EXPECT_FALSE(rig.call("register", {{"shortcuts", "Alt+X"}, {"handler", {{"__channel__", 3}}}}).has_value());
  EXPECT_FALSE(rig.call("is_registered", Json::object()).has_value());

  fw::PluginCall other;
  other.command = "grab_everything";
  EXPECT_FALSE(rig.plugin.handle(rig.app, other)) << "the framework answers commands the plugin lacks";
}

TEST(ShortcutPlugin, GrabsThatCannotStartAnswerTheirError) {
  GlobalShortcutPlugin plugin{[]() -> Result<std::unique_ptr<platform::KeyGrabs>> {
    return fail("Could not connect to the X display of this session.");
  }};
  fw::Application app{0, nullptr};
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  fw::PluginCall call;
  call.command = "is_registered";
  call.args = {{"shortcut", "Alt+V"}};
  call.respond = fw::Responder([answer](CommandResult r) { answer->set_value(std::move(r)); });
  ASSERT_TRUE(plugin.handle(app, call));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get().error(), "Could not connect to the X display of this session.");
}

}  // namespace
}  // namespace parlune::lib
