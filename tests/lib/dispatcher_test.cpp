#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/json_args.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/platform_answers.h"

namespace parlune::lib {
namespace {

// A valid value for each argument type.
Json sample(ArgType t) {
  switch (t) {
    case ArgType::String:
    case ArgType::OptString:
      return "x";
    case ArgType::Bool:
      return true;
    case ArgType::U64:
    case ArgType::OptU64:
      return 7;
    case ArgType::F64:
    case ArgType::OptF64:
      return 1.5;
    case ArgType::Strings:
      return Json::array({"a", "b"});
    case ArgType::TrayLabels:
      return Json{{"open", "Open"}, {"showOverlay", "Show"}, {"quit", "Quit"}, {"tooltip", "Parlune"}};
    default:
      return nullptr;
  }
}

Json valid_args(const CommandSpec& spec) {
  Json args = Json::object();
  for (const auto& a : spec.args) {
    if (!is_supplied(a.type)) args[std::string(a.key)] = sample(a.type);
  }
  return args;
}

bool optional(ArgType t) { return t == ArgType::OptString || t == ArgType::OptU64 || t == ArgType::OptF64; }

// Calls the dispatcher and waits for the answer (sync commands answer before invoke returns).
struct Outcome {
  bool handled = false;
  bool answered_inline = false;
  CommandResult result;
};
Outcome call(const Dispatcher& d, std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  Outcome o;
  fw::Responder respond([promise](CommandResult r) { promise->set_value(std::move(r)); });
  o.handled = d.invoke(name, args, CommandContext{}, respond);
  if (!o.handled) return o;
  o.answered_inline = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
  o.result = future.get();
  return o;
}

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Recorder {
  std::mutex mutex;
  std::map<std::string, std::pair<std::thread::id, std::string>> ran;
  std::map<std::string, Json> args;
};

BodyTable probes(const std::shared_ptr<Recorder>& rec) {
  BodyTable t;
  for (const auto& spec : command_table()) {
    std::string name(spec.name);
    t.set(spec.name, [rec, name](const CommandContext&, const ArgValues& a) -> CommandResult {
      std::lock_guard lock(rec->mutex);
      rec->ran[name] = {std::this_thread::get_id(), thread_name()};
      rec->args[name] = a.all();
      return Json(name);
    });
  }
  return t;
}

TEST(CommandTable, HasTheThirtySevenCommandsWithTheirKinds) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 37u);
  int sync = 0, async = 0, blocking = 0;
  std::set<std::string_view> names;
  for (const auto& c : table) {
    names.insert(c.name);
    sync += c.kind == CommandKind::Sync;
    async += c.kind == CommandKind::Async;
    blocking += c.kind == CommandKind::Blocking;
  }
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(sync, 17);
  EXPECT_EQ(async, 13);
  EXPECT_EQ(blocking, 7);
}

TEST(CommandTable, MatchesTheCatalogue) {
  std::ifstream in(PARLUNE_COMMAND_CATALOGUE);
  Json catalogue = Json::parse(in);
  const Json& commands = catalogue.at("commands");
  ASSERT_EQ(commands.size(), command_table().size());
  size_t i = 0;
  for (const auto& spec : command_table()) {
    const Json& c = commands.at(i++);
    EXPECT_EQ(c.at("name"), spec.name);
    EXPECT_EQ(c.at("kind"), kind_name(spec.kind)) << spec.name;
    Json args = Json::array();
    std::set<std::string> supplied;
    for (const auto& a : spec.args) {
      if (is_supplied(a.type)) {
        supplied.insert(std::string(a.key));
      } else {
        args.push_back(Json{{"key", a.key}, {"type", type_name(a.type)}});
      }
    }
    EXPECT_EQ(c.at("args"), args) << spec.name;
    EXPECT_EQ(c.at("supplied").get<std::set<std::string>>(), supplied) << spec.name;
  }
  EXPECT_EQ(catalogue.at("bridgeErrors").at("notYetAvailable"), kNotYetAvailable);
}

TEST(Dispatcher, RunsEachCommandOnItsKindOfThread) {
  auto rec = std::make_shared<Recorder>();
  Dispatcher d(probes(rec));
  for (const auto& spec : command_table()) {
    Outcome o = call(d, spec.name, valid_args(spec));
    ASSERT_TRUE(o.handled) << spec.name;
    ASSERT_TRUE(o.result) << spec.name << ": " << o.result.error();
    EXPECT_EQ(*o.result, Json(spec.name));
    std::lock_guard lock(rec->mutex);
    auto [id, name] = rec->ran.at(std::string(spec.name));
    switch (spec.kind) {
      case CommandKind::Sync:
        EXPECT_EQ(id, std::this_thread::get_id()) << spec.name;
        EXPECT_TRUE(o.answered_inline) << spec.name;
        break;
      case CommandKind::Async:
        EXPECT_EQ(name, "parlune-worker") << spec.name;
        break;
      case CommandKind::Blocking:
        EXPECT_EQ(name, "parlune-block") << spec.name;
        break;
    }
  }
}

TEST(Dispatcher, ABodyThatWaitsOnTheOutsideRunsOnTheBlockingPoolWhateverItsKind) {
  for (const char* name : {"list_audio_devices", "upload_meeting_audio"}) {  // one sync, one async
    SCOPED_TRACE(name);
    BodyTable t;
    t.set(name, [](const CommandContext&, const ArgValues&) -> CommandResult { return Json(thread_name()); },
          Runs::OnBlockingPool);
    Dispatcher d(std::move(t));
    Outcome o = call(d, name, valid_args(*find_command(name)));
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, Json("parlune-block"));
  }
  // Its arguments are still read first.
  BodyTable t;
  bool ran = false;
  t.set("upload_meeting_audio", [&](const CommandContext&, const ArgValues&) -> CommandResult { ran = true; return nullptr; },
        Runs::OnBlockingPool);
  Dispatcher d(std::move(t));
  Outcome missing = call(d, "upload_meeting_audio", Json::object());
  ASSERT_FALSE(missing.result);
  EXPECT_NE(missing.result.error().find("missing required key path"), std::string::npos);
  EXPECT_FALSE(ran);
}

// Many long calls at once (uploads, meeting starts, a key held down) never leave the short commands
// waiting: long bodies run on the blocking pool, which grows, and not on the fixed workers.
TEST(Dispatcher, LongCallsLeaveTheWorkersToTheShortCommands) {
  struct Hold {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void wait() {
      std::unique_lock lock(mutex);
      ++waiting;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
  };
  auto hold = std::make_shared<Hold>();
  BodyTable t;
  auto held = [hold](const CommandContext&, const ArgValues&) -> CommandResult {
    hold->wait();
    return nullptr;
  };
  t.set("upload_meeting_audio", held, Runs::OnBlockingPool);
  t.set("wait_for_shortcut_release", held);
  t.set("overlay_pong", [](const CommandContext&, const ArgValues&) -> CommandResult { return nullptr; });
  t.set("inject_text", [](const CommandContext&, const ArgValues&) -> CommandResult { return Json("inserted"); });
  Dispatcher d(std::move(t));
  constexpr int kLong = 12;  // more than the runtime ever has workers
  std::vector<std::shared_ptr<std::promise<CommandResult>>> pending;
  for (int i = 0; i < kLong; ++i) {
    for (const char* name : {"upload_meeting_audio", "wait_for_shortcut_release"}) {
      auto promise = std::make_shared<std::promise<CommandResult>>();
      pending.push_back(promise);
      d.invoke(name, valid_args(*find_command(name)), CommandContext{},
               fw::Responder([promise](CommandResult r) { promise->set_value(std::move(r)); }));
    }
  }
  {
    std::unique_lock lock(hold->mutex);
    ASSERT_TRUE(hold->cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold->waiting == 2 * kLong; }))
        << "every long call runs at once; " << hold->waiting << " started";
  }
  Outcome pong = call(d, "overlay_pong", Json{{"seq", 1}});
  EXPECT_TRUE(pong.result);
  Outcome inject = call(d, "inject_text", Json{{"text", "x"}});
  EXPECT_EQ(inject.result, Json("inserted"));
  {
    std::lock_guard lock(hold->mutex);
    hold->open = true;
  }
  hold->cv.notify_all();
  for (auto& p : pending) EXPECT_EQ(p->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Dispatcher, ArgumentErrorsInReadingOrderAndNoBodyRun) {
  auto rec = std::make_shared<Recorder>();
  Dispatcher d(probes(rec));
  // Values of the wrong type for each argument type, with the reader's expected-type word.
  std::map<ArgType, std::vector<Json>> wrong = {
      {ArgType::String, {5, true, Json::array()}},
      {ArgType::Bool, {"true", 1}},
      {ArgType::U64, {-1, 1.5, "7", true}},
      {ArgType::F64, {"1.5", false}},
      {ArgType::Strings, {"a", Json::array({1})}},
      {ArgType::TrayLabels, {"x", Json{{"open", "Open"}}}},
      {ArgType::OptString, {5}},
      {ArgType::OptU64, {-2, 0.5}},
      {ArgType::OptF64, {"x"}},
  };
  for (const auto& spec : command_table()) {
    const Json good = valid_args(spec);
    for (const auto& a : spec.args) {
      if (is_supplied(a.type)) continue;
      std::string key(a.key);
      ArgReader reader(spec.name, Json::object());
      if (!optional(a.type)) {
        // Missing: this key is named, even though later ones are missing too.
        Json args = good;
        bool after = false;
        for (const auto& b : spec.args) {
          if (b.key == a.key) after = true;
          if (after && !is_supplied(b.type)) args.erase(std::string(b.key));
        }
        Outcome o = call(d, spec.name, args);
        ASSERT_FALSE(o.result) << spec.name << " " << key;
        EXPECT_EQ(o.result.error(),
                  reader.error(key, "command " + std::string(spec.name) + " missing required key " + key));
        // Null counts as missing for a required argument.
        Json with_null = good;
        with_null[key] = nullptr;
        EXPECT_FALSE(call(d, spec.name, with_null).result) << spec.name << " " << key;
      }
      for (const auto& bad : wrong.at(a.type)) {
        Json args = good;
        args[key] = bad;
        Outcome o = call(d, spec.name, args);
        ASSERT_FALSE(o.result) << spec.name << " " << key << " " << bad.dump();
        EXPECT_EQ(o.result.error().rfind("invalid args `" + key + "` for command `" + std::string(spec.name) + "`: ", 0),
                  0u)
            << o.result.error();
      }
    }
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->ran.count(std::string(spec.name)), 0u) << spec.name << " ran despite an argument error";
  }
}

TEST(Dispatcher, AbsentAndNullOptionalsAreBothNotGiven) {
  auto rec = std::make_shared<Recorder>();
  Dispatcher d(probes(rec));
  Json base{{"id", "x"}, {"expectedDurationSeconds", 60}};
  ASSERT_TRUE(call(d, "compress_audio_import", base).result);
  Json absent = rec->args.at("compress_audio_import");
  Json with_null = base;
  with_null["partSeconds"] = nullptr;
  with_null["maxPartBytes"] = nullptr;
  ASSERT_TRUE(call(d, "compress_audio_import", with_null).result);
  EXPECT_EQ(rec->args.at("compress_audio_import"), absent);
  EXPECT_TRUE(absent.at("partSeconds").is_null());
  EXPECT_TRUE(absent.at("maxPartBytes").is_null());
  // Given values arrive typed; extra keys are ignored.
  Json given = base;
  given["partSeconds"] = 600;
  given["maxPartBytes"] = 45000000;
  given["unknown"] = "ignored";
  ASSERT_TRUE(call(d, "compress_audio_import", given).result);
  EXPECT_EQ(rec->args.at("compress_audio_import").dump(),
            R"({"id":"x","expectedDurationSeconds":60.0,"partSeconds":600.0,"maxPartBytes":45000000})");
}

TEST(Dispatcher, NamesMatchOnlyExactly) {
  auto rec = std::make_shared<Recorder>();
  Dispatcher d(probes(rec));
  for (const char* name : {"Copy_text", "COPY_TEXT", "copy_text ", " copy_text", "copy_tex", "copy_textx", "",
                           "copy-text", "plugin:copy_text", "get_runtime_capabilitie"}) {
    EXPECT_FALSE(call(d, name, Json::object()).handled) << name;
  }
  EXPECT_TRUE(rec->ran.empty());
}

TEST(Dispatcher, CommandsWithoutABodyAnswerNotYetAvailableAfterReadingArguments) {
  Dispatcher d{BodyTable{}};
  for (const auto& spec : command_table()) {
    Outcome o = call(d, spec.name, valid_args(spec));
    ASSERT_TRUE(o.handled);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), kNotYetAvailable) << spec.name;
  }
  Outcome o = call(d, "inject_text", Json::object());
  EXPECT_NE(o.result.error(), kNotYetAvailable);
}

TEST(Dispatcher, ABodyThatThrowsAnswersAnError) {
  BodyTable t;
  t.set("input_routes", [](const CommandContext&, const ArgValues&) -> CommandResult {
    throw std::runtime_error("boom");
  });
  Dispatcher d(std::move(t));
  Outcome o = call(d, "input_routes", Json::object());
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(), "boom");
}

TEST(PlatformAnswers, FixedAnswers) {
  BodyTable t;
  register_platform_bodies(t);
  register_shell_bodies(t);
  Dispatcher d(std::move(t));
  struct Case {
    const char* name;
    Json args;
    std::optional<std::string> json;   // the answer, byte for byte
    std::optional<std::string> error;  // or the error text
  } cases[] = {
      {"get_runtime_capabilities", Json::object(),
       R"({"platform":"linux","globalShortcut":true,"textInjection":true,"microphone":true,"systemAudio":true})",
       std::nullopt},
      {"get_runtime_capabilities", Json{{"extra", 1}},
       R"({"platform":"linux","globalShortcut":true,"textInjection":true,"microphone":true,"systemAudio":true})",
       std::nullopt},
      {"input_routes", Json::object(), R"({"defaultInput":null,"defaultIsContinuity":false,"continuity":[],"fallback":null})",
       std::nullopt},
      {"input_sample_rate", Json::object(), "null", std::nullopt},
      {"web_auth", Json{{"url", "https://example.com"}}, std::nullopt,
       "The in-app sign-in sheet is available on Mac only."},
      {"register_fn_shortcut", Json::object(), std::nullopt, "Fn is available on Mac only."},
      {"unregister_fn_shortcut", Json::object(), "null", std::nullopt},
      {"begin_mic_start", Json::object(), "false", std::nullopt},
      {"end_mic_start", Json::object(), "null", std::nullopt},
      {"mac_accessibility_status", Json{{"any", "thing"}}, "true", std::nullopt},
      {"request_mac_accessibility", Json::object(), "true", std::nullopt},
      {"open_mac_accessibility_settings", Json::object(), "null", std::nullopt},
  };
  for (const auto& c : cases) {
    Outcome o = call(d, c.name, c.args);
    if (c.json) {
      ASSERT_TRUE(o.result) << c.name << ": " << o.result.error();
      EXPECT_EQ(o.result->dump(), *c.json) << c.name;
    } else {
      ASSERT_FALSE(o.result) << c.name;
      EXPECT_EQ(o.result.error(), *c.error) << c.name;
    }
  }
  // web_auth without url: the bridge's argument error, not the fixed text.
  Outcome missing = call(d, "web_auth", Json::object());
  ASSERT_FALSE(missing.result);
  EXPECT_NE(missing.result.error().find("missing required key url"), std::string::npos);
}

TEST(PlatformAnswers, InputSampleRatePassesTheLabelAndTurnsFailuresIntoNull) {
  std::vector<std::optional<std::string>> seen;
  std::mutex m;
  BodyTable t;
  register_platform_bodies(t, [&](const std::optional<std::string>& label) -> std::optional<uint32_t> {
    std::lock_guard lock(m);
    seen.push_back(label);
    if (label == "Broken") throw std::runtime_error("device vanished");
    if (!label || label->empty() || *label == "FakeMic") return 48000;
    return std::nullopt;
  });
  Dispatcher d(std::move(t));
  EXPECT_EQ(*call(d, "input_sample_rate", Json::object()).result, Json(48000));
  EXPECT_EQ(*call(d, "input_sample_rate", Json{{"label", nullptr}}).result, Json(48000));
  EXPECT_EQ(*call(d, "input_sample_rate", Json{{"label", "FakeMic"}}).result, Json(48000));
  EXPECT_EQ(*call(d, "input_sample_rate", Json{{"label", "Nothing"}}).result, Json(nullptr));
  EXPECT_EQ(*call(d, "input_sample_rate", Json{{"label", "Broken"}}).result, Json(nullptr));
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[0]);
  EXPECT_FALSE(seen[1]);
  EXPECT_EQ(seen[2], "FakeMic");
}

TEST(ShellBodies, CopyTextNeedsItsArgumentBeforeTouchingTheClipboard) {
  BodyTable t;
  register_shell_bodies(t);
  Dispatcher d(std::move(t));
  Outcome o = call(d, "copy_text", Json::object());
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error(),
            "invalid args `text` for command `copy_text`: command copy_text missing required key text");
}

}  // namespace
}  // namespace parlune::lib
