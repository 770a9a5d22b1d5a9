// The portal backends against the stand-in portal (tools/portal-stand-in) on a private session bus
// of the test's own: what they ask the desktop, in which order and with which options, how they
// take its answers (a refusal, a declined consent), and the shortcut presses and releases it fires.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/desktop.h"
#include "platform/portal/portal_shortcuts.h"
#include "platform/portal/remote_desktop_keyboard.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace parlune::platform {
namespace {

using parlune::test::ChildOptions;
using parlune::test::ChildProcess;
using parlune::test::TempFolder;
using parlune::test::wait_until;

// The session bus of this test process: a dbus-daemon of our own.
[[maybe_unused]] auto* const bus_environment = ::testing::AddGlobalTestEnvironment(new parlune::test::PrivateBus);

// The stand-in portal, started with `flags`, owning the portal's name until it is stopped.
struct StandIn {
  TempFolder folder{"parlune-portal-stand-in"};
  ChildProcess process;
  explicit StandIn(std::vector<std::string> flags = {}) {
    std::vector<std::string> argv = {PORTAL_STAND_IN, "--record", record().string(), "--ready", (folder.path() / "ready").string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    ChildOptions options;
    options.files = {{1, "/dev/null"}, {2, (folder.path() / "stderr").string()}};
    process = ChildProcess(argv, options);
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(folder.path() / "ready"); }));
  }
  ~StandIn() {
    process = ChildProcess();
    // the portal's name is free again before the next test asks for it
    wait_until([] { return !name_owned(); });
  }
  std::filesystem::path record() const { return folder.path() / "calls.jsonl"; }

  // Every call the stand-in was asked, in order.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> calls(const std::string& method) const {
    std::vector<Json> out;
    for (auto& call : calls())
      if (call["method"] == method) out.push_back(call);
    return out;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (auto& call : calls()) out.push_back(call["method"].get<std::string>());
    return out;
  }

  // Fires Activated ("Activate") or Deactivated ("Deactivate") for the shortcut; how many sessions got it.
  std::uint32_t fire(const char* control, const std::string& shortcut) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/parlune/test/PortalStandIn",
                                                  "org.parlune.test.PortalStandIn", control,
                                                  g_variant_new("(s)", shortcut.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    std::uint32_t fired = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &fired);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return fired;
  }

  static bool name_owned() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
  }
};

// The events a registration delivered, as "Pressed <shortcut>" / "Released <shortcut>".
struct Events {
  std::mutex mutex;
  std::vector<std::string> seen;
  ShortcutCallback callback() {
    return [this](const ShortcutEvent& event) {
      std::lock_guard lock(mutex);
      seen.push_back(std::string(state_name(event.state)) + " " + event.shortcut);
    };
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

const std::string kPushToTalk = "CommandOrControl+Shift+Space";

TEST(PortalShortcuts, BindsEachRegistrationInASessionAndDeliversPressAndRelease) {
  StandIn portal;
  auto shortcuts = open_portal_shortcuts();
  ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error();
  Events events;
  ASSERT_TRUE((*shortcuts)->register_shortcuts({kPushToTalk}, events.callback()).has_value());
  EXPECT_EQ((*shortcuts)->is_registered(kPushToTalk).value_or(false), true);
  EXPECT_EQ((*shortcuts)->held(kPushToTalk), false);
  EXPECT_EQ((*shortcuts)->held("CommandOrControl+Alt+V"), std::nullopt) << "an unregistered shortcut answered as held or not";

  // the session is asked for first, then the shortcut bound in it with the trigger it asks for
  EXPECT_EQ(portal.methods(), (std::vector<std::string>{"CreateSession", "BindShortcuts"}));
  auto create = portal.calls("CreateSession").at(0);
  auto bind = portal.calls("BindShortcuts").at(0);
  EXPECT_FALSE(create["args"][0]["handle_token"].get<std::string>().empty());
  EXPECT_FALSE(create["args"][0]["session_handle_token"].get<std::string>().empty());
  ASSERT_EQ(bind["args"][1].size(), 1u);
  EXPECT_EQ(bind["args"][1][0][0], kPushToTalk);
  EXPECT_EQ(bind["args"][1][0][1]["preferred_trigger"], "CTRL+SHIFT+space");

  // a second registration is a session of its own
  Events paste;
  ASSERT_TRUE((*shortcuts)->register_shortcuts({"CommandOrControl+Alt+V"}, paste.callback()).has_value());
  EXPECT_EQ(portal.calls("CreateSession").size(), 2u);
  EXPECT_FALSE((*shortcuts)->register_shortcuts({kPushToTalk}, events.callback()).has_value())
      << "the same shortcut registered twice";

  // Activated is the press, once per hold; Deactivated the release; the wait for the release ends with it
  EXPECT_EQ(portal.fire("Activate", kPushToTalk), 1u);
  ASSERT_TRUE(wait_until([&] { return events.now().size() == 1; }));
  EXPECT_EQ((*shortcuts)->held(kPushToTalk), true);
  EXPECT_EQ(portal.fire("Activate", kPushToTalk), 1u);
  bool released = false;
  std::thread waiter([&] {
    (*shortcuts)->wait_released(kPushToTalk);
    released = true;
  });
  EXPECT_EQ(portal.fire("Deactivate", kPushToTalk), 1u);
  waiter.join();
  EXPECT_TRUE(released);
  ASSERT_TRUE(wait_until([&] { return events.now().size() == 2; }));
  EXPECT_EQ(events.now(), (std::vector<std::string>{"Pressed " + kPushToTalk, "Released " + kPushToTalk}))
      << "a repeated activation delivered a second press";
  EXPECT_TRUE(paste.now().empty()) << "another registration's handler got the events";
  EXPECT_EQ((*shortcuts)->held(kPushToTalk), false);

  // unregistering closes the session: the desktop fires nothing more for it
  ASSERT_TRUE((*shortcuts)->unregister({kPushToTalk}).has_value());
  EXPECT_EQ(portal.calls("Close").size(), 1u);
  EXPECT_EQ((*shortcuts)->is_registered(kPushToTalk).value_or(true), false);
  EXPECT_EQ(portal.fire("Activate", kPushToTalk), 0u);
  ASSERT_TRUE((*shortcuts)->unregister_all().has_value());
  EXPECT_EQ(portal.calls("Close").size(), 2u);
}

// The withdrawals a registration was told of, as "<shortcut>: <reason>".
struct Withdrawals {
  std::mutex mutex;
  std::vector<std::string> seen;
  WithdrawnCallback callback() {
    return [this](const std::string& accelerator, const std::string& reason) {
      std::lock_guard lock(mutex);
      seen.push_back(accelerator + ": " + reason);
    };
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST(PortalShortcuts, AShortcutTheDesktopTakesBackMidHoldIsReleasedAndReportedAndCanBeBoundAgain) {
  const std::string paste = "CommandOrControl+Alt+V";
  struct Case {
    const char* how;
    std::string reason;
    size_t closes;  // Session.Close calls the program made for it
  } cases[] = {
      {"CloseSession", "The desktop withdrew the shortcut " + kPushToTalk + ".", 0},
      {"RemoveShortcut", "The shortcut " + kPushToTalk + " was removed in the desktop's settings.", 1},
      {"stop", "The desktop's shortcut service stopped, and with it the shortcut " + kPushToTalk + ".", 0},
  };
  for (const auto& c : cases) {
    auto portal = std::make_unique<StandIn>();
    // the release wait outlives the shortcuts, whose end ends it, should the withdrawal not
    std::future<void> released;
    auto shortcuts = open_portal_shortcuts();
    ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error();
    Events events;
    Events paste_events;
    Withdrawals withdrawals;
    (*shortcuts)->on_withdrawn(withdrawals.callback());
    ASSERT_TRUE((*shortcuts)->register_shortcuts({kPushToTalk}, events.callback()).has_value());
    ASSERT_TRUE((*shortcuts)->register_shortcuts({paste}, paste_events.callback()).has_value());
    EXPECT_EQ(portal->fire("Activate", kPushToTalk), 1u);
    ASSERT_TRUE(wait_until([&] { return (*shortcuts)->held(kPushToTalk) == true; }));
    released = std::async(std::launch::async, [&] { (*shortcuts)->wait_released(kPushToTalk); });

    if (std::string(c.how) == "stop") portal->process = ChildProcess();
    else EXPECT_EQ(portal->fire(c.how, kPushToTalk), 1u) << c.how;

    // the hold ends with it: the wait answers and the page gets the release, then the withdrawal
    EXPECT_EQ(released.wait_for(parlune::test::kHangCeiling), std::future_status::ready) << c.how;
    const std::string withdrawn = kPushToTalk + ": " + c.reason;
    ASSERT_TRUE(wait_until([&] {
      auto seen = withdrawals.now();
      return std::find(seen.begin(), seen.end(), withdrawn) != seen.end();
    })) << c.how;
    EXPECT_EQ(events.now(), (std::vector<std::string>{"Pressed " + kPushToTalk, "Released " + kPushToTalk})) << c.how;
    EXPECT_EQ((*shortcuts)->is_registered(kPushToTalk).value_or(true), false) << c.how;
    EXPECT_EQ((*shortcuts)->held(kPushToTalk), std::nullopt) << c.how;
    if (std::string(c.how) == "stop") {
      EXPECT_TRUE(wait_until([&] { return withdrawals.now().size() == 2; })) << "the other shortcut kept after the portal was gone";
      continue;
    }
    EXPECT_EQ(withdrawals.now().size(), 1u) << c.how << ": the other session's shortcut was withdrawn too";
    EXPECT_EQ((*shortcuts)->is_registered(paste).value_or(false), true) << c.how;
    EXPECT_TRUE(paste_events.now().empty()) << c.how;
    // a session the desktop emptied is closed; one it closed itself is not closed again
    EXPECT_TRUE(wait_until([&] { return portal->calls("Close").size() == c.closes; })) << c.how;

    // binding it again asks the desktop again, in a new session
    ASSERT_TRUE((*shortcuts)->register_shortcuts({kPushToTalk}, events.callback()).has_value()) << c.how;
    EXPECT_EQ(portal->calls("BindShortcuts").size(), 3u) << c.how;
    EXPECT_EQ(portal->fire("Activate", kPushToTalk), 1u) << c.how;
    ASSERT_TRUE(wait_until([&] { return events.now().size() == 3; })) << c.how;
  }
}

TEST(PortalShortcuts, ARefusedBindingIsTheRegistrationsErrorAndLeavesNothingBound) {
  StandIn portal({"--refuse-shortcuts"});
  auto shortcuts = open_portal_shortcuts();
  ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error();
  Events events;
  auto done = (*shortcuts)->register_shortcuts({kPushToTalk}, events.callback());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "The desktop declined the shortcut CommandOrControl+Shift+Space.");
  EXPECT_EQ((*shortcuts)->is_registered(kPushToTalk).value_or(true), false);
  EXPECT_EQ(portal.methods(), (std::vector<std::string>{"CreateSession", "BindShortcuts", "Close"}))
      << "the refused session was left open";
  // an accelerator that is none is refused before the desktop is asked
  EXPECT_FALSE((*shortcuts)->register_shortcuts({"Ctrl+Shift"}, events.callback()).has_value());
  EXPECT_EQ(portal.calls("CreateSession").size(), 1u);
}

TEST(PortalBackends, ADesktopWithoutTheInterfacesOffersNeither) {
  StandIn portal({"--interfaces", ""});
  EXPECT_FALSE(open_portal_shortcuts().has_value());
  TempFolder home("parlune-portal-home");
  auto keyboard = open_remote_desktop_keyboard(home.path() / "token");
  ASSERT_TRUE(keyboard);
  EXPECT_FALSE(keyboard->available());
  EXPECT_FALSE(keyboard->create().has_value());
  EXPECT_TRUE(portal.calls("CreateSession").empty()) << "a session asked of a desktop that offers none";
}

// The keysyms and states of the keys sent, in order.
std::vector<std::pair<int, int>> keys_sent(const StandIn& portal) {
  std::vector<std::pair<int, int>> out;
  for (auto& call : portal.calls("NotifyKeyboardKeysym")) out.emplace_back(call["args"][2].get<int>(), call["args"][3].get<int>());
  return out;
}

TEST(RemoteDesktopKeyboard, AsksForOneKeyboardSessionOnceAndKeepsTheRestoreToken) {
  StandIn portal;
  TempFolder home("parlune-portal-home");
  const auto token_file = home.path() / "data" / "remote-desktop-token";
  auto keyboard = open_remote_desktop_keyboard(token_file);
  ASSERT_TRUE(keyboard && keyboard->available());
  EXPECT_TRUE(portal.calls().empty() || portal.calls("CreateSession").empty()) << "a session asked before the first key";

  auto simulator = keyboard->create();
  ASSERT_TRUE(simulator.has_value()) << simulator.error();
  EXPECT_EQ(portal.methods(), (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
  auto select = portal.calls("SelectDevices").at(0)["args"][1];
  EXPECT_EQ(select["types"], 1) << "not the keyboard device alone";
  EXPECT_EQ(select["persist_mode"], 2) << "the permission not asked to persist";
  EXPECT_FALSE(select.contains("restore_token")) << "a token sent that was never handed out";
  std::string kept;
  std::getline(std::ifstream(token_file), kept);
  EXPECT_TRUE(kept.starts_with("stand-in-token-")) << "the restore token the desktop handed out is not kept";
  EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // the paste chord and typed text as keysyms, each key pressed and released
  ASSERT_TRUE((*simulator)->press(vk::kControl).has_value());
  ASSERT_TRUE((*simulator)->click(vk::kV).has_value());
  ASSERT_TRUE((*simulator)->release(vk::kControl).has_value());
  ASSERT_TRUE((*simulator)->type("Gü\t").has_value());
  EXPECT_EQ(keys_sent(portal), (std::vector<std::pair<int, int>>{{0xFFE3, 1}, {'v', 1}, {'v', 0}, {0xFFE3, 0},
                                                                 {'G', 1}, {'G', 0}, {0xFC, 1}, {0xFC, 0},
                                                                 {0xFF09, 1}, {0xFF09, 0}}));
  // the session is kept: the next insertion asks nothing
  ASSERT_TRUE(keyboard->create().has_value());
  EXPECT_EQ(portal.calls("Start").size(), 1u);

  // a later start of the program hands the kept token back, and keeps the new one
  auto later = open_remote_desktop_keyboard(token_file);
  ASSERT_TRUE(later && later->create().has_value());
  EXPECT_EQ(portal.calls("SelectDevices").at(1)["args"][1]["restore_token"], kept);
  std::string renewed;
  std::getline(std::ifstream(token_file), renewed);
  EXPECT_NE(renewed, kept) << "a used token kept instead of the one handed out with it";
}

TEST(RemoteDesktopKeyboard, ADeclinedConsentFailsWithoutAskingAgain) {
  StandIn portal({"--decline-remote-desktop"});
  TempFolder home("parlune-portal-home");
  auto keyboard = open_remote_desktop_keyboard(home.path() / "token");
  ASSERT_TRUE(keyboard && keyboard->available());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto simulator = keyboard->create();
    ASSERT_FALSE(simulator.has_value());
    EXPECT_EQ(simulator.error(),
              "The desktop did not allow Parlune to type into the app you dictated into. Your complete text is saved in "
              "Parlune.");
  }
  EXPECT_EQ(portal.calls("Start").size(), 1u) << "the user asked again at the next insertion";
  EXPECT_EQ(portal.calls("Close").size(), 1u) << "the declined session was left open";
  EXPECT_FALSE(std::filesystem::exists(home.path() / "token"));
  EXPECT_TRUE(keys_sent(portal).empty());
}

}  // namespace
}  // namespace parlune::platform
