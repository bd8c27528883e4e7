/*
 * Carries what pane pages do to the shell's report handler, and the agent's commands to those
 * pages. Reports arrive two ways: an injected script posts strings through a message channel, and
 * resource signals give the address of each load and redirection. Commands aimed at a page find it
 * by label and return an error when the label names no pane page. Asynchronous ones pass WebKit a
 * heap-allocated record, which the completion callback takes back and frees. A filter can be added
 * to a page only after its compilation has completed, because the completion is what stores it in
 * the shared state.
 */
#include "platform_linux/webkit_pane_views.hpp"
#include "platform_linux/webkit_state.hpp"

#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

// Runs in every frame of a pane page, in the agent's script world, where
// the page's own scripts cannot reach: reports the frame's host, its
// origin's host (empty when opaque) and its depth, then every change of
// pointer lock in its document, through the `tessalinePane` channel.
constexpr std::string_view PANE_FRAME_SCRIPT =
    "(function(){"
    "const h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.tessalinePane;"
    "if(!h)return;"
    "const post=function(m){try{h.postMessage(m);}catch(e){}};"
    "let depth=0;"
    "try{for(let w=window;w!==w.parent&&depth<64;w=w.parent)depth++;}catch(e){depth=64;}"
    "let origin='';"
    "try{if(self.origin!=='null')origin=new URL(self.origin).hostname;}catch(e){}"
    "let host='';"
    "try{host=location.hostname;}catch(e){}"
    "post('frame '+depth+' '+(host||'-')+' '+(origin||'-'));"
    "document.addEventListener('pointerlockchange',function(){"
    "post(document.pointerLockElement?'lock on':'lock off');},true);"
    "})();";

constexpr const char* PANE_CHANNEL = "tessalinePane";

// A message of the script every frame of a pane page runs in the agent's
// world; its reply is empty.
gboolean on_frame_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  // A message that is not a string, or that `read_pane_message` makes nothing of, is dropped but
  // still gets its reply below.
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto report = read_pane_message(view->label, text);
    g_free(text);
    if (report) {
      impl->report(*report);
    }
  }
  // The channel is registered with a reply, so the script's `postMessage` gives a promise that
  // stays pending until a value is returned here. TRUE then tells WebKit that the message was
  // handled.
  JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

// Which view a resource of a pane page belongs to: kept by label, so a
// resource that outlives its view reports nothing.
struct ResourceOwner {
  // Not owned: the label guards against a view that is gone, while the state itself has to outlive
  // the signal connection.
  WebKitState* impl = nullptr;
  std::string label;
};

// GLib calls this when the handler's closure is released, on a disconnect or with the resource's
// end, so the record lives exactly as long as the connection.
void free_resource_owner(gpointer data, GClosure*) { delete static_cast<ResourceOwner*>(data); }

void report_request(WebKitState& impl, const std::string& label, WebKitURIRequest* request) {
  if (!impl.views.contains(label)) {
    return;
  }
  impl.report(PaneReport::of(label, PaneReportKind::request, text_or_empty(webkit_uri_request_get_uri(request))));
}

// The new request of a redirection.
void on_resource_sent(WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer data) {
  // The signal also comes for requests that follow no redirection, with a null response. The first
  // request is already reported when the load starts, so skipping these avoids a double report: a
  // load of A redirected to B gives A from `on_resource_load_started` and B from here.
  if (redirected == nullptr) {
    return;
  }
  auto* owner = static_cast<ResourceOwner*>(data);
  report_request(*owner->impl, owner->label, request);
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  const std::string label = view->label;
  // The handler gets its own copy of the label rather than the ViewState pointer, which could
  // dangle once the view is removed.
  g_signal_connect_data(resource,
                        "sent-request",
                        G_CALLBACK(on_resource_sent),
                        new ResourceOwner{.impl = impl, .label = label},
                        free_resource_owner,
                        GConnectFlags{});
  report_request(*impl, label, request);
}

}  // namespace

// The script and the channel must name the same script world: a handler is visible only in the
// world it is registered for, and the script returns at once when it finds none. Injection at
// document start puts the pointer lock listener in place before the page's own scripts run, and
// the two null lists leave no address out.
void add_pane_frame_script(WebKitUserContentManager* content) {
  WebKitUserScript* frames = webkit_user_script_new_for_world(std::string(PANE_FRAME_SCRIPT).c_str(),
                                                              WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                              std::string(AGENT_WORLD).c_str(),
                                                              nullptr,
                                                              nullptr);
  webkit_user_content_manager_add_script(content, frames);
  // The manager keeps its own reference to the script, so the local one is dropped.
  webkit_user_script_unref(frames);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, PANE_CHANNEL, std::string(AGENT_WORLD).c_str());
}

// The detail after `::` limits the first handler to this channel's messages. Both handlers get the
// bare `view` pointer, so the ViewState has to live as long as the signals can fire.
void connect_pane_reports(WebKitUserContentManager* content, ViewState* view) {
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + PANE_CHANNEL).c_str(),
                   G_CALLBACK(on_frame_message),
                   view);
  g_signal_connect(view->view, "resource-load-started", G_CALLBACK(on_resource_load_started), view);
}

// --- The agent's control of the pane's pages ---

namespace {

// State of one pending compilation, made by `compile_content_filter` and freed by
// `filter_compiled`.
struct Compiling {
  WebKitState* impl = nullptr;
  std::string id;
  std::function<void(ShellResult<> compiled)> done;
};

void filter_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  // On failure the map is left alone, so a filter compiled earlier under the same id stays usable.
  if (filter == nullptr) {
    std::string why = error != nullptr ? text_or_empty(error->message) : std::string();
    if (error != nullptr) {
      g_error_free(error);
    }
    compiling->done(std::unexpected(std::move(why)));
    return;
  }
  auto& filters = compiling->impl->filters;
  // The map owns one reference to each filter. The old entry has to be erased first, since
  // `emplace` leaves an existing key as it is and the new filter would be lost.
  if (auto old = filters.find(compiling->id); old != filters.end()) {
    webkit_user_content_filter_unref(old->second);
    filters.erase(old);
  }
  filters.emplace(compiling->id, filter);
  compiling->done({});
}

// The view of a pane page, or null.
WebKitWebView* pane_view(const WebKitState& impl, std::string_view label) {
  // Dividers and views outside the pane count as missing, so the agent's commands cannot reach the
  // shell's other views.
  auto found = impl.views.find(label);
  if (found == impl.views.end() || found->second->divider || !found->second->pane) {
    return nullptr;
  }
  return WEBKIT_WEB_VIEW(found->second->view);
}

struct RoundTrip {
  WebKitState* impl = nullptr;
  std::string label;
  std::function<void()> done;
};

void round_trip_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RoundTrip> trip(static_cast<RoundTrip*>(data));
  // No error is asked for: a script that failed gives null, which counts as an answer just as a
  // value does.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    g_object_unref(value);
  }
  // Whatever the script gave, the page's process has answered; a view
  // removed meanwhile answers nothing.
  if (trip->impl->views.contains(trip->label)) {
    trip->done();
  }
}

}  // namespace

ShellResult<> WebKitPaneViews::compile_content_filter(std::string_view id, std::string json,
                                                      std::function<void(ShellResult<> compiled)> done) {
  // The store is made by the first compilation and kept for later ones. A failure here is returned
  // directly and `done` is never called; once the save has started, the outcome comes through
  // `done` alone.
  if (impl_->filter_store == nullptr) {
    auto folder = impl_->owner->data_dir();
    if (!folder) {
      return std::unexpected(folder.error());
    }
    const auto path = *folder / "content-filters";
    impl_->filter_store = webkit_user_content_filter_store_new(path.c_str());
    if (impl_->filter_store == nullptr) {
      return std::unexpected(std::string("the content filter store could not be made"));
    }
  }
  // `g_bytes_new` copies the text, so `json` may go when this method returns, while the save is
  // still running.
  GBytes* source = g_bytes_new(json.data(), json.size());
  webkit_user_content_filter_store_save(
      impl_->filter_store,
      std::string(id).c_str(),
      source,
      nullptr,
      filter_compiled,
      new Compiling{.impl = impl_.get(), .id = std::string(id), .done = std::move(done)});
  g_bytes_unref(source);
  return {};
}

ShellResult<> WebKitPaneViews::add_content_filter(std::string_view view, std::string_view id) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  // Filters enter this map in `filter_compiled`, so an add made straight after
  // `compile_content_filter` returns finds nothing, or the earlier filter of that id.
  auto filter = impl_->filters.find(id);
  if (filter == impl_->filters.end()) {
    return std::unexpected(fmt::format("no filter compiled as {}", id));
  }
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(page), filter->second);
  return {};
}

ShellResult<> WebKitPaneViews::remove_content_filter(std::string_view view, std::string_view id) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  // The id is not checked against the compiled filters, so success says only that the page was
  // found. The compiled filter stays in the map for later adds.
  webkit_user_content_manager_remove_filter_by_id(webkit_web_view_get_user_content_manager(page),
                                                  std::string(id).c_str());
  return {};
}

ShellResult<> WebKitPaneViews::round_trip(std::string_view view, std::function<void()> done) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  // The script `0`, one byte long, does nothing in the page; only the arrival of its answer
  // matters. If the view is removed first, `done` is dropped uncalled.
  webkit_web_view_evaluate_javascript(
      page,
      "0",
      1,
      std::string(AGENT_WORLD).c_str(),
      nullptr,
      nullptr,
      round_trip_answered,
      new RoundTrip{.impl = impl_.get(), .label = std::string(view), .done = std::move(done)});
  return {};
}

void WebKitPaneViews::on_pane_reports(PaneReportHandler handler) { impl_->pane_report_handler = std::move(handler); }

void WebKitPaneViews::on_pointer_lock(PointerLockHandler handler) { impl_->pointer_lock_handler = std::move(handler); }

ShellResult<CaptureStates> WebKitPaneViews::capture_states(std::string_view view) const {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  // A muted capture is also different from none, so it reads as true here: the device is still
  // held by the page.
  return CaptureStates{
      .microphone = webkit_web_view_get_microphone_capture_state(page) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
      .camera = webkit_web_view_get_camera_capture_state(page) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
      .display = webkit_web_view_get_display_capture_state(page) != WEBKIT_MEDIA_CAPTURE_STATE_NONE};
}

ShellResult<> WebKitPaneViews::end_capture(std::string_view view, std::function<void()> confirmed) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  // The view takes each state at once (a state set to none stays none);
  // the confirmation comes in a later turn of the loop, as WebKit's own
  // completions do.
  webkit_web_view_set_microphone_capture_state(page, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  webkit_web_view_set_camera_capture_state(page, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  webkit_web_view_set_display_capture_state(page, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  return impl_->owner->post(std::move(confirmed));
}

}  // namespace tessaline_desktop::platform
