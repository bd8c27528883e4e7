/*
 * Holds the shell's decisions that need no window: which pages and commands count as its own, what
 * a load's events mean, the menus, the folders, and the reading of pane messages. `LoadReader` is
 * the one part that remembers anything between calls; the rest work from their arguments alone.
 * The command check rests on the page check, so a granted command is still refused to a page
 * outside the shell's origin.
 */
#include "platform/shell.hpp"

#include <algorithm>
#include <utility>

#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

namespace tessaline_desktop::platform {

bool is_shell_page(std::string_view url) {
  // The origin, then the path's "/": "tessaline-shell://app.evil/" is another origin.
  if (!url.starts_with(SHELL_ORIGIN)) {
    return false;
  }
  // The origin alone, with no slash after it, is not a shell page either.
  auto rest = url.substr(SHELL_ORIGIN.size());
  return rest.starts_with('/');
}

// Judges from the target's name first and the gesture last. A named target such as "sidebar" is
// never the main frame, even on a click; an empty target, "_self" or "_parent" counts as the main
// frame only with a user gesture.
bool main_frame_of(const NavigationFacts& facts) {
  using web_text::ascii_iequals;
  if (facts.new_window || ascii_iequals(facts.target, "_blank") || ascii_iequals(facts.target, "_top")) {
    return true;
  }
  if (!facts.target.empty() && !ascii_iequals(facts.target, "_self") && !ascii_iequals(facts.target, "_parent")) {
    return false;
  }
  return facts.user_gesture;
}

// Reduces the engine's events to one outcome a load. After `failed(url, true)` has answered
// `failed`, the error page's own start, commit and finish at that address all answer nothing, so
// the failure stays the last thing told.
std::optional<PageLoad> LoadReader::event(EngineLoad event, std::string_view url) {
  switch (event) {
    case EngineLoad::started:
      // The error page starts at the address that failed; any other load
      // that starts ends it, and a later load of that address is its own.
      on_error_page_ = error_page_for_ && *error_page_for_ == url;
      if (on_error_page_) error_page_for_.reset();
      return std::nullopt;
    case EngineLoad::committed:
      failing_ = false;
      if (on_error_page_) return std::nullopt;
      // A load started at another address leaves the remembered one in place; its commit drops it,
      // so a later load of the failed address is reported like any other.
      error_page_for_.reset();
      return PageLoad::started;
    case EngineLoad::finished:
      // The exchange stands first so that the flag is cleared even on an error page. It swallows
      // one finish after a failure; the next load's finish is told again.
      if (std::exchange(failing_, false) || on_error_page_) return std::nullopt;
      return PageLoad::finished;
  }
  return std::nullopt;
}

// Without an error page nothing is reported, yet the flag still silences the finish that may
// follow.
std::optional<PageLoad> LoadReader::failed(std::string_view url, bool error_page) {
  failing_ = true;
  if (!error_page) return std::nullopt;
  error_page_for_ = std::string(url);
  return PageLoad::failed;
}

// Refuses by default: a command missing from the grants, or granted to an empty list of views, is
// denied.
bool command_allowed(const CommandGrants& grants, const CommandCall& call) {
  if (!is_shell_page(call.page_url)) {
    return false;
  }
  auto found = grants.find(call.command);
  if (found == grants.end()) {
    return false;
  }
  return std::ranges::find(found->second, call.view) != found->second.end();
}

// Searches depth first and gives the first match. The pointer reaches into the caller's vectors,
// so it holds only until they are changed. An empty id is refused up front, since it would match
// entries that carry none.
MenuItem* find_menu_item(std::vector<MenuItem>& menu, std::string_view id) {
  if (id.empty()) {
    return nullptr;
  }
  for (auto& item : menu) {
    if (!item.separator && item.id == id) {
      return &item;
    }
    if (auto* inner = find_menu_item(item.children, id)) {
      return inner;
    }
  }
  return nullptr;
}

namespace {

MenuItem shell_item(std::string title, std::string accelerator = {}, MenuRole role = MenuRole::none) {
  MenuItem entry;
  entry.title = std::move(title);
  entry.accelerator = std::move(accelerator);
  entry.role = role;
  return entry;
}

MenuItem separator() {
  MenuItem entry;
  entry.separator = true;
  return entry;
}

MenuItem submenu(std::string title, std::vector<MenuItem> children) {
  MenuItem entry;
  entry.title = std::move(title);
  entry.children = std::move(children);
  return entry;
}

}  // namespace

// These entries are given no id, so `find_menu_item` cannot be used to reach them.
std::vector<MenuItem> standard_menu(std::string_view product) {
  const std::string name(product);
  return {
      submenu(name,
              {shell_item("About " + name, {}, MenuRole::about),
               separator(),
               shell_item("Services"),
               separator(),
               shell_item("Hide " + name, "CmdOrCtrl+H"),
               shell_item("Hide Others", "Alt+CmdOrCtrl+H"),
               shell_item("Show All"),
               separator(),
               shell_item("Quit " + name, "CmdOrCtrl+Q", MenuRole::quit)}),
      submenu("Edit",
              {shell_item("Undo", "CmdOrCtrl+Z"),
               shell_item("Redo", "Shift+CmdOrCtrl+Z"),
               separator(),
               shell_item("Cut", "CmdOrCtrl+X"),
               shell_item("Copy", "CmdOrCtrl+C"),
               shell_item("Paste", "CmdOrCtrl+V"),
               shell_item("Select All", "CmdOrCtrl+A")}),
      submenu("View", {shell_item("Toggle Full Screen", "Ctrl+CmdOrCtrl+F")}),
      submenu("Window",
              {shell_item("Minimize", "CmdOrCtrl+M"),
               shell_item("Zoom"),
               separator(),
               shell_item("Close Window", "CmdOrCtrl+W")}),
  };
}

std::vector<MenuItem> header_bar_menu(std::string_view product) {
  const std::string name(product);
  return {submenu(name,
                  {shell_item("About " + name, {}, MenuRole::about),
                   separator(),
                   shell_item("Quit " + name, "CmdOrCtrl+Q", MenuRole::quit)})};
}

namespace {

// With home "/home/u" and fallback ".local/share", "/srv/data" is taken as it is, while "data" or
// an empty variable gives "/home/u/.local/share".
std::filesystem::path xdg_folder(const std::filesystem::path& home, std::string_view variable,
                                 std::string_view fallback) {
  std::filesystem::path given{std::string(variable)};
  // The XDG rules: a relative path in the variable is invalid and ignored.
  if (!variable.empty() && given.is_absolute()) {
    return given;
  }
  // The fallback must be relative: joining an absolute path would replace `home`.
  return home / std::string(fallback);
}

}  // namespace

std::filesystem::path data_dir_under(const std::filesystem::path& home, std::string_view xdg_data_home,
                                     std::string_view app_id) {
  return xdg_folder(home, xdg_data_home, ".local/share") / std::string(app_id);
}

std::filesystem::path log_dir_under(const std::filesystem::path& home, std::string_view xdg_state_home,
                                    std::string_view app_id) {
  return xdg_folder(home, xdg_state_home, ".local/state") / std::string(app_id) / "logs";
}

// Doubles each ampersand, so "Cut & Paste" becomes "Cut && Paste"; `menu_label_shown` turns it
// back.
std::string menu_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::string menu_label_shown(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    out += title[i];
    // Skips the second of a pair only, so a lone ampersand stays and "&&&" gives "&&".
    if (title[i] == '&' && i + 1 < title.size() && title[i + 1] == '&') ++i;
  }
  return out;
}

// Splits on single spaces and accepts only the exact shapes. "frame 1 a.test -" gives depth 1,
// host "a.test" and an empty origin host.
std::optional<PaneReport> read_pane_message(std::string_view view, std::string_view text) {
  if (text.size() > 600) {
    return std::nullopt;
  }
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // Stopping at five words bounds the work and still shows that a message is too long for either
  // shape. The `<=` keeps an empty word after a trailing space, so "lock on " has three words and
  // is refused.
  while (at <= text.size() && words.size() < 5) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() == 2 && words[0] == "lock" && (words[1] == "on" || words[1] == "off")) {
    return PaneReport::of(std::string(view),
                          words[1] == "on" ? PaneReportKind::pointer_locked : PaneReportKind::pointer_released);
  }
  // At most three digits keeps the depth to 999, which fits an `unsigned`; the unchecked
  // dereference below relies on this test.
  const bool digits = !words.empty() && words.size() == 4 && !words[1].empty() && words[1].size() <= 3 &&
                      web_text::all_decimal_digits(words[1]);
  // Doubled spaces make empty words, refused here; an empty host has to be written as "-".
  if (!digits || words[0] != "frame" || words[2].empty() || words[3].empty()) {
    return std::nullopt;
  }
  const unsigned depth = *web_text::unsigned_decimal<unsigned>(words[1]);
  auto host = [](std::string_view word) { return word == "-" ? std::string() : std::string(word); };
  return PaneReport{.view = std::string(view),
                    .kind = PaneReportKind::frame,
                    .url = {},
                    .host = host(words[2]),
                    .origin_host = host(words[3]),
                    .depth = depth};
}

}  // namespace tessaline_desktop::platform
