// Device ids, the device list, resolving a stored id and the lookup by label, on the fake layer.
#include <gtest/gtest.h>

#include "meeting_capture/meeting_devices.h"
#include "meeting_capture/meeting_texts.h"
#include "platform/fake/fake_audio.h"

namespace parlune::meeting {
namespace {

using audio::DefaultConfig;
using audio::Direction;
using audio::FakeAudioLayer;
using audio::SampleFormat;

// Checks the device list, the resolving of stored ids and the lookup by label against a fake audio
// layer, so no sound hardware is involved. The builder makes one stereo float device spec, and a
// shared set of five devices feeds the first two tests. The lookup test adds its own devices, each
// with a different rate, because the rate it gets back is what shows which device was matched.
FakeAudioLayer::DeviceSpec device(std::string key, Direction d, std::optional<std::string> name, uint32_t rate = 48000) {
  FakeAudioLayer::DeviceSpec spec;
  spec.key = std::move(key);
  spec.direction = d;
  spec.name = std::move(name);
  spec.config = DefaultConfig{2, rate, SampleFormat::F32, std::nullopt};
  return spec;
}

// The order of adding matters, because ids count places per direction: twin-a is input 0, nameless
// is 1, twin-b is 2, and the outputs are spk 0 and hdmi 1.
void populate(FakeAudioLayer& layer) {
  layer.add_device(device("twin-a", Direction::Input, "Twin Mic"));
  layer.add_device(device("spk", Direction::Output, "Speaker"));
  layer.add_device(device("nameless", Direction::Input, std::nullopt));
  layer.add_device(device("twin-b", Direction::Input, "Twin Mic", 44100));
  layer.add_device(device("hdmi", Direction::Output, "HDMI: Output"));
  layer.set_default(Direction::Input, "twin-b");
  layer.set_default(Direction::Output, "spk");
}

TEST(Devices, ListNumbersEachDirectionAndSkipsNamelessDevices) {
  FakeAudioLayer layer;
  populate(layer);
  auto listed = list_meeting_audio_devices(layer);
  ASSERT_TRUE(listed);
  // The nameless input is left out but keeps its place, so the second twin is input:2. Both twins
  // are marked as default although twin-b was set, since they share its name.
  EXPECT_EQ(listed->dump(),
            R"({"microphones":[{"id":"input:0:Twin Mic","name":"Twin Mic","isDefault":true},)"
            R"({"id":"input:2:Twin Mic","name":"Twin Mic","isDefault":true}],)"
            R"("outputs":[{"id":"output:0:Speaker","name":"Speaker","isDefault":true},)"
            R"({"id":"output:1:HDMI: Output","name":"HDMI: Output","isDefault":false}]})");
  layer.set_default(Direction::Output, std::nullopt);
  EXPECT_FALSE((*list_meeting_audio_devices(layer))["outputs"][0]["isDefault"]) << "no default, no default entry";
  layer.set_enumeration_error("The sound server is gone.");
  EXPECT_EQ(list_meeting_audio_devices(layer).error(), "The sound server is gone.");
}

TEST(Devices, StoredIdsResolveExactlyOrFail) {
  FakeAudioLayer layer;
  populate(layer);
  auto all = *layer.devices();
  auto inputs = devices_of(all, Direction::Input);
  auto outputs = devices_of(all, Direction::Output);
  auto def_in = layer.default_device(Direction::Input);
  // Place and name must both fit: input:1:Twin Mic fails because place 1 holds the nameless
  // device, whose own id ends at the second colon.
  struct Case {
    std::optional<std::string> id;
    std::string answer;  // device key or error
  } cases[] = {
      {std::nullopt, "twin-b"},
      {"", "twin-b"},
      {"input:0:Twin Mic", "twin-a"},
      {"input:2:Twin Mic", "twin-b"},
      {"input:1:", "nameless"},
      {"input:1:Twin Mic", "The selected microphone is no longer available. Refresh devices and choose another one."},
      {"output:0:Speaker", "The selected microphone is no longer available. Refresh devices and choose another one."},
  };
  for (const auto& c : cases) {
    auto r = resolve_meeting_device(inputs, c.id, def_in, "input", text::kMicrophoneLabel);
    EXPECT_EQ(r ? r->key : r.error(), c.answer) << c.id.value_or("(absent)");
  }
  // Two outputs exist, but with neither an id nor a default none of them is picked instead.
  auto none = resolve_meeting_device(outputs, std::nullopt, std::nullopt, "output", text::kPlaybackLabel);
  EXPECT_EQ(none.error(), "No playback device is available.");
}

// Case, outer white space (Unicode kinds too) and both apostrophe forms must not affect a match.
// Lowering İ yields an i plus a combining dot.
TEST(Devices, LabelsAreNormalisedBeforeMatching) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  John’s AirPods\t", "johns airpods"}, {"John's AirPods", "johns airpods"},
               {"\u00A0\u2003ÉCOUTEURS\u3000", "écouteurs"}, {"İstanbul", "i̇stanbul"}, {"   ", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalise_device_label(c.in), c.out) << c.in;
}

TEST(Devices, InputRateIsFoundByLabel) {
  FakeAudioLayer layer;
  layer.add_device(device("usb", Direction::Input, "USB Headset Microphone", 16000));
  layer.add_device(device("desk", Direction::Input, "Desk Mic", 32000));
  // Were a missing name treated as empty text, it would be contained in any label, and the case
  // that expects no match would answer 8000.
  layer.add_device(device("nameless", Direction::Input, std::nullopt, 8000));
  layer.add_device(device("spk", Direction::Output, "Headset Speaker", 44100));
  layer.add_device(device("def", Direction::Input, "Built-in", 48000));
  layer.set_default(Direction::Input, "def");
  // Containment counts both ways: headset lies inside a device name, while Desk Mic lies inside
  // the longer label.
  struct Case {
    std::optional<std::string> label;
    std::optional<uint32_t> rate;
  } cases[] = {{"  Headset ", 16000}, {"Desk Mic Pro 2", 32000}, {"Nothing Like It", std::nullopt},
               {"", 48000},           {"   ", 48000},           {std::nullopt, 48000}};
  for (const auto& c : cases) EXPECT_EQ(find_input_device_by_label(layer, c.label), c.rate) << c.label.value_or("-");
  layer.set_enumeration_error("gone");
  EXPECT_EQ(find_input_device_by_label(layer, std::string("Desk")), std::nullopt);
}

}  // namespace
}  // namespace parlune::meeting
