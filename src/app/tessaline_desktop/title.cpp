#include "tessaline_desktop/title.hpp"

#include <fmt/format.h>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "tessaline_desktop/app_context.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view TITLE_TARGET = "tessaline_desktop::title";
constexpr std::string_view CHAT_VIEW_LABEL = "main";

std::string_view place_word(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::outside: return "outside";
    case PlaceKind::mount: return "mount";
    case PlaceKind::machine: return "machine";
  }
  return "outside";
}

}  // namespace

std::string title_state_json(const TitleState& state) {
  json::Value machine = nullptr;
  if (state.place.kind == PlaceKind::machine) {
    for (const auto& known : state.machines) {
      if (known.id == state.place.machine) {
        machine = json::Value(known.name);
        break;
      }
    }
  }
  return json::to_text(json::Value::object({{"title", json::Value(PRODUCT_NAME)},
                                            {"lead", json::Value(state.lead)},
                                            {"machine", std::move(machine)},
                                            {"place", json::Value(place_word(state.place.kind))}}));
}

void Title::send(platform::Shell& shell) const {
  auto state = copy();
  auto script = fmt::format("window.titleBar && titleBar.show({})", title_state_json(state));
  (void)shell.post(
      [&shell, view = state.view, script = std::move(script)] { (void)shell.evaluate_script(view, script); });
}

void open_in_chat(platform::Shell& shell, const Title* title, std::string_view path) {
  if (title == nullptr) {
    return;
  }
  auto base = title->copy().base;
  auto navigated = shell.navigate(CHAT_VIEW_LABEL, base + std::string(path));
  if (!navigated) {
    // The shell names a missing view in its error; tell the two apart.
    if (navigated.error().starts_with("no web view")) {
      log_text::warn(TITLE_TARGET, "the title bar found no chat to open a page in");
    } else {
      log_text::warn(
          TITLE_TARGET, "the chat could not open the page the title bar asked for", {{"error", navigated.error()}});
    }
  }
}

std::string post_form_script(std::string_view address) {
  std::string quoted;
  json::append_escaped(quoted, address);
  // The form's own submit, called from the prototype: a field the page
  // named "submit" cannot stand in its way.
  return fmt::format(
      "(function () {{ var form = document.createElement('form'); form.method = 'post'; form.action = {}; "
      "(document.body || document.documentElement).appendChild(form); "
      "HTMLFormElement.prototype.submit.call(form); }})();",
      quoted);
}

void post_in_chat(platform::Shell& shell, const Title* title, std::string_view path) {
  if (title == nullptr) {
    return;
  }
  auto posted = shell.evaluate_script(CHAT_VIEW_LABEL, post_form_script(title->copy().base + std::string(path)));
  if (!posted) {
    log_text::warn(TITLE_TARGET, "the chat could not post what the title bar asked for", {{"error", posted.error()}});
  }
}

}  // namespace tessaline_desktop
