// The login manager and screen locker signals, sent by peers of our own on private buses (one stands
// for the system bus).
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/session/session_environment.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace parlune::overlay {
namespace {

// Runs two private dbus-daemon processes as the system and session buses and checks which changes
// an environment source reports for the signals sent there. The fixture starts both daemons and
// points the bus address variables at them before a test creates its source. FakeLogin answers
// method calls on its own thread, while plain connections play the screen locker, the tray host
// and strangers. Reports reach a Recorder, whose list is guarded by a mutex and polled by the
// test. This path ties the parts together: FakeLogin names it as the caller's session, and the
// lock signals that must count are sent from it.
const char* kSessionPath = "/org/freedesktop/login1/session/c1";

// A dbus-daemon of our own, stopped by its process id.
struct Bus {
  std::string address;
  parlune::test::ChildProcess daemon;
  explicit Bus(const std::string& socket) : address("unix:path=" + socket) {
    parlune::test::ChildOptions options;
    options.files = {{2, "/dev/null"}};
    daemon = parlune::test::ChildProcess(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, options);
    // The spawn returns before the daemon listens, so wait for its socket file; a client
    // connecting earlier would fail.
    parlune::test::wait_until([&] { return std::filesystem::exists(socket); });
  }
};

// Makes a new connection on each call, so every peer has its own unique bus name and a stranger
// can be told from a name's owner. Returns null on failure; the caller releases the reference.
GDBusConnection* open(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Succeeds only on reply code 1, which in D-Bus means the connection is now the primary owner. A
// failed call or no reply within two seconds gives false.
bool own(GDBusConnection* c, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  guint32 code = 0;
  g_variant_get(r, "(u)", &code);
  g_variant_unref(r);
  return code == 1;
}

// Broadcasts, as no destination is given, and consumes a floating `params`. The flush sends the
// signal out before returning, so a caller may drop its connection straight afterwards.
void emit(GDBusConnection* c, const char* path, const char* iface, const char* member, GVariant* params) {
  g_dbus_connection_emit_signal(c, nullptr, path, iface, member, params, nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

// The login manager: answers GetSessionByPID on a loop of its own.
struct FakeLogin {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Set on the thread; tests use it once the constructor has returned, to emit signals as the
  // owner of the login manager's name.
  GDBusConnection* c = nullptr;
  std::thread thread;
  explicit FakeLogin(const std::string& address) {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread = std::thread([&, address] {
      // Must come before the object is registered: GDBus delivers method calls to the context that
      // is the thread's default at registration, and this is the one the loop below runs.
      g_main_context_push_thread_default(context);
      c = open(address);
      static const char* xml =
          "<node><interface name='org.freedesktop.login1.Manager'><method name='GetSessionByPID'>"
          "<arg type='u' direction='in'/><arg type='o' direction='out'/></method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      // The handler ignores the process id it is asked about and answers kSessionPath, so
      // whichever process runs the test belongs to that session.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* call, gpointer) {
            g_dbus_method_invocation_return_value(call, g_variant_new("(o)", kSessionPath));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(c, "/org/freedesktop/login1", info->interfaces[0], &vtable, nullptr, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(info);
      // The name is requested after the object is registered, so a peer that sees the name can
      // already call the method.
      own(c, "org.freedesktop.login1");
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_all();
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  // The connection, loop and context are released only after the join, because the thread uses
  // them until its loop has ended.
  ~FakeLogin() {
    g_main_loop_quit(loop);
    thread.join();
    g_object_unref(c);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

struct Recorder {
  std::mutex mutex;
  std::vector<EnvironmentChange> seen;
  // The returned callback keeps a pointer to this Recorder, which therefore has to outlive the
  // source's reports. The tests declare it before the source, so it is destroyed after it.
  EnvironmentListener listener() {
    return [this](EnvironmentChange c) {
      std::lock_guard lock(mutex);
      seen.push_back(c);
    };
  }
  // What was seen once `n` changes came (at the ceiling at the latest; zero: what was seen so far).
  std::vector<EnvironmentChange> wait_for(size_t n, std::chrono::milliseconds ceiling = parlune::test::kHangCeiling) {
    // The lock is taken anew for each poll, leaving the listener free to add changes in between.
    // On a timeout the copy returned below is shorter than `n`, and callers check its contents or
    // size.
    parlune::test::wait_until([&] {
      std::lock_guard lock(mutex);
      return seen.size() >= n;
    }, ceiling);
    std::lock_guard lock(mutex);
    return seen;
  }
};

class SessionEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing sockets.
    dir = std::filesystem::temp_directory_path() / ("parlune-session-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    system_bus = std::make_unique<Bus>((dir / "system").string());
    session_bus = std::make_unique<Bus>((dir / "session").string());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus->address.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session_bus->address.c_str(), 1);
  }
  void TearDown() override {
    // The daemons are stopped before the directory that holds their sockets is removed.
    system_bus.reset();
    session_bus.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<Bus> system_bus, session_bus;
};

TEST_F(SessionEnvironment, LoginManagerSleepAndLock) {
  FakeLogin login(system_bus->address);
  EXPECT_TRUE(session::login_manager_present());
  Recorder rec;
  auto source = session::make_session_environment_source();
  ASSERT_TRUE(source->start(rec.listener()));

  // Only the end of sleep is reported: TRUE gives nothing and FALSE gives Resumed. The Lock from
  // another session's path must be ignored as well, so six signals in this test leave three
  // changes.
  emit(login.c, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", TRUE));
  emit(login.c, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
  emit(login.c, "/org/freedesktop/login1/session/other", "org.freedesktop.login1.Session", "Lock", nullptr);
  emit(login.c, kSessionPath, "org.freedesktop.login1.Session", "Lock", nullptr);
  emit(login.c, kSessionPath, "org.freedesktop.login1.Session", "Unlock", nullptr);
  // Another peer without the login manager's name cannot fake a resume.
  GDBusConnection* stranger = open(system_bus->address);
  emit(stranger, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
  g_object_unref(stranger);

  auto seen = rec.wait_for(3);
  // wait_for(3) returns as soon as three changes are in. The pause gives an unwanted fourth time
  // to arrive, and the zero ceiling then reads the list without further waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  seen = rec.wait_for(4, std::chrono::milliseconds(0));
  EXPECT_EQ(seen, (std::vector<EnvironmentChange>{EnvironmentChange::Resumed, EnvironmentChange::SessionLocked,
                                                  EnvironmentChange::SessionUnlocked}));
  source->stop();
}

TEST_F(SessionEnvironment, ScreenLockerAndTrayHostOnTheSessionBus) {
  EXPECT_FALSE(session::login_manager_present()) << "no login manager on this system bus";
  Recorder rec;
  auto source = session::make_session_environment_source();
  ASSERT_TRUE(source->start(rec.listener()));

  GDBusConnection* locker = open(session_bus->address);
  // The name is taken after start, so the source has to accept an owner that appears later.
  ASSERT_TRUE(own(locker, "org.freedesktop.ScreenSaver"));
  GDBusConnection* stranger = open(session_bus->address);
  // Sent by a peer that does not own the name. If accepted, it would add a second SessionLocked
  // and break the comparison below.
  emit(stranger, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", TRUE));
  emit(locker, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", TRUE));
  emit(locker, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", FALSE));
  auto seen = rec.wait_for(2);
  EXPECT_EQ(seen, (std::vector<EnvironmentChange>{EnvironmentChange::SessionLocked, EnvironmentChange::SessionUnlocked}));

  GDBusConnection* host = open(session_bus->address);
  // No signal is emitted here: the name gaining an owner is itself what must be reported as
  // PanelRestarted.
  ASSERT_TRUE(own(host, "org.kde.StatusNotifierWatcher"));
  seen = rec.wait_for(3);
  // Stops the test on a wrong count, as back() on an empty list would be undefined.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back(), EnvironmentChange::PanelRestarted);

  source->stop();
  // The same signal gave SessionLocked before stop, so an unchanged count of three shows that
  // reporting has ended.
  emit(locker, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", TRUE));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rec.wait_for(4, std::chrono::milliseconds(0)).size(), 3u) << "nothing after stop";
  g_object_unref(host);
  g_object_unref(stranger);
  g_object_unref(locker);
}

TEST_F(SessionEnvironment, NoBusAtAll) {
  // The fixture's daemons still run, but both variables now name a socket nobody listens on, so
  // start must return false. Calling stop after that failed start has to work too.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  EXPECT_FALSE(session::login_manager_present());
  Recorder rec;
  auto source = session::make_session_environment_source();
  EXPECT_FALSE(source->start(rec.listener()));
  source->stop();
}

}  // namespace
}  // namespace parlune::overlay
