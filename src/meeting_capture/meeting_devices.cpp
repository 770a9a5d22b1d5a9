/*
 * Lists the meeting audio devices, turns a stored id back into a device and finds an input
 * device's sample rate from a loose label. An id carries the device's position within its
 * direction, so building and resolving ids agree only while both walk the same direction-filtered
 * list in the same order. Nothing is cached here: the audio layer is asked anew on each listing or
 * lookup. The label lookup leaves ids aside and compares normalised names.
 */
#include "meeting_capture/meeting_devices.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "meeting_capture/meeting_texts.h"

namespace parlune::meeting {

using audio::Device;
using audio::Direction;

Json to_json(const MeetingAudioDevice& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["isDefault"] = d.is_default;
  return j;
}

// The index keeps two devices of the same name apart: a second input called "USB Mic" may be
// "input:1:USB Mic".
std::string device_id(std::string_view kind, size_t index, std::string_view name) {
  return fmt::format("{}:{}:{}", kind, index, name);
}

// A device without a name yields no entry. The default is recognised by comparing names, so with
// no default name the flag stays false.
std::optional<MeetingAudioDevice> format_device_id(std::string_view kind, size_t index,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& default_name) {
  if (!name) return std::nullopt;
  return MeetingAudioDevice{device_id(kind, index, *name), *name, default_name && *default_name == *name};
}

std::vector<Device> devices_of(const std::vector<Device>& all, Direction direction) {
  std::vector<Device> out;
  for (const auto& d : all) {
    if (d.direction == direction) out.push_back(d);
  }
  return out;
}

CommandResult list_meeting_audio_devices(audio::AudioLayer& layer) {
  auto default_name = [&](Direction direction) -> std::optional<std::string> {
    auto d = layer.default_device(direction);
    if (!d || !d->name) return std::nullopt;
    return d->name;
  };
  auto default_input = default_name(Direction::Input);
  auto default_output = default_name(Direction::Output);
  Json result = Json::object();
  for (auto [direction, kind, key, def] : {std::tuple{Direction::Input, "input", "microphones", &default_input},
                                           std::tuple{Direction::Output, "output", "outputs", &default_output}}) {
    auto all = layer.devices();
    // An enumeration error in either direction fails the whole command; no half-filled object is
    // returned.
    if (!all) return std::unexpected(all.error());
    Json list = Json::array();
    size_t index = 0;
    for (const auto& d : devices_of(*all, direction)) {
      if (auto entry = format_device_id(kind, index, d.name, *def)) list.push_back(to_json(*entry));
      // Nameless devices are left out of the list but still counted, because
      // resolve_meeting_device counts them too. With names A, none, B the ids are "input:0:A" and
      // "input:2:B".
      ++index;
    }
    result[key] = std::move(list);
  }
  return result;
}

// No id or an empty one means the default device. Otherwise the rebuilt id must match exactly, so
// an id stored before the device's position or name changed gives kDeviceGone rather than some
// other device.
Result<Device> resolve_meeting_device(const std::vector<Device>& devices, const std::optional<std::string>& selected_id,
                                      const std::optional<Device>& default_device, std::string_view kind,
                                      std::string_view label) {
  if (!selected_id || selected_id->empty()) {
    if (!default_device) return fail(fmt::format(fmt::runtime(text::kNoDevice), label));
    return *default_device;
  }
  size_t index = 0;
  for (const auto& d : devices) {
    if (device_id(kind, index, d.name.value_or("")) == *selected_id) return d;
    ++index;
  }
  return fail(fmt::format(fmt::runtime(text::kDeviceGone), label));
}

std::string normalise_device_label(std::string_view text) {
  // Decode, trim Unicode white space at both ends.
  std::vector<UChar32> cps;
  int32_t i = 0;
  auto len = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < len) {
    UChar32 c;
    U8_NEXT(bytes, i, len, c);
    // U8_NEXT gives a negative value for malformed bytes; U+FFFD stands in, so bad input never
    // fails the call.
    cps.push_back(c < 0 ? 0xFFFD : c);
  }
  size_t begin = 0, end = cps.size();
  while (begin < end && u_isUWhiteSpace(cps[begin])) ++begin;
  while (end > begin && u_isUWhiteSpace(cps[end - 1])) --end;
  std::u16string utf16;
  for (size_t k = begin; k < end; ++k) {
    UChar unit[2];
    int32_t n = 0;
    [[maybe_unused]] UBool error = false;
    U16_APPEND(unit, n, 2, cps[k], error);
    utf16.append(reinterpret_cast<const char16_t*>(unit), static_cast<size_t>(n));
  }
  // Full lower-casing with the root locale.
  std::u16string lower(utf16.size() * 3 + 1, u'\0');
  // ICU returns at once when the status already holds a failure, so it must start at zero. The
  // buffer has spare room because lower-casing can lengthen text: U+0130 becomes two units.
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                           reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), "",
                           &status);
  if (U_FAILURE(status)) return {};
  // Cuts the unused zeros off the oversized buffer.
  lower.resize(static_cast<size_t>(n));
  std::string out;
  for (size_t k = 0; k < lower.size();) {
    UChar32 c;
    U16_NEXT(lower.data(), k, lower.size(), c);
    // Both apostrophe forms go, so "Guest's Mic" gives "guests mic" whichever one was typed.
    if (c == 0x2019 || c == 0x27) continue;
    char buf[4];
    int32_t m = 0;
    [[maybe_unused]] UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), m, 4, c, error);
    out.append(buf, static_cast<size_t>(m));
  }
  return out;
}

std::optional<uint32_t> find_input_device_by_label(audio::AudioLayer& layer, const std::optional<std::string>& label) {
  std::optional<Device> chosen;
  std::string wanted = label ? normalise_device_label(*label) : std::string();
  if (wanted.empty()) {
    chosen = layer.default_device(Direction::Input);
  } else {
    auto all = layer.devices();
    if (!all) return std::nullopt;
    for (const auto& d : devices_of(*all, Direction::Input)) {
      if (!d.name) continue;
      auto name = normalise_device_label(*d.name);
      // Either text may contain the other: "usb mic" matches "usb mic (2)" and the reverse. An
      // empty name has to be ruled out first, since it is found in any text. The first match in
      // enumeration order wins.
      if (!name.empty() && (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos)) {
        chosen = d;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  auto config = layer.default_config(*chosen);
  if (!config) return std::nullopt;
  return config->sample_rate;
}

}  // namespace parlune::meeting
