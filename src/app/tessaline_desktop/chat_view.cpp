#include "tessaline_desktop/chat_view.hpp"

#include "log_text/log.hpp"
#include "tessaline_desktop/menu.hpp"
#include "tessaline_desktop/open_outside.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"
#include "platform/open_outside.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view CHAT_VIEW_TARGET = "tessaline_desktop";

bool web_scheme(std::string_view scheme) { return scheme == "https" || scheme == "http"; }

}  // namespace

Place place_of(std::string_view path) {
  if (!path.starts_with(MOUNT)) {
    return Place{.kind = PlaceKind::outside, .machine = {}};
  }
  auto rest = path.substr(MOUNT.size());
  auto segment = rest.substr(0, rest.find('/'));
  if (!is_machine_id(segment)) {
    return Place{.kind = PlaceKind::mount, .machine = {}};
  }
  return Place{.kind = PlaceKind::machine, .machine = web_text::ascii_lowered(segment)};
}

ChatView::ChatView(platform::Shell& shell, std::string base, PaneSteps& pane, ChatViewParts parts)
    : shell_(shell), base_(std::move(base)), pane_(pane), parts_(std::move(parts)) {}

void ChatView::install(std::string_view view) {
  view_ = std::string(view);
  shell_.on_capture(view, [this](const platform::CaptureRequest& request) { return capture(request); });
  shell_.on_navigation(view, [this](const platform::NavigationRequest& request) { return navigation(request); });
  shell_.on_new_window(view, [this](const platform::NavigationRequest& request) { return new_window(request); });
  shell_.on_page_load(
      view, [this](std::string_view, platform::PageLoad load, std::string_view url) { page_load(load, url); });
}

platform::Decision ChatView::capture(const platform::CaptureRequest& request) const {
  if (request.kind != platform::CaptureKind::microphone) {
    return platform::Decision::deny;
  }
  // Granted without asking, but only to the host's own pages: a frame of
  // any other origin (were one ever to load) gets nothing.
  auto origin = web_text::web_url::parse(request.origin);
  if (!origin || serialized_origin(*origin) != base_) {
    return platform::Decision::deny;
  }
  return platform::Decision::allow;
}

platform::Decision ChatView::navigation(const platform::NavigationRequest& request) {
  auto url = web_text::web_url::parse(request.url);
  if (!url) {
    return platform::Decision::deny;
  }
  if (url->scheme == OPEN_SCHEME) {
    // The link script's ask: never loaded, whatever it holds.
    bool open_host = url->host && web_text::url_host::serialize(*url->host) == OPEN_HOST;
    if (open_host) {
      std::optional<std::string> where;
      std::optional<std::string> address;
      for (auto& [name, value] : web_text::form_pairs(url->query.value_or(""))) {
        if (name == "in") {
          where = std::move(value);
        } else if (name == "url") {
          address = std::move(value);
        }
      }
      auto target = address ? web_text::web_url::parse(*address) : std::nullopt;
      if (target && web_scheme(target->scheme)) {
        // Without a pane in this build, a link meant for it opens in the
        // person's browser rather than nowhere.
        if (where == "pane" && pane_.present()) {
          pane_.later(pane_step(PaneAction::follow, target->href()));
        } else if (where == "outside" || where == "pane") {
          open_outside(shell_, *target);
        }
      }
    }
    return platform::Decision::deny;
  }
  if (serialized_origin(*url) == base_) {
    return platform::Decision::allow;
  }
  // Another origin never loads here. A person's navigation of the page to
  // another site's https address goes to their browser; a frame's load of
  // one opens nothing.
  if (request.main_frame && platform::sign_in_page_may_open(url->href(), parts_.stand_in)) {
    open_in_browser(
        shell_, url->href(), parts_.stand_in, or_show_address(url->href()), platform::OTHER_SITE_NOT_OPENED);
  }
  return platform::Decision::deny;
}

platform::Decision ChatView::new_window(const platform::NavigationRequest& request) {
  auto url = web_text::web_url::parse(request.url);
  if (url && serialized_origin(*url) != base_) {
    open_outside(shell_, *url, or_show_address(url->href()));
  }
  return platform::Decision::deny;
}

platform::Opened ChatView::or_show_address(const std::string& address) {
  // The organisation's platform pages ("Desktop", "Classic UI", "Connect a
  // machine") leave the window this way; the host's page gives the address
  // of those only. The step is posted: the answer may come within the
  // navigation's own handler.
  return [&shell = shell_,
          view = view_,
          page = base_ + "/_desktop/not-opened?address=" + web_text::component_encoded(address)](bool opened) {
    if (opened || view.empty()) return;
    (void)shell.post([&shell, view, page] {
      if (auto shown = shell.navigate(view, page); !shown) {
        log_text::warn(
            CHAT_VIEW_TARGET, "the chat could not show the address it could not open", {{"error", shown.error()}});
      }
    });
  };
}

void ChatView::page_load(platform::PageLoad load, std::string_view text) {
  if (load != platform::PageLoad::finished) {
    return;
  }
  auto url = web_text::web_url::parse(text);
  if (!url) {
    return;
  }
  const auto path = path_of(*url);
  log_text::info(CHAT_VIEW_TARGET, "page drawn in the window", {{"page", path}});

  Title* title = parts_.title ? parts_.title() : nullptr;
  if (title != nullptr && serialized_origin(*url) == title->copy().base) {
    auto place = place_of(path);
    bool known = false;
    if (place.kind == PlaceKind::machine) {
      known = title->with([&](const TitleState& state) {
        for (const auto& machine : state.machines) {
          if (web_text::ascii_iequals(machine.id, place.machine)) {
            return true;
          }
        }
        return false;
      });
    }
    title->with([&](TitleState& state) {
      state.place = place;
      if (place.kind == PlaceKind::outside) {
        // A sign-in boundary: a machine-list read still under way is stale.
        state.machines.clear();
        state.machines_read.reset();
        ++state.generation;
      }
    });
    title->send(shell_);
    (void)shell_.set_menu_enabled(SIGN_OUT, place.kind != PlaceKind::outside);
    if ((place.kind == PlaceKind::mount || (place.kind == PlaceKind::machine && !known)) && parts_.page_drawn) {
      parts_.page_drawn();
    }
  }
  if (parts_.follow_page) {
    parts_.follow_page(path);
  }
  if (parts_.loaded) {
    parts_.loaded(text);
  }
}

}  // namespace tessaline_desktop
