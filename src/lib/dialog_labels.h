#pragma once
// The buttons of the pages' own dialogs, which the page hands over in its language at start and at
// every change of language.
#include <optional>

#include "common/json.h"
#include "framework/application.h"

namespace parlune::lib {

inline constexpr const char* kDialogLabelsEvent = "parlune://dialog-labels";

// {"ok", "cancel"}: two texts of 1 to 64 characters; anything else is no labels.
std::optional<fw::DialogLabels> read_dialog_labels(const Json& payload);

// From now on the dialogs of `app` take the labels the pages send with kDialogLabelsEvent.
void follow_page_dialog_labels(fw::Application& app);

}  // namespace parlune::lib
