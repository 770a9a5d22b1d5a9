#include "platform/portal/remote_desktop_keyboard.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "common/log.h"
#include "common/safe_file.h"
#include "platform/portal/portal_bus.h"
#include "platform/portal/portal_keys.h"

namespace parlune::platform {
namespace {

using portal::PortalBus;

constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Start may wait for the user's answer to the desktop's consent dialog.
constexpr auto kConsentLimit = std::chrono::minutes(5);

GVariant* options_with(const std::string& token, const std::function<void(GVariantBuilder&)>& more = {}) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more) more(options);
  return g_variant_builder_end(&options);
}

// The portal's session, shared by the simulators made from it.
struct Session {
  std::shared_ptr<PortalBus> bus;
  std::string handle;
  std::mutex mutex;
  bool lost = false;

  Result<void> key(std::uint32_t keysym, bool down) {
    std::lock_guard lock(mutex);
    if (lost) return fail("The desktop ended the remote-desktop session.");
    auto sent = bus->call(kRemoteDesktopInterface, "NotifyKeyboardKeysym",
                          g_variant_new("(o@a{sv}iu)", handle.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                        static_cast<gint32>(keysym), down ? 1u : 0u));
    if (!sent) {
      lost = true;
      return fail(fmt::format("The desktop did not take the key: {}", sent.error()));
    }
    return {};
  }
};

class PortalSimulator final : public KeyboardSimulator {
 public:
  explicit PortalSimulator(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<void> press(std::uint32_t virtual_key) override { return key(virtual_key, true); }
  Result<void> release(std::uint32_t virtual_key) override { return key(virtual_key, false); }
  Result<void> click(std::uint32_t virtual_key) override {
    if (auto down = press(virtual_key); !down) return down;
    return release(virtual_key);
  }
  Result<void> type(std::string_view text) override {
    auto keysyms = portal::keysyms_for_text(text);
    if (!keysyms) return fail(keysyms.error());
    for (std::uint32_t keysym : *keysyms) {
      if (auto down = session_->key(keysym, true); !down) return down;
      if (auto up = session_->key(keysym, false); !up) return up;
    }
    return {};
  }

 private:
  Result<void> key(std::uint32_t virtual_key, bool down) {
    auto keysym = portal::keysym_for_virtual_key(virtual_key);
    if (!keysym) return fail(fmt::format("The desktop's keyboard has no key for the code {:#x}.", virtual_key));
    return session_->key(*keysym, down);
  }
  std::shared_ptr<Session> session_;
};

class PortalKeyboard final : public RemoteDesktopKeyboard {
 public:
  PortalKeyboard(std::shared_ptr<PortalBus> bus, std::filesystem::path token_file)
      : bus_(std::move(bus)), token_file_(std::move(token_file)) {
    version_ = bus_->version(kRemoteDesktopInterface).value_or(0);
    auto types = bus_->uint32_property(kRemoteDesktopInterface, "AvailableDeviceTypes").value_or(0);
    available_ = version_ > 0 && (types & kKeyboardDevice) != 0;
  }

  bool available() const override { return available_; }

  Result<std::unique_ptr<KeyboardSimulator>> create() override {
    std::lock_guard lock(mutex_);
    if (!available_) return fail("The desktop offers no remote-desktop keyboard.");
    if (declined_) return fail(kDeclined);
    if (!session_ || session_->lost) {
      auto started = start();
      if (!started) return fail(started.error());
      session_ = std::move(*started);
    }
    return std::unique_ptr<KeyboardSimulator>(std::make_unique<PortalSimulator>(session_));
  }

 private:
  static constexpr const char* kDeclined =
      "The desktop did not allow Parlune to type into the app you dictated into. Your complete text is saved in Parlune.";

  std::string stored_token() const {
    std::ifstream in(token_file_);
    std::string token;
    std::getline(in, token);
    return token;
  }

  void keep_token(const std::string& token) const {
    if (token.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(token_file_.parent_path(), error);
    // Written with mode 0600: the token lets its holder in without asking.
    if (auto written = write_file_atomic(token_file_, token + "\n"); !written)
      logf("The remote-desktop restore token could not be kept: {}", written.error());
  }

  Result<std::shared_ptr<Session>> start() {
    auto created = bus_->request(kRemoteDesktopInterface, "CreateSession", [&](const std::string& token) {
      return g_variant_new("(@a{sv})", options_with(token, [&](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(bus_->token().c_str()));
      }));
    }, portal::kSessionLimit);
    if (!created) return fail(fmt::format("The desktop's remote-desktop portal did not open a session: {}", created.error()));
    std::string handle = created->string("session_handle");
    if (created->code != 0 || handle.empty()) return fail("The desktop's remote-desktop portal did not open a session.");
    auto fail_closed = [&](std::string text) -> Result<std::shared_ptr<Session>> {
      (void)bus_->call("org.freedesktop.portal.Session", "Close", nullptr, handle.c_str());
      return fail(std::move(text));
    };

    std::string restore = stored_token();
    auto selected = bus_->request(kRemoteDesktopInterface, "SelectDevices", [&](const std::string& token) {
      return g_variant_new("(o@a{sv})", handle.c_str(), options_with(token, [&](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
        if (version_ >= 2) {
          g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (!restore.empty()) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
        }
      }));
    }, portal::kSessionLimit);
    if (!selected) return fail_closed(fmt::format("The desktop's remote-desktop portal refused the keyboard: {}", selected.error()));
    if (selected->code != 0) return fail_closed("The desktop's remote-desktop portal refused the keyboard.");

    auto started = bus_->request(kRemoteDesktopInterface, "Start", [&](const std::string& token) {
      return g_variant_new("(os@a{sv})", handle.c_str(), "", options_with(token));
    }, kConsentLimit);
    if (!started) return fail_closed(fmt::format("The desktop's remote-desktop session did not start: {}", started.error()));
    if (started->code == 1) {
      declined_ = true;
      return fail_closed(kDeclined);
    }
    if (started->code != 0) return fail_closed("The desktop's remote-desktop session did not start.");
    if ((started->uint32("devices").value_or(0) & kKeyboardDevice) == 0) {
      declined_ = true;
      return fail_closed(kDeclined);
    }
    // A token is good for one start: the one handed out now replaces the one used.
    keep_token(started->string("restore_token"));
    logf("Remote-desktop session started for native Wayland windows{}",
         restore.empty() ? "" : " (with the kept restore token)");
    auto session = std::make_shared<Session>();
    session->bus = bus_;
    session->handle = handle;
    return session;
  }

  std::shared_ptr<PortalBus> bus_;
  std::filesystem::path token_file_;
  std::uint32_t version_ = 0;
  bool available_ = false;
  std::mutex mutex_;
  bool declined_ = false;
  std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<RemoteDesktopKeyboard> open_remote_desktop_keyboard(std::filesystem::path token_file) {
  auto bus = PortalBus::open();
  if (!bus) {
    logf("The desktop portals cannot be asked: {}", bus.error());
    return nullptr;
  }
  return std::make_unique<PortalKeyboard>(std::move(*bus), std::move(token_file));
}

}  // namespace parlune::platform
