#pragma once
#include <string_view>

namespace parlune {
// Names the calling thread. Linux keeps at most 15 bytes; longer names are cut there.
void set_thread_name(std::string_view name);
}
