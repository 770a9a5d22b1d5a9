#include "common/build_settings.h"

namespace parlune::build {
const char* version() { return PARLUNE_VERSION_TEXT; }
}  // namespace parlune::build
