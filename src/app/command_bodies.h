#pragma once
#include "lib/run.h"

namespace parlune::app {
// The features' contributions to start-up: command bodies and setup steps.
lib::AppParts program_parts();
}
