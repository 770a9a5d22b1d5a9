/*
 * Checks how the state of the foreground window becomes the JSON answer of `get_meeting_context`.
 * A recognised title gives a provider and a confidence, a readable state without a meeting gives
 * null, and a lookup that fails or throws gives one fixed error text. The first two tests use
 * sources written here, while the last two put a fake window system behind
 * `DesktopForegroundSource`, so the reading of title and process is covered as well. The lookup is
 * handed to a `TaskRuntime` and must not run on the calling thread.
 */
#include "meeting_detection/meeting_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "common/runtime.h"
#include "meeting_detection/desktop_foreground.h"
#include "platform/fake/x11_fakes.h"

namespace {
using namespace parlune::meeting_detection;
using parlune::Json;

// Answers one scripted foreground state: a window, no window, an error, or a throw.
struct ScriptedSource : ForegroundWindowSource {
  // `NoWindow` is a successful lookup with nothing in it, `NoDisplay` a failed result and `Throws`
  // an exception. The first has to end as null and the other two as an error, so the three must
  // stay distinct.
  enum Kind { Window, NoWindow, NoDisplay, Throws } kind = Window;
  ForegroundWindow window;
  parlune::Result<std::optional<ForegroundWindow>> foreground_window() override {
    switch (kind) {
      case Window: return std::optional<ForegroundWindow>(window);
      case NoWindow: return std::optional<ForegroundWindow>{};
      case NoDisplay: return parlune::fail("cannot open display");
      case Throws: throw std::runtime_error("connection lost");
    }
    // Not reached for the four kinds above; it gives the function a return value on the path after
    // the switch.
    return std::optional<ForegroundWindow>{};
  }
};

constexpr uint32_t OTHER_PID = 4242;

TEST(MeetingContext, CommandAnswers) {
  const auto own = static_cast<uint32_t>(::getpid());
  // If this process happened to have that number, the windows meant to be foreign would count as
  // its own and the cases would fail for a misleading reason.
  ASSERT_NE(own, OTHER_PID);
  const Json zoom = Json::parse(R"({"provider":"Zoom","confidence":"possible"})");
  const Json teams = Json::parse(R"({"provider":"Microsoft Teams","confidence":"possible"})");
  struct Case {
    ScriptedSource::Kind kind;
    uint32_t pid;
    const char* title;
    std::optional<Json> answer;  // nothing: the error text
    // Names the mistake a failing row points to; it is printed with the failure.
    const char* catches;
  } cases[] = {
      {ScriptedSource::Window, OTHER_PID, "Zoom Meeting", zoom, "recognised meeting not answered"},
      {ScriptedSource::Window, OTHER_PID, "Call with Anna | Microsoft Teams", teams, "provider name"},
      {ScriptedSource::Window, OTHER_PID, "Parlune", Json(nullptr), "other window answered as a meeting"},
      {ScriptedSource::Window, own, "Zoom Meeting", Json(nullptr), "our own window counted"},
      {ScriptedSource::Window, 0, "Zoom Meeting", Json(nullptr), "window without a process counted"},
      {ScriptedSource::Window, OTHER_PID, "", Json(nullptr), "untitled window"},
      {ScriptedSource::NoWindow, 0, "", Json(nullptr), "no foreground window as an error"},
      {ScriptedSource::NoDisplay, 0, "", std::nullopt, "no display answered as null"},
      {ScriptedSource::Throws, 0, "", std::nullopt, "abnormal end of the detection escapes"},
  };
  parlune::TaskRuntime runtime(1);
  for (const auto& c : cases) {
    ScriptedSource source;
    source.kind = c.kind;
    // Filled in for each kind, but read by the source just for `Window`.
    source.window = {c.pid, c.title};
    auto answer = get_meeting_context(source, runtime);
    if (c.answer) {
      // The streamed text is evaluated when the check fails, so `error()` is not called on an
      // answer that holds a value.
      ASSERT_TRUE(answer.has_value()) << c.catches << ": " << answer.error();
      EXPECT_EQ(answer->dump(), c.answer->dump()) << c.catches;  // dump compares key order too
    } else {
      ASSERT_FALSE(answer.has_value()) << c.catches;
      // The failed lookup and the exception give the same text, so the source's own wording, such
      // as "cannot open display", does not reach the caller.
      EXPECT_EQ(answer.error(), "meeting_detection_unavailable") << c.catches;
    }
  }
}

TEST(MeetingContext, DetectionRunsOnTheBlockingPool) {
  // A source that records the thread it was asked on.
  struct ThreadSource : ForegroundWindowSource {
    std::thread::id asked_on;
    parlune::Result<std::optional<ForegroundWindow>> foreground_window() override {
      // Stored in the source on the thread that runs the lookup and read by the test after the
      // call has returned with the answer.
      asked_on = std::this_thread::get_id();
      return std::optional<ForegroundWindow>(ForegroundWindow{OTHER_PID, "Meet - abc-defg-hij"});
    }
  } source;
  parlune::TaskRuntime runtime(1);
  auto answer = get_meeting_context(source, runtime);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["provider"], "Google Meet");
  // An id that was never set would differ from this thread too. It is the provider check before
  // this line that shows the source was really asked.
  EXPECT_NE(source.asked_on, std::this_thread::get_id());
}

TEST(MeetingContext, ReadsTheDesktopsActiveWindow) {
  const auto own = static_cast<uint32_t>(::getpid());
  const Json zoom = Json::parse(R"({"provider":"Zoom","confidence":"possible"})");
  struct Case {
    std::optional<parlune::fake::FakeWindow> active;  // nothing: no active window
    Json answer;
    const char* catches;
  } cases[] = {
      {parlune::fake::FakeWindow{"Zoom Meeting", OTHER_PID}, zoom, "active window's title not read"},
      {parlune::fake::FakeWindow{"Zoom Meeting", own}, Json(nullptr), "own window counted"},
      {parlune::fake::FakeWindow{"Zoom Meeting", std::nullopt}, Json(nullptr), "window without a process counted"},
      {parlune::fake::FakeWindow{"Terminal", OTHER_PID}, Json(nullptr), "other window answered as a meeting"},
      {std::nullopt, Json(nullptr), "no active window as an error"},
  };
  parlune::TaskRuntime runtime(1);
  for (const auto& c : cases) {
    parlune::fake::FakeWindowSystem windows;
    if (c.active) {
      // The number is just a key; `active` has to name the same one for the window to be found.
      // Without a window, `active` keeps its default, which must read as no active window.
      windows.windows[7] = *c.active;
      windows.active = 7;
    }
    DesktopForegroundSource source(windows);
    auto answer = get_meeting_context(source, runtime);
    ASSERT_TRUE(answer.has_value()) << c.catches << ": " << answer.error();
    EXPECT_EQ(answer->dump(), c.answer.dump()) << c.catches;
  }
}

// Here something does have the focus, but its title is out of reach. Answering null would claim
// that there is no meeting, so this state must give the error, unlike a desktop with no active
// window.
TEST(MeetingContext, ANativeWaylandWindowInFrontCannotBeRead) {
  parlune::TaskRuntime runtime(1);
  parlune::fake::FakeWindowSystem windows;
  windows.active = parlune::platform::kFocusedWaylandSurface;
  DesktopForegroundSource source(windows);
  auto answer = get_meeting_context(source, runtime);
  ASSERT_FALSE(answer.has_value()) << "a title that cannot be read answered as no meeting: " << answer->dump();
  EXPECT_EQ(answer.error(), "meeting_detection_unavailable");
}

}  // namespace
