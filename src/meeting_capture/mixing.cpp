/*
 * Mixes a meeting's microphone and computer tracks, block by block, into one WAV, and marks for
 * each half second which source was louder. The marks, one character per window, go into a small
 * JSON sidecar beside the WAV once the WAV is finished; a later read takes them back only if they
 * fit the recording's duration. The rest turns results into JSON: floats, rounded numbers and
 * paths are first brought into a form JSON can hold.
 */
#include "meeting_capture/mixing.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <string_view>
#include <vector>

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

// Takes the rms levels of microphone (m) and computer (c). One source wins only when it is at
// least four times the other: 0.05 against 0.01 gives 'm', since 0.05 >= 0.04, while 0.03 against
// 0.02 gives 'b'. Both under 0.015 count as silence, '0'.
char classify_activity_window(double m, double c) {
  if (m < 0.015 && c < 0.015) return '0';
  if (m >= 0.015 && m >= 4 * c) return 'm';
  if (c >= 4 * m && c >= 0.015) return 's';
  return 'b';
}

// Replaces the last extension, so "a/talk.wav" gives "a/talk.sources.json". Outputs that differ
// only in their extension would share one sidecar.
static std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext) {
  auto out = p;
  out.replace_extension(ext);
  return out;
}
std::filesystem::path activity_path(const std::filesystem::path& output) { return with_extension(output, ".sources.json"); }
std::filesystem::path activity_temp_path(const std::filesystem::path& output) { return with_extension(output, ".sources.tmp"); }

namespace {

// round(v × 32767), half away from zero, of v clamped to [-1, 1]. The product lies within ±32767,
// where the distance to the truncated value is exact, so this equals std::round without its call.
int16_t to_sample(float v) {
  // A sample of -32768 reads as slightly below -1, so the clamp brings it out as -32767. For
  // rounding, 0.5 scales to 16383.5 and becomes 16384.
  v = std::clamp(v, -1.0f, 1.0f);
  const float scaled = v * 32767.0f;
  auto whole = static_cast<int32_t>(scaled);
  const float rest = scaled - static_cast<float>(whole);
  if (rest >= 0.5f) {
    ++whole;
  } else if (rest <= -0.5f) {
    --whole;
  }
  return static_cast<int16_t>(whole);
}

struct ActivityAccumulator {
  std::string bins;
  double mic_sum = 0;
  double sys_sum = 0;
  uint32_t count = 0;
  bool overflow = false;

  // The divisor is the number of samples summed and must not be 0. Once the bins are full, further
  // windows are dropped and the flag makes the mix write no sidecar at all, rather than a
  // truncated one.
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
  // Created after both inputs have opened, so a missing or unreadable track fails before the
  // output is touched.
  auto out = TrackWavWriter::create(output);
  if (!out) return std::unexpected(out.error());

  // These sizes only place the halfway crash point; the loop itself ends on what the reads return.
  const uint64_t total = std::max(mic->samples(), sys->samples());
  const uint64_t half = total / 2;
  ActivityAccumulator activity;
  uint64_t mixed = 0;
  // One activity window per block: every block but the last is a whole window.
  std::vector<int16_t> mic_block(ACTIVITY_WINDOW_SAMPLES), sys_block(ACTIVITY_WINDOW_SAMPLES),
      out_block(ACTIVITY_WINDOW_SAMPLES);
  // The samples as the mix and the activity read them (s / 32767); 0 beyond a track's end.
  std::vector<float> mic_level(ACTIVITY_WINDOW_SAMPLES), sys_level(ACTIVITY_WINDOW_SAMPLES);
  for (;;) {
    auto m = mic->read(mic_block);
    if (!m) {
      out->abandon();
      return std::unexpected(m.error());
    }
    auto c = sys->read(sys_block);
    if (!c) {
      out->abandon();
      return std::unexpected(c.error());
    }
    const size_t both = std::min(*m, *c);
    const size_t n = std::max(*m, *c);
    // A track that has ended keeps returning 0 samples while the other goes on, so the loop stops
    // only when both are exhausted.
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) mic_level[i] = i < *m ? static_cast<float>(mic_block[i]) / 32767.0f : 0.0f;
    for (size_t i = 0; i < n; ++i) sys_level[i] = i < *c ? static_cast<float>(sys_block[i]) / 32767.0f : 0.0f;
    for (size_t i = 0; i < both; ++i) out_block[i] = to_sample(MIX_GAIN * sys_level[i] + MIX_GAIN * mic_level[i]);
    // Beyond the end of the shorter track the longer one passes unscaled.
    const std::vector<float>& longer = *m > *c ? mic_level : sys_level;
    for (size_t i = both; i < n; ++i) out_block[i] = to_sample(longer[i]);
    if (auto written = out->write_samples(std::span<const int16_t>(out_block.data(), n)); !written) {
      out->abandon();
      return std::unexpected(written.error());
    }
    // Sums of squares in sample order, as the window's rms is defined; a missing sample adds 0.
    for (size_t i = 0; i < n; ++i) {
      const double a = mic_level[i];
      const double b = sys_level[i];
      activity.mic_sum += a * a;
      activity.sys_sum += b * b;
    }
    activity.count += static_cast<uint32_t>(n);
    if (activity.count == ACTIVITY_WINDOW_SAMPLES) activity.close_window(ACTIVITY_WINDOW_SAMPLES);
    // True before and false after the block that crosses the middle, so the crash point is reached
    // at most once. With fewer than two samples half is 0 and it is not reached.
    const bool before_half = mixed < half;
    mixed += n;
    if (before_half && mixed >= half) crash_point("mix_half");
  }
  if (auto finished = out->finish(true, "mix_before_header"); !finished) return std::unexpected(finished.error());
  // The last, shorter window is divided by its own sample count; using the full window length
  // would make its level look too low.
  if (activity.count > 0) activity.close_window(activity.count);
  if (!activity.overflow && !activity.bins.empty()) {
    (void)write_source_activity(output, SourceActivity{1, 500, std::move(activity.bins)});
  }
  if (mixed == 0) return fail(text::kNothingCaptured);
  struct stat st {};
  // Measured after finish, so the size covers the completed file.
  if (::stat(output.c_str(), &st) != 0) return fail(errno_text(errno));
  return MixOutcome{static_cast<double>(mixed) / 16000.0, static_cast<uint64_t>(st.st_size)};
}

Result<void> write_source_activity(const std::filesystem::path& output, const SourceActivity& activity) {
  return write_file_atomic(activity_path(output), to_json(activity).dump(), activity_temp_path(output));
}

// Here d is the recording's duration in seconds. Whatever fails a check gives no activity instead
// of an error.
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
      // The size is checked again while reading, because the file can grow after the stat.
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
  // The type test comes first, so 1.0, -1 or "1" is refused rather than converted.
  if (!version->is_number_unsigned() || version->get<uint64_t>() != 1) return std::nullopt;
  if (!window->is_number_unsigned() || window->get<uint64_t>() != 500) return std::nullopt;
  if (!bins->is_string()) return std::nullopt;
  const auto& text = bins->get_ref<const std::string&>();
  if (text.empty() || text.size() > ACTIVITY_MAX_BINS) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == 'b' || c == 'm' || c == 's'; })) {
    return std::nullopt;
  }
  // Two windows a second, the last one possibly partial: 10.2 seconds expects 21 bins, and 19 to
  // 23 are accepted.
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
        // Depth 1 covers the keys of the outermost object only; repeats inside nested objects
        // pass. The parser alone would silently keep one of the duplicate values.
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
  // Written as a negation so that NaN gives 0 too, like zero and negative values.
  if (!(x > 0)) return 0;
  double r = std::round(x);
  // The literal rounds to 2^64 as a double, and converting a value that large to uint64_t would be
  // undefined.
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

// Linux paths are arbitrary bytes, while JSON text must be UTF-8. Valid sequences are copied and
// each offending byte becomes U+FFFD, so the result is for display and may not lead back to the
// file.
std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  auto cont = [&](size_t k) { return k < raw.size() && (static_cast<unsigned char>(raw[k]) & 0xC0) == 0x80; };
  while (i < raw.size()) {
    auto c = static_cast<unsigned char>(raw[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an impossible
    // lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0;
    for (size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
    if (ok && len > 1) {
      // The mask keeps the lead byte's payload bits. For C3 A9 that is 3, and 3 * 64 + 41 gives
      // 233, U+00E9.
      uint32_t cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
      // Refuses overlong forms such as C0 80, values above U+10FFFF, and surrogates such as ED A0
      // 80.
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances a single byte, so a valid character right after a broken lead byte is still
      // recognised.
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
  // The key is present even without activity, with null as its value.
  j["sourceActivity"] = r.source_activity ? to_json(*r.source_activity) : Json(nullptr);
  return j;
}

}  // namespace parlune::meeting
