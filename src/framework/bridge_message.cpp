#include "framework/bridge_message.h"

#include <charconv>
#include <fmt/format.h>

namespace parlune::fw {
namespace {

// What a raw scan of the text finds without parsing it: the nesting depth, and the top-level "id"
// when it is a plain number (so a call that fails to parse can still be answered).
struct Scan {
  size_t depth = 0;
  std::optional<uint64_t> id;
};

Scan scan(std::string_view text) {
  Scan out;
  size_t depth = 0;
  std::string_view last_key;  // the last string read at the top level
  bool expect_id_value = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t start = ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (depth == 1) last_key = text.substr(start, std::min(i, text.size()) - start);
      expect_id_value = false;
      continue;
    }
    if (c == '{' || c == '[') {
      out.depth = std::max(out.depth, ++depth);
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    } else if (c == ':' && depth == 1) {
      expect_id_value = last_key == "id";
    } else if (expect_id_value && c >= '0' && c <= '9') {
      uint64_t value = 0;
      auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
      if (error == std::errc() && !out.id) out.id = value;
      i = static_cast<size_t>(end - text.data()) - 1;
      expect_id_value = false;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      expect_id_value = false;
    }
  }
  return out;
}

std::string refusal_text(std::string_view reason) { return fmt::format("invalid message: {}", reason); }

// The parser's own description without its exception prefix ("[json.exception.parse_error.101] ").
std::string parse_reason(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  // What the parser read last may be any part of the message: it is left out.
  if (auto last = what.find("; last read:"); last != std::string_view::npos) what = what.substr(0, last);
  return std::string(what);
}

}  // namespace

std::expected<BridgeMessage, BridgeRefusal> read_bridge_message(std::string_view text) {
  Scan found = scan(text);
  // An id of 0 is never one the page made.
  std::optional<uint64_t> id = found.id && *found.id > 0 ? found.id : std::nullopt;
  auto refuse = [&](std::string_view reason) { return std::unexpected(BridgeRefusal{id, refusal_text(reason)}); };
  if (text.size() > kMaxMessageBytes)
    return refuse(fmt::format("the message is larger than {} MiB", kMaxMessageBytes / (1024 * 1024)));
  if (found.depth > kMaxMessageDepth)
    return refuse(fmt::format("values are nested deeper than {} levels", kMaxMessageDepth));
  Json message;
  try {
    // Invalid UTF-8 and escapes that are not valid UTF-16 (a lone surrogate) are parse errors here.
    message = Json::parse(text);
  } catch (const std::exception& e) {
    return refuse(parse_reason(e));
  }
  if (!message.is_object()) return refuse("the message is not a JSON object");
  auto id_it = message.find("id");
  if (id_it == message.end() || !id_it->is_number_unsigned() || id_it->get<uint64_t>() == 0) {
    id.reset();
    return refuse("the message has no id");
  }
  id = id_it->get<uint64_t>();
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) return refuse("the command name is missing or not a string");
  BridgeMessage out;
  out.id = *id;
  out.cmd = cmd_it->get<std::string>();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) out.args = std::move(*a);
  return out;
}

}  // namespace parlune::fw
