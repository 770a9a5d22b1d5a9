#pragma once
// Answers about what this platform offers, and the commands that only do work on other platforms.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/dispatcher.h"

namespace parlune::lib {

// The default sample rate of the input device a label selects (absent or empty: the default
// device), or nothing.
using InputRateLookup = std::function<std::optional<uint32_t>(const std::optional<std::string>& label)>;

// The program that the desktop's own key bindings start (`<program> --shortcut ...`).
using ShortcutProgram = std::function<std::string()>;

// get_runtime_capabilities, input_routes, input_sample_rate, web_auth, register_fn_shortcut,
// unregister_fn_shortcut, begin_mic_start, end_mic_start. Without a lookup, input_sample_rate
// answers null; without a program, the key bindings name "parlune".
void register_platform_bodies(BodyTable& table, InputRateLookup lookup = {}, ShortcutProgram program = {});

// The three accessibility answers (copy_text has its body with the clipboard service of the insertions).
void register_shell_bodies(BodyTable& table);

// On a session whose shortcuts need the desktop's own key bindings, the answer carries
// "desktopKeyBindings": {"desktop" (XDG_CURRENT_DESKTOP), "program" (what the bindings start)}.
Json runtime_capabilities(const std::string& shortcut_program = "parlune");
Json input_routes();

}  // namespace parlune::lib
