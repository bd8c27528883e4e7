/*
 * Keeps the title bar, the window's title and the machine menu in line with the shared TitleState,
 * and opens or posts pages in the chat view. A change of that state shows only after a send, which
 * moves to the main thread and pushes the whole state to the page as one script call.
 * TitleMachines fills the state's machine list; MachineMenu awaits it on the executor, then posts
 * back to the shell to show the menu.
 */
#include "tessaline_desktop/title.hpp"

#include <cmath>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "platform/window_buttons.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/lights.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view TITLE_BAR_TARGET = "tessaline_desktop::title";
constexpr std::string_view CHAT_VIEW_LABEL = "main";
constexpr std::string_view MENU_OPEN_SCRIPT = "window.titleBar && titleBar.menu(true)";
constexpr std::string_view MENU_CLOSED_SCRIPT = "window.titleBar && titleBar.menu(false)";

}  // namespace

TitleWords title_words(const TitleState& state) {
  switch (state.place.kind) {
    case PlaceKind::outside: return TitleWords{std::string(PRODUCT_NAME), false};
    case PlaceKind::mount: return TitleWords{"All machines", true};
    case PlaceKind::machine:
      // Ids match without regard to ASCII case, so a place naming "AB12" finds the machine "ab12".
      // A machine not in the list, for instance before the first read, shows the product name but
      // keeps its menu.
      for (const auto& known : state.machines) {
        if (web_text::ascii_iequals(known.id, state.place.machine)) {
          return TitleWords{known.name, true};
        }
      }
      return TitleWords{std::string(PRODUCT_NAME), true};
  }
  return TitleWords{std::string(PRODUCT_NAME), false};
}

std::string title_state_json(const TitleState& state) {
  auto words = title_words(state);
  // JSON has no form for infinity or NaN, so such a lead is sent as null. With that, no note and
  // the mount place, the page gets lead null, menu true, note null and text "All machines".
  json::Value lead = std::isfinite(state.lead) ? json::Value(state.lead) : json::Value(nullptr);
  json::Value note = state.note ? json::Value(*state.note) : json::Value(nullptr);
  return json::to_text(json::Value::object({{"lead", std::move(lead)},
                                            {"menu", json::Value(words.menu)},
                                            {"note", std::move(note)},
                                            {"text", json::Value(std::move(words.text))}}));
}

// From another thread the step captures this and the shell by reference, so both must still exist
// when it runs. The state is copied at that time, so the bar shows what holds then, not what held
// at the call.
void Title::send(platform::Shell& shell) const {
  if (shell.on_main_thread()) {
    send_now(shell);
    return;
  }
  (void)shell.post([this, &shell] { send_now(shell); });
}

void Title::send_now(platform::Shell& shell) const {
  // One copy serves the script and the window title, so the two cannot disagree if the state
  // changes meanwhile.
  auto state = copy();
  const auto words = title_words(state);
  (void)shell.evaluate_script(state.view, fmt::format("window.titleBar && titleBar.show({})", title_state_json(state)));
  auto shown = shell.window_title(state.window);
  // The page was already updated above, so a change of the note alone ends here and leaves the
  // window's title and buttons untouched.
  if (shown && *shown == words.text) {
    return;
  }
  (void)shell.set_window_title(state.window, words.text);
  if (buttons_ != nullptr && buttons_->has_native_window(state.window)) {
    (void)place_lights_once(*buttons_, state.window);
  }
}

void note(platform::Shell& shell, Title* title, std::optional<std::string> text) {
  if (title == nullptr) {
    return;
  }
  // The state has to change before the send, which reads it afresh. An empty text removes the
  // note, since it reaches the page as null.
  title->with([&](TitleState& state) { state.note = std::move(text); });
  title->send(shell);
}

MachineListError machine_list_not_ready() {
  return MachineListError{"Tessaline is still starting. Try again in a moment.",
                          "machine_list_not_ready: the app's own server is not running yet; fix: wait for the window "
                          "to finish opening"};
}

MachineListError machine_list_stale() {
  return MachineListError{"You signed in or out while your machines were being read. Open the menu again.",
                          "machine_list_stale: a sign-in boundary passed while the list was read, so its answer was "
                          "dropped; fix: open the menu again"};
}

TitleMachines::TitleMachines(std::function<Title*()> title, ListMachines list, std::shared_ptr<runtime::Clock> clock)
    : title_(std::move(title)), list_(std::move(list)), clock_(std::move(clock)) {}

asio::awaitable<MachineAnswer> TitleMachines::machines(bool fresh) {
  Title* title = title_ ? title_() : nullptr;
  if (title == nullptr) {
    co_return std::unexpected(machine_list_not_ready());
  }
  if (!fresh) {
    const auto now = clock_->now();
    // A list that was never read, or whose age has reached MACHINE_LIST_FRESH, is not served from
    // the store.
    auto stored = title->with([&](const TitleState& state) -> std::optional<std::vector<KnownMachine>> {
      // A clock that reads earlier than the store also counts as fresh.
      if (state.machines_read && now - *state.machines_read < MACHINE_LIST_FRESH) {
        return state.machines;
      }
      return std::nullopt;
    });
    if (stored) {
      co_return std::move(*stored);
    }
  }
  // Noted before the wait and compared after it: if it is 4 here and 5 when the list arrives, the
  // sign-in changed in between and the answer must not be stored or shown.
  const auto generation = title->with([](const TitleState& state) { return state.generation; });
  if (!list_) {
    co_return std::unexpected(machine_list_not_ready());
  }
  auto read = co_await list_();
  // The result has two layers. A failure of the outer one means that no answer came and is
  // reported as not ready; an error inside it is the list's own and is passed on unchanged.
  // Neither touches the stored list.
  if (!read) {
    co_return std::unexpected(machine_list_not_ready());
  }
  if (!*read) {
    co_return std::move(*read);
  }
  std::string ids = "[";
  for (const auto& machine : **read) {
    if (ids.size() > 1) ids += ",";
    ids += machine.id;
  }
  ids += "]";
  log_text::info(TITLE_BAR_TARGET, "the title bar read the machine list", {{"count", (**read).size()}, {"ids", ids}});
  // Taken after the read, so the time spent waiting for the answer does not count towards the
  // list's age.
  const auto now = clock_->now();
  const bool stored = title->with([&](TitleState& state) {
    if (state.generation != generation) {
      return false;
    }
    state.machines = **read;
    state.machines_read = now;
    return true;
  });
  if (!stored) {
    co_return std::unexpected(machine_list_stale());
  }
  co_return std::move(*read);
}

// The menu always ends with a separator and All Machines, even when the list failed or is empty.
// Three machines give five items; an error or an empty list gives three, the first a disabled line
// that says why.
std::vector<platform::MenuItem> machine_menu_items(const MachineAnswer& answer, const Place& showing) {
  std::vector<platform::MenuItem> items;
  auto plain = [](std::string id, std::string title, bool enabled) {
    platform::MenuItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.enabled = enabled;
    return item;
  };
  if (!answer) {
    items.push_back(plain("machines-unavailable", platform::menu_text(answer.error().human), false));
  } else if (answer->empty()) {
    items.push_back(plain("machines-none", "No machines are connected yet", false));
  } else {
    for (const auto& machine : *answer) {
      auto item = plain(std::string(MACHINE_PREFIX) + machine.id, platform::menu_text(machine.name), true);
      item.check_item = true;
      // The kind is tested too, so no machine is ticked while the place is the mount or outside.
      item.checked = showing.kind == PlaceKind::machine && web_text::ascii_iequals(machine.id, showing.machine);
      items.push_back(std::move(item));
    }
  }
  platform::MenuItem separator;
  separator.separator = true;
  items.push_back(std::move(separator));
  items.push_back(plain(std::string(ALL_MACHINES), "All Machines", true));
  return items;
}

MachineMenu::MachineMenu(platform::Shell& shell, std::function<Title*()> title, std::shared_ptr<TitleMachines> machines,
                         asio::any_io_executor executor)
    : shell_(shell), title_(std::move(title)), machines_(std::move(machines)), executor_(std::move(executor)) {}

// The task is detached and uses this after it suspends, so the menu object must outlive any task
// it has started. The same holds for refresh.
void MachineMenu::open(double x, double y) { asio::co_spawn(executor_, open_task(x, y), asio::detached); }

asio::awaitable<void> MachineMenu::open_task(double x, double y) {
  // Accepts a stored list, so opening the menu again soon need not wait for another read.
  auto answer = co_await machines_->machines(false);
  (void)shell_.post([this, answer = std::move(answer), x, y] { pop_up(answer, x, y); });
}

void MachineMenu::pop_up(const MachineAnswer& answer, double x, double y) {
  Title* title = title_ ? title_() : nullptr;
  if (title == nullptr) {
    return;
  }
  // Read when the menu is about to show, so the tick follows the place of that moment even if the
  // page changed while the list was read.
  auto [showing, view, window] =
      title->with([](const TitleState& state) { return std::tuple(state.place, state.view, state.window); });
  auto items = machine_menu_items(answer, showing);
  if (!answer) {
    log_text::warn(
        TITLE_BAR_TARGET, "the machine menu shows why it has no machines", {{"detail", answer.error().agent}});
  }
  (void)shell_.evaluate_script(view, MENU_OPEN_SCRIPT);
  // The page is told that the menu is open before this call and that it is closed either by the
  // callback or, if the menu could not open, by the branch below, so the bar is not left looking
  // open.
  auto shown = shell_.pop_up_menu(window, std::move(items), platform::Rect{x, y, 0, 0}, [this, view] {
    (void)shell_.evaluate_script(view, MENU_CLOSED_SCRIPT);
  });
  if (!shown) {
    log_text::warn(TITLE_BAR_TARGET, "the machine menu could not open", {{"error", shown.error()}});
    (void)shell_.evaluate_script(view, MENU_CLOSED_SCRIPT);
  }
}

void MachineMenu::refresh() { asio::co_spawn(executor_, refresh_task(), asio::detached); }

asio::awaitable<void> MachineMenu::refresh_task() {
  auto answer = co_await machines_->machines(true);
  if (!answer) {
    log_text::warn(TITLE_BAR_TARGET, "the title bar could not name the machine", {{"detail", answer.error().agent}});
  }
  // Looked up again after the wait instead of being kept across it. The send happens even when the
  // read failed, so the bar still gets the current state.
  if (Title* title = title_ ? title_() : nullptr) {
    title->send(shell_);
  }
}

void open_in_chat(platform::Shell& shell, const Title* title, std::string_view path) {
  if (title == nullptr) {
    return;
  }
  auto base = title->copy().base;
  // Base and path are joined as they stand, with no slash added, so the path has to bring its own.
  auto navigated = shell.navigate(CHAT_VIEW_LABEL, base + std::string(path));
  if (!navigated) {
    // The shell names a missing view in its error; tell the two apart.
    if (navigated.error().starts_with("no web view")) {
      log_text::warn(TITLE_BAR_TARGET, "the title bar found no chat to open a page in");
    } else {
      log_text::warn(
          TITLE_BAR_TARGET, "the chat could not open the page the title bar asked for", {{"error", navigated.error()}});
    }
  }
}

std::string post_form_script(std::string_view address) {
  std::string quoted;
  // Writes the address as an escaped string literal, so a quote or backslash in it cannot end the
  // literal early and break the script.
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
  // Navigating the view would send a GET, so a POST has to be made by a form inside the chat's own
  // page. Success here means that the script was accepted, not that the server answered.
  auto posted = shell.evaluate_script(CHAT_VIEW_LABEL, post_form_script(title->copy().base + std::string(path)));
  if (!posted) {
    log_text::warn(
        TITLE_BAR_TARGET, "the chat could not post what the title bar asked for", {{"error", posted.error()}});
  }
}

}  // namespace tessaline_desktop
