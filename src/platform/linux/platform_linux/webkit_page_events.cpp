#include "platform_linux/webkit_page_events.hpp"
#include "platform_linux/webkit_state.hpp"
#include "log_text/log.hpp"
#include "web_text/web_url.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

// --- Web view signals ---

// A navigation's policy decision, held until its handler answers. The first
// answer counts; dropped unanswered, it denies. Made on the main thread.
class KeptDecision {
 public:
  explicit KeptDecision(WebKitPolicyDecision* decision)
      : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))), main_(std::this_thread::get_id()) {}
  ~KeptDecision() {
    if (decision_ == nullptr) return;
    if (std::this_thread::get_id() == main_) {
      give(Decision::deny);
      return;
    }
    // The last holder let go on another thread (an answer that could not be
    // posted, checks dropped on a runtime thread). WebKit is only called on
    // the main thread, so the denial goes there as an idle job. When the
    // main loop has already ended the job never runs and the decision is
    // leaked on purpose: unreferencing it here could finalise WebKit objects
    // off the main thread, and the process is ending anyway.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* decision = WEBKIT_POLICY_DECISION(data);
          webkit_policy_decision_ignore(decision);
          g_object_unref(decision);
          return G_SOURCE_REMOVE;
        },
        std::exchange(decision_, nullptr));
  }
  KeptDecision(const KeptDecision&) = delete;
  KeptDecision& operator=(const KeptDecision&) = delete;

  void give(Decision answer) {
    if (decision_ == nullptr) return;
    if (answer == Decision::allow) {
      webkit_policy_decision_use(decision_);
    } else {
      webkit_policy_decision_ignore(decision_);
    }
    g_object_unref(decision_);
    decision_ = nullptr;
  }

 private:
  WebKitPolicyDecision* decision_;
  std::thread::id main_;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // WebKitGTK names the frame only of a response, never of a navigation
  // action: which frame navigates is read from the facts it does give.
  NavigationRequest asked{.view = view->label,
                          .url = text_or_empty(webkit_uri_request_get_uri(request)),
                          .main_frame = main_frame_of(
                              NavigationFacts{.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                              .target = text_or_empty(webkit_navigation_action_get_frame_name(action)),
                                              .user_gesture = webkit_navigation_action_is_user_gesture(action) != 0}),
                          .answer = {}};
  auto& handlers =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? impl->new_window_handlers : impl->navigation_handlers;
  auto found = handlers.find(view->label);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (found != handlers.end() && found->second) {
      (void)found->second(asked);
    }
    // No view ever opens a window of its own; the handler decides what
    // happens to the address instead.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The decision is kept until the handler answers: only this navigation
  // waits; an answer dropped uncalled denies it.
  auto kept = std::make_shared<KeptDecision>(decision);
  asked.answer = [kept](Decision given) { kept->give(given); };
  Decision answer = Decision::allow;
  if (found != handlers.end() && found->second) {
    answer = found->second(asked);
  }
  if (answer != Decision::later) {
    kept->give(answer);
  }
  return TRUE;
}

void report_load(ViewState* view, PageLoad load, const std::string& url) {
  auto* impl = view->shell;
  auto found = impl->load_handlers.find(view->label);
  if (found == impl->load_handlers.end() || !found->second) {
    return;
  }
  found->second(view->label, load, url);
}

// The engine keeps the tooltip of the element last under the pointer until
// the pointer moves, even once another document stands there: a button
// pressed through the accessibility tree (no press of the pointer or a key,
// which end a tooltip themselves) whose page loads leaves its tooltip over
// the page that replaced it. A new document ends it, and the view shows no
// tooltip until the pointer moves, when the engine has looked again at what
// lies under it.
void end_tooltip(ViewState& view) {
  if (!gtk_widget_get_has_tooltip(view.view)) return;
  gtk_widget_set_has_tooltip(view.view, FALSE);
  gtk_widget_trigger_tooltip_query(view.view);
  view.tooltip_ended = true;
}

gboolean on_view_motion(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  if (view->tooltip_ended) {
    view->tooltip_ended = false;
    gtk_widget_set_has_tooltip(widget, TRUE);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (event == WEBKIT_LOAD_COMMITTED) end_tooltip(*view);
  // A load counts as started when it commits: the view's address is then
  // the page's, not the one asked for before redirects.
  EngineLoad engine = EngineLoad::started;
  switch (event) {
    case WEBKIT_LOAD_STARTED: engine = EngineLoad::started; break;
    case WEBKIT_LOAD_COMMITTED: engine = EngineLoad::committed; break;
    case WEBKIT_LOAD_FINISHED: engine = EngineLoad::finished; break;
    case WEBKIT_LOAD_REDIRECTED: return;
  }
  const std::string url = text_or_empty(webkit_web_view_get_uri(web_view));
  const auto load = view->loads.event(engine, url);
  if (event == WEBKIT_LOAD_COMMITTED && view->pane) {
    // A new document, the engine's error page included: what the page
    // holds and asks for counts from here.
    const std::string label = view->label;
    impl->report(PaneReport::of(label, PaneReportKind::committed, url));
    // The report's handler may have removed the view.
    if (!impl->views.contains(label)) {
      return;
    }
  }
  if (load) {
    report_load(view, *load, url);
  }
}

// The engine's process behind a view ended. A view of the application's
// own pages (the chat view, the title bar, the pane's tool bar) loads its
// page again, which redraws what it showed (each page restores its state on
// load); a crash again within a few seconds of the last is left blank, so
// that a page that crashes at once does not restart its process without
// end. A tab of the browser pane holds another site's page and is left as
// it is: the person reloads it.
constexpr auto RELOAD_AFTER_CRASH_GAP = std::chrono::seconds(10);

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  const char* why = "it crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "it went over its memory limit";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = "the application ended it";
  const auto now = std::chrono::steady_clock::now();
  const bool again_soon = view->crashed_at && now - *view->crashed_at < RELOAD_AFTER_CRASH_GAP;
  const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !view->pane && !again_soon;
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) view->crashed_at = now;
  log_text::warn(
      "tessaline_desktop",
      reload ? "a web view's page process ended; the view loads its page again" : "a web view's page process ended",
      {{"view", view->label}, {"why", why}});
  if (!reload) return;
  // The page loads again from the main loop, after this signal: the view
  // is held until then, since it may be removed first. It is opened anew
  // at its address rather than reloaded: the engine's reload after a crash
  // goes out without the window's cookie, which the host then refuses.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        auto* again = WEBKIT_WEB_VIEW(held);
        // The view's own address is gone with its process; its history
        // still holds the page it showed.
        auto* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(again));
        const std::string address = item != nullptr ? text_or_empty(webkit_back_forward_list_item_get_uri(item)) : "";
        if (!address.empty()) webkit_web_view_load_uri(again, address.c_str());
        return G_SOURCE_REMOVE;
      },
      g_object_ref(web_view),
      g_object_unref);
}

// A load failed, before or after its commit. WebKit ends it with a
// finished event all the same, and, unless it was only stopped or replaced
// by another load, shows its own error page at the address (the default
// handler, after this one); neither is the address loading.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  const bool error_page =
      error == nullptr ||
      !(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
  const std::string url = text_or_empty(failing_uri);
  if (auto load = view->loads.failed(url, error_page)) {
    report_load(view, *load, url);
  }
  return FALSE;
}

// What the page shows may have changed: its address, title, loading flag,
// progress, or its history.
void page_state_changed(ViewState* view) {
  auto* impl = view->shell;
  auto found = impl->state_handlers.find(view->label);
  if (found != impl->state_handlers.end() && found->second) {
    found->second(view->label);
  }
}

void on_page_notify(GObject*, GParamSpec*, gpointer data) { page_state_changed(static_cast<ViewState*>(data)); }

void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
  page_state_changed(static_cast<ViewState*>(data));
}

// The site a capture question names: the page's host, with its port when
// it is not the scheme's default, parsed as a browser parses the address (so
// a user name written before the host is never shown as the site). Nothing
// for an address without a host.
std::optional<std::string> site_shown(std::string_view address) {
  auto parsed = web_text::web_url::parse(address);
  if (!parsed || !parsed->host || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::nullopt;
  }
  std::string site = web_text::url_host::serialize(*parsed->host);
  if (parsed->port) {
    // Appended in two steps: g++ 12 at -O3 warns of an overlapping copy
    // inside `":" + std::string` (a false report that -Werror stops on).
    site += ':';
    site += std::to_string(*parsed->port);
  }
  return site;
}

gboolean on_permission(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    // Only a pane page may take the pointer, and only when its handler says so.
    const bool allow =
        view->pane && impl->pointer_lock_handler && impl->pointer_lock_handler(view->label) == Decision::allow;
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  CaptureRequest asked{.view = view->label, .origin = text_or_empty(webkit_web_view_get_uri(web_view))};
  if (webkit_user_media_permission_is_for_display_device(media)) {
    asked.kind = CaptureKind::display;
  } else if (webkit_user_media_permission_is_for_video_device(media)) {
    asked.kind = CaptureKind::camera;
  } else {
    asked.kind = CaptureKind::microphone;
  }
  auto found = impl->capture_handlers.find(view->label);
  Decision answer = Decision::deny;
  if (found != impl->capture_handlers.end() && found->second) {
    answer = found->second(asked);
  }
  if (answer == Decision::allow && view->pane && asked.kind != CaptureKind::display) {
    // A pane page's camera or microphone goes to the person first, naming
    // the site and the device; the request waits for the answer. A request
    // for both names both, since Allow grants both.
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    const std::string device =
        asked.kind == CaptureKind::camera ? (audio ? "camera and microphone" : "camera") : "microphone";
    auto site = site_shown(asked.origin);
    if (!site) {
      // A page without a host to name (a data or blob page, an opaque
      // origin) cannot be put to the person truthfully.
      log_text::info("tessaline_desktop::pane", "a page without a host asked for a capture device; denied");
      webkit_permission_request_deny(request);
      return TRUE;
    }
    if (impl->capture_asking) {
      // One question at a time over all the pane's pages: pages that keep
      // asking get no stack of dialogs, only refusals until the person has
      // answered.
      log_text::info("tessaline_desktop::pane", "a page asked for a capture device while one is asked; denied");
      webkit_permission_request_deny(request);
      return TRUE;
    }
    impl->capture_asking = true;
    g_object_ref(request);
    impl->owner->show_dialog(
        MessageDialog{.kind = DialogKind::warning,
                      .title = fmt::format("Allow {} to use your {}?", *site, device),
                      .message = fmt::format("The page at {} in the browser asks to use your {}.", *site, device),
                      .buttons = {"Don't Allow", "Allow"},
                      .window = view->window},
        [impl, asked, request](std::optional<std::size_t> button) {
          impl->capture_asking = false;
          bool allow = button == 1U;
          if (allow) {
            // Things may have changed while the dialog was up (an agent
            // started driving, the page went): the view's handler is asked
            // again and only a second allow lets the page capture.
            auto found = impl->capture_handlers.find(asked.view);
            allow = impl->views.contains(asked.view) && found != impl->capture_handlers.end() && found->second &&
                    found->second(asked) == Decision::allow;
          }
          if (allow) {
            webkit_permission_request_allow(request);
          } else {
            webkit_permission_request_deny(request);
          }
          g_object_unref(request);
        });
    return TRUE;
  }
  if (answer == Decision::allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A script's `window.open` comes here without a new-window policy decision
// before it (a link with a target comes to `on_decide_policy`): the view's
// new-window handler decides what happens to the address, and no window is
// made either way.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest asked{
      .view = view->label, .url = text_or_empty(webkit_uri_request_get_uri(request)), .main_frame = true, .answer = {}};
  auto found = impl->new_window_handlers.find(view->label);
  if (found != impl->new_window_handlers.end() && found->second) {
    (void)found->second(asked);
  }
  return nullptr;  // no view opens a window of its own
}

}  // namespace

void connect_page_events(ViewState* view) {
  g_signal_connect(view->view, "decide-policy", G_CALLBACK(on_decide_policy), view);
  g_signal_connect(view->view, "load-changed", G_CALLBACK(on_load_changed), view);
  g_signal_connect(view->view, "motion-notify-event", G_CALLBACK(on_view_motion), view);
  g_signal_connect(view->view, "load-failed", G_CALLBACK(on_load_failed), view);
  g_signal_connect(view->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view);
  for (const char* property :
       {"notify::uri", "notify::title", "notify::is-loading", "notify::estimated-load-progress"}) {
    g_signal_connect(view->view, property, G_CALLBACK(on_page_notify), view);
  }
  g_signal_connect(webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(view->view)),
                   "changed",
                   G_CALLBACK(on_history_changed),
                   view);
  g_signal_connect(view->view, "permission-request", G_CALLBACK(on_permission), view);
  g_signal_connect(view->view, "create", G_CALLBACK(on_create), view);
}

void WebKitPageEvents::on_navigation(std::string_view view, NavigationHandler handler) {
  impl_->navigation_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitPageEvents::on_new_window(std::string_view view, NavigationHandler handler) {
  impl_->new_window_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitPageEvents::on_page_load(std::string_view view, PageLoadHandler handler) {
  impl_->load_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitPageEvents::on_page_state(std::string_view view, PageStateHandler handler) {
  impl_->state_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitPageEvents::on_capture(std::string_view view, CaptureHandler handler) {
  impl_->capture_handlers.insert_or_assign(std::string(view), std::move(handler));
}

}  // namespace tessaline_desktop::platform
