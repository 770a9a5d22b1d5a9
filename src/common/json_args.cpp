/*
 * Reads typed values out of a command's JSON arguments and words the errors. Each reader looks its
 * key up with `find`, checks the JSON type and copies the value out, so results do not depend on
 * the argument object afterwards. Failures pass through `missing` or `mistyped` into `error`,
 * which adds the key and command. The reader keeps a reference to the arguments, so these must
 * outlive it.
 */
#include "common/json_args.h"

#include <cmath>
#include <fmt/format.h>

namespace parlune {
namespace {
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    // Quoted with `dump`, so quotes and control characters inside the text appear escaped in the
    // message.
    case Json::value_t::string: {
      // A long string is quoted only in part, cut at a character boundary.
      constexpr size_t kQuoted = 100;
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= kQuoted) return fmt::format("string {}", value.dump());
      // Steps back while the byte at `cut` continues a UTF-8 character, because `dump` throws on a
      // broken one. With a two-byte character at bytes 99 and 100, `cut` moves from 100 to 99 and
      // the whole character is left out. The size printed is that of the full text.
      size_t cut = kQuoted;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return fmt::format("string {}… ({} bytes)", Json(text.substr(0, cut)).dump(), text.size());
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Accepts an integer of either JSON storage kind as long as it is not negative: 5 passes, while -1
// and the floating-point 5.0 give nothing.
std::optional<uint64_t> as_u64(const Json& v) {
  // Tested first because `is_number_integer` is true for unsigned values as well, and those above
  // the `int64_t` maximum would turn negative in the branch below.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}
}  // namespace

std::string json_type_error(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// Answers a pointer into the caller's JSON, or null when the key is absent. Arguments that are not
// an object at all count as having no keys, so required readers report a missing key and optional
// ones "not given".
const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string ArgReader::error(std::string_view key, std::string_view text) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, text);
}

// For key `id` of command `open` the full text is "invalid args `id` for command `open`: command
// open missing required key id".
std::string ArgReader::missing(std::string_view key) const {
  return error(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string ArgReader::mistyped(std::string_view key, const Json& value, std::string_view expected) const {
  return error(key, json_type_error(value, expected));
}

Result<std::string> ArgReader::string(std::string_view key) const {
  const Json* v = find(key);
  // Null is treated as absent in the required readers too, so it gives the missing-key text and
  // not a type error.
  if (!v || v->is_null()) return fail(missing(key));
  if (!v->is_string()) return fail(mistyped(key, *v, "a string"));
  return v->get<std::string>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fail(missing(key));
  if (!v->is_boolean()) return fail(mistyped(key, *v, "a boolean"));
  return v->get<bool>();
}

Result<uint64_t> ArgReader::u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fail(missing(key));
  auto n = as_u64(*v);
  if (!n) return fail(mistyped(key, *v, "u64"));
  return *n;
}

Result<double> ArgReader::f64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fail(missing(key));
  // Integers pass too and are converted; beyond 2^53 a `double` cannot hold each of them exactly.
  if (!v->is_number()) return fail(mistyped(key, *v, "f64"));
  return v->get<double>();
}

Result<std::vector<std::string>> ArgReader::strings(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fail(missing(key));
  if (!v->is_array()) return fail(mistyped(key, *v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One wrong element fails the whole list. The message names the list's key but describes the
    // element, and a null element is a type error here. An empty array gives an empty vector.
    if (!item.is_string()) return fail(mistyped(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Json> ArgReader::object(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fail(missing(key));
  if (!v->is_object()) return fail(mistyped(key, *v, "a map"));
  return *v;
}

Result<std::optional<std::string>> ArgReader::opt_string(std::string_view key) const {
  const Json* v = find(key);
  // "Not given" is a success holding an empty optional, so callers must test the result first and
  // the optional second.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(mistyped(key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> ArgReader::opt_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(mistyped(key, *v, "a boolean"));
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<uint64_t>> ArgReader::opt_u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<uint64_t>{};
  auto n = as_u64(*v);
  if (!n) return fail(mistyped(key, *v, "u64"));
  return std::optional<uint64_t>(*n);
}

Result<std::optional<double>> ArgReader::opt_f64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return fail(mistyped(key, *v, "f64"));
  return std::optional<double>(v->get<double>());
}

// Unlike the argument readers, a null field is a type error here and not a missing one. The texts
// carry no command name, and a record that is not an object reports the field as missing.
Result<std::string> read_string_field(const Json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end()) return fail(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return fail(json_type_error(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace parlune
