// The global-shortcut plugin over the key-grab interface, on the stand-in grabs: the page's calls,
// the channel messages a press and a release become, and the errors the page sees.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

// The events the plugin sends to the windows, in order: "<window> <event> <payload>".
struct EventRecorder : EventSink {
  std::vector<std::string> sent;
  void emit_all(std::string_view event, const Json& payload) override {
    sent.push_back(fmt::format("* {} {}", event, payload.dump()));
  }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    sent.push_back(fmt::format("{} {} {}", window, event, payload.dump()));
  }
};

TEST(ShortcutPlugin, CommandsAndWithdrawnShortcutsReachTheMainWindowAsEvents) {
  PluginRig rig;
  EventRecorder events;
  rig.plugin.send_events_to(&events);
  ASSERT_TRUE(rig.call("register", {{"shortcuts", Json::array({"Control+Shift+Space"})}, {"handler", {{"__channel__", 4}}}}));

  // a later launch's push-to-talk: its press and release, once each, as the page's events
  rig.plugin.deliver({ShortcutAction::PushToTalk, platform::ShortcutState::Pressed, 10});
  rig.plugin.deliver({ShortcutAction::PushToTalk, platform::ShortcutState::Pressed, 11});
  EXPECT_TRUE(rig.plugin.command_road().push_to_talk_held());
  rig.plugin.deliver({ShortcutAction::PushToTalk, platform::ShortcutState::Released, 12});
  rig.plugin.deliver({ShortcutAction::HandsFree, platform::ShortcutState::Pressed, 13});
  EXPECT_EQ(events.sent, (std::vector<std::string>{
                             R"(main parlune://shortcut-action {"action":"push-to-talk","state":"Pressed"})",
                             R"(main parlune://shortcut-action {"action":"push-to-talk","state":"Released"})",
                             R"(main parlune://shortcut-action {"action":"hands-free","state":"Pressed"})",
                         }));
  EXPECT_TRUE(rig.messages.empty()) << "a command went to the registration's channel";

  // the desktop takes a held shortcut back: its release on the channel, then the event
  events.sent.clear();
  ASSERT_TRUE(rig.grabs->report("Control+Shift+Space", platform::ShortcutState::Pressed));
  ASSERT_TRUE(rig.grabs->report("Control+Shift+Space", platform::ShortcutState::Released));
  ASSERT_TRUE(rig.grabs->withdraw("Control+Shift+Space", "The desktop withdrew the shortcut Control+Shift+Space."));
  EXPECT_TRUE(events.sent.empty()) << "sent before the main loop ran";
  drain_main_queue();
  ASSERT_EQ(rig.messages.size(), 2u);
  EXPECT_EQ(events.sent, (std::vector<std::string>{
                             R"(main parlune://shortcut-withdrawn {"shortcut":"Control+Shift+Space","reason":"The desktop withdrew the shortcut Control+Shift+Space."})",
                         }));
  EXPECT_FALSE(*rig.call("is_registered", {{"shortcut", "Control+Shift+Space"}}));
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
