#include "meeting_capture/mixing.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "common/safe_file.h"
#include "meeting_capture/crash_point.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/track_wav.h"

namespace parlune::meeting {

Json to_json(const SourceActivity& activity) {
  Json j = Json::object();
  j["version"] = activity.version;
  j["windowMs"] = activity.window_ms;
  j["bins"] = activity.bins;
  return j;
}

char classify_activity_window(double m, double c) {
  if (m < 0.015 && c < 0.015) return '0';
  if (m >= 0.015 && m >= 4 * c) return 'm';
  if (c >= 4 * m && c >= 0.015) return 's';
  return 'b';
}

static std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext) {
  auto out = p;
  out.replace_extension(ext);
  return out;
}
std::filesystem::path activity_path(const std::filesystem::path& output) { return with_extension(output, ".sources.json"); }
std::filesystem::path activity_temp_path(const std::filesystem::path& output) { return with_extension(output, ".sources.tmp"); }

namespace {

int16_t to_sample(float v) {
  v = std::clamp(v, -1.0f, 1.0f);
  float scaled = std::round(v * 32767.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

struct ActivityAccumulator {
  std::string bins;
  double mic_sum = 0;
  double sys_sum = 0;
  uint32_t count = 0;
  bool overflow = false;

  void close_window(uint32_t divisor) {
    double m = std::sqrt(mic_sum / divisor);
    double c = std::sqrt(sys_sum / divisor);
    if (bins.size() < ACTIVITY_MAX_BINS) {
      bins.push_back(classify_activity_window(m, c));
    } else {
      overflow = true;
    }
    mic_sum = sys_sum = 0;
    count = 0;
  }
};

}  // namespace

Result<MixOutcome> mix_meeting_tracks(const std::filesystem::path& microphone, const std::filesystem::path& computer,
                                      const std::filesystem::path& output) {
  auto mic = TrackWavReader::open(microphone);
  if (!mic) return std::unexpected(mic.error());
  auto sys = TrackWavReader::open(computer);
  if (!sys) return std::unexpected(sys.error());
  auto out = TrackWavWriter::create(output);
  if (!out) return std::unexpected(out.error());

  const uint64_t total = std::max(mic->samples(), sys->samples());
  const uint64_t half = total / 2;
  ActivityAccumulator activity;
  uint64_t mixed = 0;
  for (;;) {
    bool has_m = mic->remaining() > 0;
    bool has_s = sys->remaining() > 0;
    if (!has_m && !has_s) break;
    float a = 0, b = 0;
    if (has_m) {
      auto m = mic->next();
      if (!m) {
        out->abandon();
        return std::unexpected(m.error());
      }
      a = static_cast<float>(*m) / 32767.0f;
    }
    if (has_s) {
      auto s = sys->next();
      if (!s) {
        out->abandon();
        return std::unexpected(s.error());
      }
      b = static_cast<float>(*s) / 32767.0f;
    }
    float v = has_m && has_s ? MIX_GAIN * b + MIX_GAIN * a : (has_m ? a : b);
    if (auto written = out->write_sample(to_sample(v)); !written) {
      out->abandon();
      return std::unexpected(written.error());
    }
    double wa = a, wb = b;
    activity.mic_sum += wa * wa;
    activity.sys_sum += wb * wb;
    if (++activity.count == ACTIVITY_WINDOW_SAMPLES) activity.close_window(ACTIVITY_WINDOW_SAMPLES);
    ++mixed;
    if (mixed == half) crash_point("mix_half");
  }
  if (auto finished = out->finish(true, "mix_before_header"); !finished) return std::unexpected(finished.error());
  if (activity.count > 0) activity.close_window(activity.count);
  if (!activity.overflow && !activity.bins.empty()) {
    (void)write_source_activity(output, SourceActivity{1, 500, std::move(activity.bins)});
  }
  if (mixed == 0) return fail(text::kNothingCaptured);
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return fail(errno_text(errno));
  return MixOutcome{static_cast<double>(mixed) / 16000.0, static_cast<uint64_t>(st.st_size)};
}

Result<void> write_source_activity(const std::filesystem::path& output, const SourceActivity& activity) {
  return write_file_atomic(activity_path(output), to_json(activity).dump(), activity_temp_path(output));
}

std::optional<SourceActivity> read_source_activity(const std::filesystem::path& output, double d) {
  auto path = activity_path(output);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) >= ACTIVITY_MAX_FILE_BYTES) {
    return std::nullopt;
  }
  std::string body;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      body.append(buf, n);
      if (body.size() >= ACTIVITY_MAX_FILE_BYTES) break;
    }
    std::fclose(f);
  }
  if (body.size() >= ACTIVITY_MAX_FILE_BYTES) return std::nullopt;
  auto strict = parse_json_without_repeated_keys(body);
  if (!strict || !strict->is_object()) return std::nullopt;
  const Json& parsed = *strict;
  auto version = parsed.find("version");
  auto window = parsed.find("windowMs");
  auto bins = parsed.find("bins");
  if (version == parsed.end() || window == parsed.end() || bins == parsed.end()) return std::nullopt;
  if (!version->is_number_unsigned() || version->get<uint64_t>() != 1) return std::nullopt;
  if (!window->is_number_unsigned() || window->get<uint64_t>() != 500) return std::nullopt;
  if (!bins->is_string()) return std::nullopt;
  const auto& text = bins->get_ref<const std::string&>();
  if (text.empty() || text.size() > ACTIVITY_MAX_BINS) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == 'b' || c == 'm' || c == 's'; })) {
    return std::nullopt;
  }
  double expected = std::ceil(2 * d);
  if (std::fabs(static_cast<double>(text.size()) - expected) > 2) return std::nullopt;
  return SourceActivity{1, 500, text};
}

std::optional<Json> parse_json_without_repeated_keys(std::string_view text) {
  bool repeated = false;
  std::set<std::string> keys;
  Json parsed = Json::parse(
      text,
      [&](int depth, Json::parse_event_t event, Json& value) {
        if (depth == 1 && event == Json::parse_event_t::key && !keys.insert(value.get<std::string>()).second) {
          repeated = true;
        }
        return true;
      },
      false);
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

uint64_t round_saturating_u64(double x) {
  if (!(x > 0)) return 0;
  double r = std::round(x);
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

Json json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest text of the float, read back as a double: 0.1f gives 0.1, not 0.10000000149.
  // from_chars, unlike stod, ignores the locale (GTK sets the user's at start).
  const std::string text = fmt::format("{}", value);
  double widened = 0;
  std::from_chars(text.data(), text.data() + text.size(), widened);
  return widened;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  auto cont = [&](size_t k) { return k < raw.size() && (static_cast<unsigned char>(raw[k]) & 0xC0) == 0x80; };
  while (i < raw.size()) {
    auto c = static_cast<unsigned char>(raw[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0;
    for (size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
    if (ok && len > 1) {
      uint32_t cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Json to_json(const MeetingCaptureResult& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["durationSeconds"] = r.duration_seconds;
  j["bytes"] = r.bytes;
  j["mimeType"] = "audio/wav";
  j["warnings"] = r.warnings;
  j["microphonePeak"] = json_f32(r.microphone_peak);
  j["systemAudioPeak"] = json_f32(r.system_audio_peak);
  j["recordingStartedAtEpochMs"] = r.recording_started_at_epoch_ms;
  j["recordingEndedAtEpochMs"] = r.recording_ended_at_epoch_ms;
  j["recordingTimeSource"] = r.recording_time_source;
  j["sourceActivity"] = r.source_activity ? to_json(*r.source_activity) : Json(nullptr);
  return j;
}

}  // namespace parlune::meeting
