#pragma once
// The desktop entry that registers the program for "parlune:" links, made from the packaged entry.
#include <string>
#include <string_view>

#include "common/result.h"

namespace parlune::shell {

// The packaged entry with the program in its Exec line replaced by `program`, quoted and escaped by
// the Desktop Entry rules (desktop_exec); the Exec line's field codes and every other line are kept.
// Fails when the entry has no Exec line or one that cannot be read. Also serves to point an installed
// entry at another program.
Result<std::string> desktop_entry_for(std::string_view packaged_entry, const std::string& program);

}  // namespace parlune::shell
