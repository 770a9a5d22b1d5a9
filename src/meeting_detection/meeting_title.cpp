#include "meeting_detection/meeting_title.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>

namespace parlune::meeting_detection {
namespace {

// UTF-16 of `utf8`, each ill-formed sequence replaced by U+FFFD.
std::u16string utf16_from_utf8(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  out.resize(static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) out.clear();
  return out;
}

// Code point at `i` (an unpaired surrogate stands for itself) and its length in units.
UChar32 code_point_at(std::u16string_view s, size_t i, size_t& units) {
  char16_t c = s[i];
  if (U16_IS_LEAD(c) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
    units = 2;
    return U16_GET_SUPPLEMENTARY(c, s[i + 1]);
  }
  units = 1;
  return c;
}

UChar32 code_point_before(std::u16string_view s, size_t end, size_t& units) {
  char16_t c = s[end - 1];
  if (U16_IS_TRAIL(c) && end >= 2 && U16_IS_LEAD(s[end - 2])) {
    units = 2;
    return U16_GET_SUPPLEMENTARY(s[end - 2], c);
  }
  units = 1;
  return c;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::u16string_view trim_white_space(std::u16string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  size_t units = 0;
  while (begin < end && is_white_space(code_point_at(s, begin, units))) begin += units;
  while (end > begin && is_white_space(code_point_before(s, end, units))) end -= units;
  return s.substr(begin, end - begin);
}

// Unpaired surrogates become U+FFFD, so the later conversions see well-formed text only.
std::u16string replace_unpaired_surrogates(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t units = 0;
    UChar32 c = code_point_at(s, i, units);
    if (U_IS_SURROGATE(c)) {
      out.push_back(u'\uFFFD');
    } else {
      out.append(s.substr(i, units));
    }
    i += units;
  }
  return out;
}

// Full lower-case mapping of the root locale (no language-specific rules).
std::u16string to_lower(std::u16string_view s) {
  std::u16string out;
  if (s.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(nullptr, 0, s.data(), static_cast<int32_t>(s.size()), "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  out.resize(static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  u_strToLower(out.data(), length, s.data(), static_cast<int32_t>(s.size()), "", &status);
  if (U_FAILURE(status)) out.clear();
  return out;
}

std::string utf8_from_utf16(std::u16string_view s) {
  std::string out;
  if (s.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  out.resize(static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) out.clear();
  return out;
}

constexpr std::string_view TEAMS_SUFFIXES[] = {" | microsoft teams", " - microsoft teams"};
constexpr std::string_view TEAMS_PREFIXES[] = {"meeting ", "meeting: ", "call with ", "møte ", "møte: ", "samtale med "};
constexpr std::string_view TEAMS_WHOLE[] = {"call", "møte", "meeting", "samtale"};

}  // namespace

std::string normalize_title(std::u16string_view title) {
  std::u16string lower = to_lower(trim_white_space(replace_unpaired_surrogates(title)));
  for (char16_t& c : lower) {
    if (c == u'\u2013' || c == u'\u2014') c = u'-';
  }
  return utf8_from_utf16(lower);
}

std::optional<std::string_view> provider_for_normalized_title(std::string_view t) {
  const size_t length = t.size();
  if (length < 7) return std::nullopt;
  if (t.starts_with("meet - ")) {
    if (length == 7) return std::nullopt;
    return PROVIDER_GOOGLE_MEET;
  }
  if (length == 12) {
    if (t == "zoom meeting" || t == "zoom webinar") return PROVIDER_ZOOM;
    return std::nullopt;
  }
  if (length < 15) return std::nullopt;
  if (t.starts_with("zoom meeting - ") || t.starts_with("zoom webinar - ")) return PROVIDER_ZOOM;
  if (length < 18) return std::nullopt;
  for (std::string_view suffix : TEAMS_SUFFIXES) {
    if (!t.ends_with(suffix)) continue;
    std::string_view rest = t.substr(0, length - suffix.size());
    for (std::string_view prefix : TEAMS_PREFIXES) {
      if (rest.starts_with(prefix)) return PROVIDER_TEAMS;
    }
    for (std::string_view whole : TEAMS_WHOLE) {
      if (rest == whole) return PROVIDER_TEAMS;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> meeting_provider_for_title(std::string_view utf8_title) {
  // Every UTF-8 byte yields at least a third of a UTF-16 unit, so a longer title is skipped unread.
  if (utf8_title.size() > 3 * MAX_TITLE_UNITS) return std::nullopt;
  std::u16string units = utf16_from_utf8(utf8_title);
  if (units.empty() || units.size() > MAX_TITLE_UNITS) return std::nullopt;
  return provider_for_normalized_title(normalize_title(units));
}

}  // namespace parlune::meeting_detection
