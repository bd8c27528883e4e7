#include "platform/headless_shell.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

template <typename Map>
auto find_in(Map& map, std::string_view key) -> decltype(&map.begin()->second) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

std::string no_such(std::string_view what, std::string_view label) {
  return fmt::format("no {} labelled {}", what, label);
}

}  // namespace

HeadlessShell::HeadlessShell(std::optional<std::filesystem::path> home, std::string app_id)
    : home_(std::move(home)), app_id_(std::move(app_id)) {}

void HeadlessShell::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

std::vector<std::string> HeadlessShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool HeadlessShell::start(RunEventHandler handler) {
  handler_ = std::move(handler);
  main_thread_ = std::this_thread::get_id();
  started_ = true;
  record("run");
  RunEvent ready;
  ready.kind = RunEventKind::ready;
  if (handler_) {
    handler_(ready);
  }
  return !exited().has_value();
}

std::size_t HeadlessShell::drain() {
  std::size_t ran = 0;
  while (!exited()) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        break;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
  return ran;
}

int HeadlessShell::run(RunEventHandler handler) {
  if (!start(std::move(handler))) {
    return *exited();
  }
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exited_.has_value() || !queue_.empty(); });
      if (exited_) {
        return *exited_;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

std::optional<int> HeadlessShell::exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

bool HeadlessShell::on_main_thread() const { return started_ && std::this_thread::get_id() == main_thread_; }

ShellResult<> HeadlessShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (refuse_posts || exited_) {
    return std::unexpected(std::string("the event loop is gone"));
  }
  queue_.push_back(std::move(work));
  wake_.notify_one();
  return {};
}

void HeadlessShell::request_exit(int code) {
  record(fmt::format("request_exit {}", code));
  // The request is handled on the main thread, as the loop would.
  std::lock_guard lock(mutex_);
  if (exited_) {
    return;
  }
  queue_.push_back([this, code] { handle_exit_request(code); });
  wake_.notify_one();
}

void HeadlessShell::handle_exit_request(std::optional<int> code) {
  if (exited()) {
    return;
  }
  RunEvent event;
  event.kind = RunEventKind::exit_requested;
  event.code = code;
  if (handler_) {
    handler_(event);
  }
  if (event.prevented()) {
    record("exit prevented");
    return;
  }
  finish(code.value_or(0));
}

void HeadlessShell::finish(int code) {
  RunEvent event;
  event.kind = RunEventKind::exit;
  if (handler_) {
    handler_(event);
  }
  record(fmt::format("exit {}", code));
  std::lock_guard lock(mutex_);
  exited_ = code;
  queue_.clear();
  wake_.notify_all();
}

void HeadlessShell::close_windows() {
  record("close_windows");
  bool had_windows = !windows_.empty();
  for (auto& [label, window] : windows_) {
    if (auto* handler = find_in(window_handlers_, label); handler && *handler) {
      (*handler)(WindowEvent{.kind = WindowEventKind::destroyed});
    }
  }
  windows_.clear();
  views_.clear();
  if (had_windows) {
    // The last window is gone: an exit request without a code.
    std::lock_guard lock(mutex_);
    queue_.push_back([this] { handle_exit_request(std::nullopt); });
    wake_.notify_one();
  }
}

ShellResult<> HeadlessShell::create_window(const WindowSpec& spec) {
  record(fmt::format("create_window {} \"{}\" {}x{} min {}x{}",
                     spec.label,
                     spec.title,
                     spec.inner.width,
                     spec.inner.height,
                     spec.min_inner.width,
                     spec.min_inner.height));
  if (refuse_windows) {
    return std::unexpected(std::string("the window system refused the window"));
  }
  if (windows_.contains(spec.label)) {
    return std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
  }
  HeadlessWindow made;
  made.spec = spec;
  made.inner = spec.inner;
  made.title = spec.title;
  windows_.emplace(spec.label, std::move(made));
  return {};
}

ShellResult<Size> HeadlessShell::inner_size(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second.inner;
}

ShellResult<double> HeadlessShell::scale_factor(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second.scale;
}

ShellResult<bool> HeadlessShell::is_fullscreen(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second.fullscreen;
}

ShellResult<> HeadlessShell::set_inner_size(std::string_view window, Size inner) {
  record(fmt::format("set_inner_size {} {}x{}", window, inner.width, inner.height));
  auto* found = find_in(windows_, window);
  if (found == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  // Like the window system, never smaller than the window's minimum.
  found->inner =
      Size{std::max(inner.width, found->spec.min_inner.width), std::max(inner.height, found->spec.min_inner.height)};
  return {};
}

ShellResult<std::string> HeadlessShell::window_title(std::string_view window) const {
  const auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second.title;
}

ShellResult<> HeadlessShell::set_window_title(std::string_view window, std::string_view title) {
  record(fmt::format("set_window_title {} \"{}\"", window, title));
  auto* found = find_in(windows_, window);
  if (found == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  found->title = std::string(title);
  return {};
}

void HeadlessShell::on_window_event(std::string_view window, WindowEventHandler handler) {
  record(fmt::format("on_window_event {}", window));
  window_handlers_.insert_or_assign(std::string(window), std::move(handler));
}

ShellResult<> HeadlessShell::add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) {
  record(fmt::format("add_web_view {} {} {} at {},{} {}x{} scripts {}",
                     window,
                     spec.label,
                     spec.url,
                     bounds.x,
                     bounds.y,
                     bounds.width,
                     bounds.height,
                     spec.init_scripts.size()));
  if (refuse_windows) {
    return std::unexpected(std::string("the window system refused the view"));
  }
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  if (views_.contains(spec.label)) {
    return std::unexpected(fmt::format("a web view labelled {} already exists", spec.label));
  }
  views_.emplace(spec.label,
                 HeadlessView{.window = std::string(window),
                              .spec = spec,
                              .bounds = bounds,
                              .url = spec.url,
                              .title = {},
                              .loading = false,
                              .steps = {},
                              .scripts = {},
                              .focused = false,
                              .visible = true,
                              .divider = false,
                              .drag = {},
                              .filters = {},
                              .capture = {},
                              .keeps_capture = false});
  if (spec.pane) {
    pane_reports(PaneReport::of(spec.label, PaneReportKind::made));
  }
  return {};
}

ShellResult<> HeadlessShell::set_bounds(std::string_view view, Rect bounds) {
  record(fmt::format("set_bounds {} {},{} {}x{}", view, bounds.x, bounds.y, bounds.width, bounds.height));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  found->bounds = bounds;
  return {};
}

ShellResult<> HeadlessShell::navigate(std::string_view view, std::string_view url) {
  record(fmt::format("navigate {} {}", view, url));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  found->url = std::string(url);
  return {};
}

ShellResult<> HeadlessShell::evaluate_script(std::string_view view, std::string_view script) {
  record(fmt::format("evaluate_script {} {}", view, script));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  found->scripts.emplace_back(script);
  return {};
}

ShellResult<> HeadlessShell::focus(std::string_view view) {
  record(fmt::format("focus {}", view));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  for (auto& [label, other] : views_) {
    other.focused = false;
  }
  found->focused = true;
  return {};
}

void HeadlessShell::on_navigation(std::string_view view, NavigationHandler handler) {
  record(fmt::format("on_navigation {}", view));
  navigation_handlers_.insert_or_assign(std::string(view), std::move(handler));
}

void HeadlessShell::on_new_window(std::string_view view, NavigationHandler handler) {
  record(fmt::format("on_new_window {}", view));
  new_window_handlers_.insert_or_assign(std::string(view), std::move(handler));
}

// Not recorded: a page's state watcher is part of making the page.
void HeadlessShell::on_page_state(std::string_view view, PageStateHandler handler) {
  state_handlers_.insert_or_assign(std::string(view), std::move(handler));
}

void HeadlessShell::on_page_load(std::string_view view, PageLoadHandler handler) {
  record(fmt::format("on_page_load {}", view));
  load_handlers_.insert_or_assign(std::string(view), std::move(handler));
}

void HeadlessShell::on_capture(std::string_view view, CaptureHandler handler) {
  record(fmt::format("on_capture {}", view));
  capture_handlers_.insert_or_assign(std::string(view), std::move(handler));
}

void HeadlessShell::serve_shell_pages(ShellPages pages) {
  record(fmt::format("serve_shell_pages {}", pages.pages.size()));
  shell_pages_ = std::move(pages);
}

void HeadlessShell::on_command(CommandGrants grants, CommandHandler handler) {
  record(fmt::format("on_command {}", grants.size()));
  grants_ = std::move(grants);
  command_handler_ = std::move(handler);
}

void HeadlessShell::set_menu(std::vector<MenuItem> menu, MenuHandler handler) {
  record(fmt::format("set_menu {}", menu.size()));
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
}

ShellResult<> HeadlessShell::set_menu_enabled(std::string_view id, bool enabled) {
  record(fmt::format("set_menu_enabled {} {}", id, enabled));
  auto* item = find_menu_item(menu_, id);
  if (item == nullptr) {
    return std::unexpected(fmt::format("no menu item {}", id));
  }
  item->enabled = enabled;
  return {};
}

void HeadlessShell::show_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  record(fmt::format("show_dialog \"{}\"", dialog.title));
  dialogs_.push_back(dialog);
  dialog_answers_.push_back(std::move(answer));
}

ShellResult<> HeadlessShell::pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                                         std::function<void()> closed) {
  record(fmt::format("pop_up_menu {} {} {}", window, at.x, at.y));
  if (refuse_pop_ups) {
    return std::unexpected(std::string("the menu cannot be shown"));
  }
  if (find_in(windows_, window) == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  pop_up_ = PopUp{.window = std::string(window), .items = std::move(items), .at = at};
  pop_up_closed_ = std::move(closed);
  return {};
}

void HeadlessShell::choose_pop_up(std::optional<std::string_view> id) {
  if (!pop_up_) {
    return;
  }
  auto items = std::move(pop_up_->items);
  pop_up_.reset();
  auto closed = std::move(pop_up_closed_);
  pop_up_closed_ = nullptr;
  if (id) {
    auto* item = find_menu_item(items, *id);
    if (item != nullptr && item->enabled && menu_handler_) {
      menu_handler_(*id);
    }
  }
  if (closed) {
    closed();
  }
}

ShellResult<> HeadlessShell::set_quit_hook(QuitHook hook) {
  record("set_quit_hook");
  if (quit_hook_) {
    return std::unexpected(std::string("a quit hook is already set"));
  }
  quit_hook_ = std::move(hook);
  return {};
}

ShellResult<> HeadlessShell::open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) {
  record(fmt::format("open_outside {}", url));
  if (refuse_open) {
    return std::unexpected(std::string("could not start the opener"));
  }
  {
    std::lock_guard lock(mutex_);
    opened_outside_.emplace_back(url);
  }
  // The stand-in opener ends at once, on the caller's thread.
  if (ended) {
    ended(open_fails_later ? ShellResult<>(std::unexpected(std::string("the opener ended with status 4")))
                           : ShellResult<>());
  }
  return {};
}

std::vector<std::string> HeadlessShell::opened_outside() const {
  std::lock_guard lock(mutex_);
  return opened_outside_;
}

ShellResult<std::filesystem::path> HeadlessShell::log_dir() const {
  if (!home_) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return log_dir_under(*home_, "", app_id_);
}

ShellResult<std::filesystem::path> HeadlessShell::data_dir() const {
  if (!home_) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return data_dir_under(*home_, "", app_id_);
}

bool HeadlessShell::window_event(std::string_view window, const WindowEvent& event) {
  if (auto* handler = find_in(window_handlers_, window); handler && *handler) {
    // A copy: the handler may replace itself.
    auto call = *handler;
    call(event);
  }
  return event.kept_open();
}

bool HeadlessShell::request_close(std::string_view window) {
  if (!windows_.contains(window)) {
    return false;
  }
  if (window_event(window, WindowEvent{.kind = WindowEventKind::close_requested})) {
    return true;
  }
  (void)destroy_window(window);
  return false;
}

void HeadlessShell::drag_divider(std::string_view label, DragPhase phase, double x) {
  auto* found = find_in(views_, label);
  if (found == nullptr || !found->divider || !found->drag) {
    return;
  }
  auto drag = found->drag;
  drag(DividerDrag{.phase = phase, .x = x});
}

bool HeadlessShell::press_key(const KeyPress& press) {
  if (!key_handler_) {
    return false;
  }
  auto handler = key_handler_;
  return handler(press);
}

ShellResult<> HeadlessShell::show_window(std::string_view window) {
  record(fmt::format("show_window {}", window));
  auto* found = find_in(windows_, window);
  if (found == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  found->visible = true;
  return {};
}

ShellResult<> HeadlessShell::hide_window(std::string_view window) {
  record(fmt::format("hide_window {}", window));
  auto* found = find_in(windows_, window);
  if (found == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  found->visible = false;
  return {};
}

ShellResult<> HeadlessShell::front_window(std::string_view window) {
  record(fmt::format("front_window {}", window));
  auto* found = find_in(windows_, window);
  if (found == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  found->visible = true;
  return {};
}

ShellResult<> HeadlessShell::destroy_window(std::string_view window) {
  record(fmt::format("destroy_window {}", window));
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  const std::string label(window);
  window_event(label, WindowEvent{.kind = WindowEventKind::destroyed});
  std::erase_if(views_, [&](const auto& entry) { return entry.second.window == label; });
  windows_.erase(label);
  window_handlers_.erase(label);
  if (windows_.empty()) {
    std::lock_guard lock(mutex_);
    queue_.push_back([this] { handle_exit_request(std::nullopt); });
    wake_.notify_one();
  }
  return {};
}

ShellResult<bool> HeadlessShell::window_visible(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second.visible;
}

ShellResult<Rect> HeadlessShell::window_frame(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  Rect frame = found->second.frame;
  frame.width = found->second.inner.width;
  frame.height = found->second.inner.height;
  return frame;
}

ShellResult<Rect> HeadlessShell::work_area(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second.area;
}

ShellResult<> HeadlessShell::move_window(std::string_view window, double x, double y) {
  record(fmt::format("move_window {} {},{}", window, x, y));
  auto* found = find_in(windows_, window);
  if (found == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  found->frame.x = x;
  found->frame.y = y;
  return {};
}

ShellResult<PageState> HeadlessShell::page_state(std::string_view view) const {
  auto found = views_.find(view);
  if (found == views_.end()) {
    return std::unexpected(no_such("web view", view));
  }
  const auto& v = found->second;
  return PageState{.url = v.url,
                   .title = v.title,
                   .loading = v.loading,
                   .progress = v.loading ? 0.5 : 1.0,
                   .back = false,
                   .forward = false};
}

ShellResult<> HeadlessShell::page_step(std::string_view view, PageStep step) {
  static constexpr std::string_view NAMES[] = {"back", "forward", "reload", "stop"};
  record(fmt::format("page_step {} {}", view, NAMES[static_cast<std::size_t>(step)]));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  found->steps.push_back(step);
  return {};
}

ShellResult<> HeadlessShell::call_function(std::string_view view, std::string_view world, std::string_view body,
                                           ScriptAnswer answer) {
  record(fmt::format("call_function {} {}", view, world));
  if (find_in(views_, view) == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  if (play_function) {
    play_function(FunctionCall{std::string(view), std::string(world), std::string(body)}, std::move(answer));
    return {};
  }
  std::lock_guard lock(mutex_);
  queue_.emplace_back(
      [answer = std::move(answer)] { answer(std::unexpected(std::string("this shell runs no page scripts"))); });
  wake_.notify_one();
  return {};
}

ShellResult<> HeadlessShell::snapshot(std::string_view view, SnapshotAnswer answer) {
  record(fmt::format("snapshot {}", view));
  if (find_in(views_, view) == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  if (play_snapshot) {
    play_snapshot(view, std::move(answer));
    return {};
  }
  std::lock_guard lock(mutex_);
  queue_.emplace_back(
      [answer = std::move(answer)] { answer(std::unexpected(std::string("this shell draws no pictures"))); });
  wake_.notify_one();
  return {};
}

ShellResult<> HeadlessShell::remove_web_view(std::string_view view) {
  record(fmt::format("remove_web_view {}", view));
  auto found = views_.find(view);
  if (found == views_.end()) {
    return std::unexpected(no_such("web view", view));
  }
  const bool pane = found->second.spec.pane;
  views_.erase(found);
  if (pane) {
    pane_reports(PaneReport::of(std::string(view), PaneReportKind::gone));
  }
  return {};
}

ShellResult<> HeadlessShell::move_web_view(std::string_view view, std::string_view window) {
  record(fmt::format("move_web_view {} {}", view, window));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  found->window = std::string(window);
  return {};
}

ShellResult<> HeadlessShell::set_view_visible(std::string_view view, bool visible) {
  record(fmt::format("set_view_visible {} {}", view, visible));
  auto* found = find_in(views_, view);
  if (found == nullptr) {
    return std::unexpected(no_such("web view", view));
  }
  found->visible = visible;
  return {};
}

ShellResult<> HeadlessShell::add_divider(std::string_view window, std::string_view label, Rect bounds,
                                         DividerHandler handler) {
  record(fmt::format("add_divider {} {}", window, label));
  if (refuse_windows) {
    return std::unexpected(std::string("the window system refused the divider"));
  }
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  if (views_.contains(label)) {
    return std::unexpected(fmt::format("a view labelled {} already exists", label));
  }
  HeadlessView made;
  made.window = std::string(window);
  made.bounds = bounds;
  made.spec.label = std::string(label);
  made.divider = true;
  made.drag = std::move(handler);
  views_.emplace(std::string(label), std::move(made));
  return {};
}

void HeadlessShell::on_key(KeyHandler handler) {
  record("on_key");
  key_handler_ = std::move(handler);
}

ShellResult<> HeadlessShell::set_menu_text(std::string_view id, std::string_view text) {
  record(fmt::format("set_menu_text {} \"{}\"", id, text));
  auto* item = find_menu_item(menu_, id);
  if (item == nullptr) {
    return std::unexpected(fmt::format("no menu item {}", id));
  }
  item->title = std::string(text);
  return {};
}

void HeadlessShell::resize(std::string_view window, Size inner) {
  if (auto* found = find_in(windows_, window)) {
    found->inner = inner;
  }
  window_event(window, WindowEvent{.kind = WindowEventKind::resized});
}

void HeadlessShell::set_fullscreen(std::string_view window, bool fullscreen) {
  if (auto* found = find_in(windows_, window)) {
    found->fullscreen = fullscreen;
  }
  window_event(window, WindowEvent{.kind = WindowEventKind::resized});
}

Decision HeadlessShell::page_navigates(std::string_view view, std::string_view url, bool main_frame) {
  auto decision = Decision::allow;
  if (auto* handler = find_in(navigation_handlers_, view); handler && *handler) {
    auto answer = [this, view = std::string(view), url = std::string(url), main_frame](Decision given) {
      late_decisions_.push_back(LateDecision{.view = view, .url = url, .decision = given});
      if (given == Decision::allow && main_frame) {
        if (auto* found = find_in(views_, view)) {
          found->url = url;
        }
      }
    };
    decision = (*handler)(NavigationRequest{
        .view = std::string(view), .url = std::string(url), .main_frame = main_frame, .answer = std::move(answer)});
  }
  if (decision == Decision::allow && main_frame) {
    if (auto* found = find_in(views_, view)) {
      found->url = std::string(url);
    }
  }
  return decision;
}

void HeadlessShell::page_state_changes(std::string_view view) {
  if (auto* handler = find_in(state_handlers_, view); handler && *handler) {
    (*handler)(view);
  }
}

void HeadlessShell::page_titled(std::string_view view, std::string_view title) {
  if (auto* found = find_in(views_, view)) {
    found->title = std::string(title);
  }
  page_state_changes(view);
}

Decision HeadlessShell::page_opens_window(std::string_view view, std::string_view url) {
  if (auto* handler = find_in(new_window_handlers_, view); handler && *handler) {
    return (*handler)(
        NavigationRequest{.view = std::string(view), .url = std::string(url), .main_frame = true, .answer = {}});
  }
  return Decision::allow;
}

void HeadlessShell::page_loads(std::string_view view, PageLoad load, std::string_view url) {
  if (auto* shown = find_in(views_, view)) {
    shown->loading = load == PageLoad::started;
    if (!url.empty()) {
      shown->url = std::string(url);
    }
    if (load == PageLoad::started && shown->spec.pane) {
      pane_reports(PaneReport::of(std::string(view), PaneReportKind::committed, std::string(url)));
    }
  }
  if (auto* handler = find_in(load_handlers_, view); handler && *handler) {
    (*handler)(view, load, url);
  }
  // A load changes what the page shows.
  page_state_changes(view);
}

Decision HeadlessShell::page_asks_capture(const CaptureRequest& request) {
  if (auto* handler = find_in(capture_handlers_, request.view); handler && *handler) {
    return (*handler)(request);
  }
  return Decision::deny;
}

CommandReply HeadlessShell::page_calls(std::string_view view, std::string_view command, std::string_view payload) {
  const auto* shown = this->view(view);
  CommandCall call{.view = std::string(view),
                   .page_url = shown ? shown->url : std::string(),
                   .command = std::string(command),
                   .payload = std::string(payload)};
  if (!command_allowed(grants_, call)) {
    return std::unexpected(fmt::format("{} not allowed", command));
  }
  if (!command_handler_) {
    return std::unexpected(std::string("no command handler"));
  }
  return command_handler_(call);
}

std::optional<ShellPage> HeadlessShell::fetch_shell_page(std::string_view url) const {
  if (!is_shell_page(url)) {
    return std::nullopt;
  }
  auto path = url.substr(SHELL_ORIGIN.size());
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  auto found = shell_pages_.pages.find(path);
  if (found == shell_pages_.pages.end()) {
    return std::nullopt;
  }
  return found->second;
}

void HeadlessShell::click_menu(std::string_view id) {
  // A disabled item cannot be chosen; ids the menu does not hold (the title
  // bar's machine menu) still reach the handler.
  if (const auto* item = find_menu_item(menu_, id); item != nullptr && !item->enabled) {
    return;
  }
  if (menu_handler_) {
    menu_handler_(id);
  }
}

void HeadlessShell::answer_dialog(std::optional<std::size_t> button) {
  if (dialog_answers_.empty()) {
    return;
  }
  auto answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  dialogs_.erase(dialogs_.begin());
  if (answer) {
    answer(button);
  }
}

void HeadlessShell::quit_from_keyboard() {
  record("quit_from_keyboard");
  if (quit_hook_ && !quit_hook_()) {
    record("quit put off");
    return;
  }
  request_exit(0);
}

ShellResult<> HeadlessShell::compile_content_filter(std::string_view id, std::string json,
                                                    std::function<void(ShellResult<> compiled)> done) {
  record(fmt::format("compile_content_filter {}", id));
  if (no_filter_store) {
    return std::unexpected(std::string("no filter store"));
  }
  filter_sources_[std::string(id)] = std::move(json);
  const bool refused = std::ranges::find(refuse_filters, id) != refuse_filters.end();
  if (refused) {
    filter_sources_.erase(std::string(id));
  }
  // The compiler answers in a later turn of the loop, as a real one does.
  return post([refused, done = std::move(done)] {
    if (refused) {
      done(std::unexpected(std::string("the rules did not compile")));
    } else {
      done({});
    }
  });
}

ShellResult<> HeadlessShell::add_content_filter(std::string_view view, std::string_view id) {
  record(fmt::format("add_content_filter {} {}", view, id));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  if (!filter_sources_.contains(id)) {
    return std::unexpected(fmt::format("no filter compiled as {}", id));
  }
  shown->filters.emplace_back(id);
  return {};
}

ShellResult<> HeadlessShell::remove_content_filter(std::string_view view, std::string_view id) {
  record(fmt::format("remove_content_filter {} {}", view, id));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  std::erase(shown->filters, std::string(id));
  return {};
}

ShellResult<> HeadlessShell::round_trip(std::string_view view, std::function<void()> done) {
  record(fmt::format("round_trip {}", view));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  if (!answer_round_trips) {
    held_round_trips_.push_back(std::move(done));
    return {};
  }
  return post(std::move(done));
}

void HeadlessShell::answer_held_round_trips() {
  for (auto& done : std::exchange(held_round_trips_, {})) {
    done();
  }
}

void HeadlessShell::on_pane_reports(PaneReportHandler handler) { pane_report_handler_ = std::move(handler); }

void HeadlessShell::on_pointer_lock(PointerLockHandler handler) { pointer_lock_handler_ = std::move(handler); }

void HeadlessShell::pane_reports(PaneReport report) {
  if (pane_report_handler_) {
    pane_report_handler_(report);
  }
}

Decision HeadlessShell::page_asks_pointer_lock(std::string_view view) {
  return pointer_lock_handler_ ? pointer_lock_handler_(view) : Decision::deny;
}

void HeadlessShell::set_capture(std::string_view view, CaptureStates states, bool keeps) {
  if (auto* shown = find_in(views_, view)) {
    shown->capture = states;
    shown->keeps_capture = keeps;
  }
}

ShellResult<CaptureStates> HeadlessShell::capture_states(std::string_view view) const {
  const auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  CaptureStates states = shown->capture;
  if (!display_capture) {
    // Unreadable here: never proven off.
    states.display = true;
  }
  return states;
}

ShellResult<> HeadlessShell::end_capture(std::string_view view, std::function<void()> confirmed) {
  record(fmt::format("end_capture {}", view));
  auto* shown = find_in(views_, view);
  if (shown == nullptr || shown->divider) {
    return std::unexpected(no_such("web view", view));
  }
  if (!shown->keeps_capture) {
    shown->capture.microphone = shown->capture.camera = false;
    if (display_capture) {
      shown->capture.display = false;
    }
  }
  if (!confirm_capture) {
    return {};
  }
  return post(std::move(confirmed));
}

const HeadlessView* HeadlessShell::view(std::string_view label) const {
  auto found = views_.find(label);
  return found == views_.end() ? nullptr : &found->second;
}

}  // namespace tessaline_desktop::platform
