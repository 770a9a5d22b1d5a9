#pragma once
// Meeting audio devices: ids the page can store ("{kind}:{index}:{name}"), the device list, the
// resolution of a stored id back to a device, and the lookup of an input device by a free label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/audio_layer.h"

namespace parlune::meeting {

struct MeetingAudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};
Json to_json(const MeetingAudioDevice& device);

std::string device_id(std::string_view kind, size_t index, std::string_view name);
std::optional<MeetingAudioDevice> format_device_id(std::string_view kind, size_t index,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& default_name);

// The body of list_audio_devices: {"microphones": [...], "outputs": [...]}.
CommandResult list_meeting_audio_devices(audio::AudioLayer& layer);

// The devices of one direction, in enumeration order.
std::vector<audio::Device> devices_of(const std::vector<audio::Device>& all, audio::Direction direction);

Result<audio::Device> resolve_meeting_device(const std::vector<audio::Device>& devices,
                                             const std::optional<std::string>& selected_id,
                                             const std::optional<audio::Device>& default_device, std::string_view kind,
                                             std::string_view label);

// Trimmed of Unicode white space, lower-cased, apostrophes (' and U+2019) removed.
std::string normalise_device_label(std::string_view text);
// The default capture rate of the input device whose name matches `label` (the default device when
// the label is absent or empty); nothing on any failure.
std::optional<uint32_t> find_input_device_by_label(audio::AudioLayer& layer, const std::optional<std::string>& label);

}  // namespace parlune::meeting
