#include "lib/dialog_labels.h"

#include <string>

namespace parlune::lib {
namespace {

constexpr size_t kMaxLabel = 64;

std::optional<std::string> label(const Json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty() || text.size() > kMaxLabel) return std::nullopt;
  return text;
}

}  // namespace

std::optional<fw::DialogLabels> read_dialog_labels(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto ok = label(payload, "ok");
  auto cancel = label(payload, "cancel");
  if (!ok || !cancel) return std::nullopt;
  return fw::DialogLabels{*ok, *cancel};
}

void follow_page_dialog_labels(fw::Application& app) {
  fw::Application* target = &app;
  app.listen_native(kDialogLabelsEvent, [target](const Json& payload) {
    if (auto labels = read_dialog_labels(payload)) target->set_dialog_labels(std::move(*labels));
  });
}

}  // namespace parlune::lib
