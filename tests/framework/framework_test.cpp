#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "framework/asset_scope.h"
#include "framework/event_hub.h"
#include "framework/plugins.h"
#include "framework/state_registry.h"

#include "support/temp_folder.h"

namespace parlune::fw {
namespace {
namespace fs = std::filesystem;

TEST(EventHub, DeliversByTarget) {
  EventHub hub;
  uint64_t main_any = hub.add("ping", "main", {EventTarget::Kind::Any, ""}, 11);
  uint64_t overlay_any = hub.add("ping", "overlay", {EventTarget::Kind::Any, ""}, 21);
  uint64_t main_watches_overlay = hub.add("ping", "main", {EventTarget::Kind::Window, "overlay"}, 12);
  uint64_t overlay_own = hub.add("window://moved", "overlay", {EventTarget::Kind::Window, "overlay"}, 22);
  hub.add("other", "main", {EventTarget::Kind::Any, ""}, 13);

  auto ids = [](const std::vector<Listener>& ls) {
    std::set<uint64_t> out;
    for (const auto& l : ls) out.insert(l.id);
    return out;
  };
  struct Case {
    const char* event;
    std::optional<std::string> to;
    std::set<uint64_t> expected;
  } cases[] = {
      {"ping", std::nullopt, {main_any, overlay_any, main_watches_overlay}},  // to every window
      {"ping", "main", {main_any}},                                           // main's own Any listener only
      {"ping", "overlay", {overlay_any, main_watches_overlay}},               // overlay's page, and who names it
      {"window://moved", "overlay", {overlay_own}},
      {"window://moved", "main", {}},
      {"missing", std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(hub.recipients(c.event, c.to)), c.expected) << c.event;

  EXPECT_TRUE(hub.has_listener("overlay", "window://moved"));
  EXPECT_FALSE(hub.remove("other-name", overlay_own));
  EXPECT_TRUE(hub.remove("window://moved", overlay_own));
  EXPECT_FALSE(hub.has_listener("overlay", "window://moved"));
  hub.remove_window("main");
  EXPECT_EQ(ids(hub.recipients("ping", std::nullopt)), std::set<uint64_t>{overlay_any});
}

TEST(EventHub, ParsesTargets) {
  EXPECT_EQ(parse_event_target(Json{{"kind", "Any"}})->kind, EventTarget::Kind::Any);
  auto w = parse_event_target(Json{{"kind", "Window"}, {"label", "overlay"}});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->label, "overlay");
  EXPECT_EQ(parse_event_target(Json{{"kind", "AnyLabel"}, {"label", "main"}})->kind, EventTarget::Kind::AnyLabel);
  EXPECT_FALSE(parse_event_target(Json{{"kind", "Window"}}));
  EXPECT_FALSE(parse_event_target(Json{{"kind", "Elsewhere"}, {"label", "x"}}));
  EXPECT_FALSE(parse_event_target(Json("Any")));
}

TEST(ChannelArgument, RecognisesOnlyTheChannelShape) {
  EXPECT_EQ(channel_id(Json{{"__channel__", 7}}), 7u);
  EXPECT_EQ(channel_id(Json{{"__channel__", 0}}), 0u);
  EXPECT_EQ(channel_id(Json{{"__channel__", -3}}), 0u);
  EXPECT_EQ(channel_id(Json{{"__channel__", "7"}}), 0u);
  EXPECT_EQ(channel_id(Json{{"__channel__", 7}, {"x", 1}}), 0u);
  EXPECT_EQ(channel_id(Json(7)), 0u);
}

TEST(ByteRanges, Parse) {
  struct Case {
    const char* header;
    uint64_t size;
    std::optional<ByteRange> expected;
  } cases[] = {
      {"bytes=0-99", 1000, ByteRange{true, 0, 100}},
      {"bytes=100-", 1000, ByteRange{true, 100, 900}},
      {"bytes=-100", 1000, ByteRange{true, 900, 100}},
      {"bytes=-5000", 1000, ByteRange{true, 0, 1000}},
      {"bytes=900-5000", 1000, ByteRange{true, 900, 100}},
      {"bytes=1000-", 1000, ByteRange{false, 0, 0}},
      {"bytes=0-0", 1, ByteRange{true, 0, 1}},
      {"bytes=5-2", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"bytes=x-1", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, c.size);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.header;
    if (!r) continue;
    EXPECT_EQ(r->satisfiable, c.expected->satisfiable) << c.header;
    EXPECT_EQ(r->start, c.expected->start) << c.header;
    EXPECT_EQ(r->length, c.expected->length) << c.header;
  }
}

class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    playback = root / "data" / "playback";
    fs::create_directories(playback / "sub");
    write(playback / "a.wav", "0123456789");
    write(playback / "sub" / "b.wav", "nested");
    write(root / "secret.wav", "secret");
    fs::create_symlink(root / "secret.wav", playback / "out.wav");
    fs::create_symlink(playback / "a.wav", playback / "alias.wav");
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string encoded(const fs::path& p) {
    std::string out = "/";
    for (unsigned char c : p.string()) {
      if (isalnum(c) || c == '.' || c == '-' || c == '_') {
        out += static_cast<char>(c);
      } else {
        char buf[4];
        snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }
  parlune::test::TempFolder folder{"parlune-asset"};
  fs::path root = folder.path(), playback;
};

TEST_F(AssetScope, ServesOnlyRegularFilesDirectlyInsideTheFolder) {
  struct Case {
    std::string url_path;
    int status;
  } cases[] = {
      {encoded(playback / "a.wav"), 200},
      {(playback / "a.wav").string(), 200},                      // not encoded
      {encoded(playback / "alias.wav"), 200},                    // a link that stays inside
      {encoded(playback / ".." / "playback" / "a.wav"), 200},    // ".." that comes back inside
      {encoded(playback / ".." / ".." / "secret.wav"), 403},     // ".." out of the folder
      {encoded(playback / "out.wav"), 403},                      // a link pointing outside
      {encoded(playback / "sub" / "b.wav"), 403},                // a file of a sub-folder
      {encoded(root / "secret.wav"), 403},                       // a file outside
      {encoded(playback / "sub"), 403},                          // a folder
      {encoded(playback / "missing.wav"), 404},
      {encoded(playback) + "%00x", 403},                         // NUL byte
      {"/relative/a.wav", 403},
      {"/%zz", 403},
  };
  for (const auto& c : cases) {
    AssetAnswer a = answer_asset_request(c.url_path, std::nullopt, playback);
    EXPECT_EQ(a.status, c.status) << c.url_path;
  }
}

TEST_F(AssetScope, AnswersRanges) {
  std::string path = encoded(playback / "a.wav");
  AssetAnswer whole = answer_asset_request(path, std::nullopt, playback);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.length, 10u);
  EXPECT_EQ(whole.content_type, "audio/wav");
  AssetAnswer part = answer_asset_request(path, std::string("bytes=2-5"), playback);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.offset, 2u);
  EXPECT_EQ(part.length, 4u);
  auto header = [](const AssetAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
      if (k == name) return v;
    return std::string();
  };
  EXPECT_EQ(header(part, "Content-Range"), "bytes 2-5/10");
  EXPECT_EQ(header(part, "Content-Length"), "4");
  EXPECT_EQ(header(part, "Accept-Ranges"), "bytes");
  AssetAnswer tail = answer_asset_request(path, std::string("bytes=7-"), playback);
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 7-9/10");
  AssetAnswer beyond = answer_asset_request(path, std::string("bytes=10-"), playback);
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header(beyond, "Content-Range"), "bytes */10");
}

TEST(DeepLinks, FindsLinksOfTheSchemeOnly) {
  std::vector<std::string> schemes{"parlune"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  } cases[] = {
      {{"/usr/bin/parlune", "parlune://auth/callback?code=x", "https://example.invalid/"},
       {"parlune://auth/callback?code=x"}},
      {{"parlune:", "PARLUNE://A", "Parlune:x", "--automation"}, {"PARLUNE://A", "Parlune:x"}},  // argv[0] skipped
      {{"/usr/bin/parlune", "parlunex://a", ":parlune", "parlune"}, {}},
      {{"/usr/bin/parlune"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_links_among(c.args, schemes), c.links);
}

struct Probe {
  int value = 0;
};

TEST(StateRegistryDeathTest, SecondRegistrationAndMissingLookupEndTheProgram) {
  StateRegistry states;
  states.add(std::make_shared<Probe>(Probe{3}));
  EXPECT_EQ(states.get<Probe>().value, 3);
  EXPECT_EQ(states.find<int>(), nullptr);
  EXPECT_DEATH(states.add(std::make_shared<Probe>()), "state already managed");
  EXPECT_DEATH(states.get<int>(), "state not managed");
}

}  // namespace
}  // namespace parlune::fw
