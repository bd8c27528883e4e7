/*
 * Serves the shell's own pages from memory and answers the commands that pages send.
 * `serve_shell_request` looks an address up in the stored pages and adds the security headers. For
 * commands, a script gives the page a function that posts JSON text, `on_command_message` reads
 * it, checks the grants, and then acts on the window or calls the application's handler; the
 * page's promise gets the reply. Pages, grants and handler sit in the shared shell state and are
 * read anew for each request, so setting them again takes effect from the next one.
 */
#include "platform_linux/webkit_own_pages.hpp"
#include "platform_linux/webkit_state.hpp"

#include <utility>

namespace tessaline_desktop::platform {

namespace {

// The page-side entry point of commands: `window.__tessalineInvoke(command,
// args)` answers a promise of the command's reply. Pages that are not the
// shell's own may call it too; the shell refuses them.
constexpr std::string_view INVOKE_SCRIPT =
    "(function(){if(window.__tessalineInvoke)return;"
    "const h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.command;"
    "Object.defineProperty(window,'__tessalineInvoke',{value:function(command,args){"
    "if(!h)return Promise.reject(new Error('no command channel'));"
    "return h.postMessage(JSON.stringify({command:String(command),payload:args===undefined?null:args}));}});"
    "})();";

// A command from a page: `{"command": ..., "payload": ...}` as JSON text.
gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  // The label and the address come from the shell's own view, not from the message, so a page
  // cannot state them itself.
  CommandCall call{.view = view->label,
                   .page_url = text_or_empty(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view->view))),
                   .command = {},
                   .payload = {}};
  JSCContext* context = jsc_value_get_context(value);
  bool readable = false;
  // Only JSON text is accepted: `__tessalineInvoke('x')` posts `{"command":"x","payload":null}`,
  // which gives the command `x` and the payload text `null`.
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    JSCValue* parsed = jsc_value_new_from_json(context, text);
    g_free(text);
    if (parsed != nullptr && jsc_value_is_object(parsed)) {
      JSCValue* command = jsc_value_object_get_property(parsed, "command");
      JSCValue* payload = jsc_value_object_get_property(parsed, "payload");
      if (jsc_value_is_string(command)) {
        char* command_text = jsc_value_to_string(command);
        call.command = command_text;
        g_free(command_text);
        char* payload_json = jsc_value_to_json(payload, 0);
        call.payload = payload_json == nullptr ? "null" : payload_json;
        g_free(payload_json);
        readable = true;
      }
      // Each property read hands back a reference of its own, so both are released whether or not
      // the command was a string.
      g_object_unref(command);
      g_object_unref(payload);
    }
    if (parsed != nullptr) {
      g_object_unref(parsed);
    }
  }
  if (!readable) {
    webkit_script_message_reply_return_error_message(reply, "unreadable command");
    return TRUE;
  }
  // The window plug-in's commands are the shell's own, behind the same grants.
  if ((call.command == START_DRAGGING || call.command == TOGGLE_MAXIMIZE) && command_allowed(impl->grants, call)) {
    // These two are answered with null and never reach `command_handler`, so they work even while
    // none is set.
    impl->window_command(*view, call.command);
    JSCValue* done = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return TRUE;
  }
  if (!command_allowed(impl->grants, call) || !impl->command_handler) {
    webkit_script_message_reply_return_error_message(reply, fmt::format("{} not allowed", call.command).c_str());
    return TRUE;
  }
  // The handler answers before this returns: either JSON text for the page or an error text that
  // rejects its promise.
  auto answer = impl->command_handler(call);
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return TRUE;
  }
  JSCValue* result = jsc_value_new_from_json(context, answer->c_str());
  // An answer that does not parse as JSON reaches the page as null, not as an error.
  if (result == nullptr) {
    result = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

}  // namespace

// --- The shell's own pages ---

void serve_shell_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<WebKitState*>(data);
  std::string uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  // `path` only views into `uri`, so `uri` must stay alive and unchanged until the lookup is done.
  std::string_view path = uri;
  if (!is_shell_page(path)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of the shell");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  path = path.substr(SHELL_ORIGIN.size());
  // Query and fragment play no part in the lookup: `/a.html?x=1#top` is looked up as `/a.html`.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  auto found = impl->shell_pages.pages.find(path);
  if (found == impl->shell_pages.pages.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const ShellPage& page = found->second;
  // The bytes are copied here, so a response still being read does not depend on the stored pages,
  // which may be replaced meanwhile.
  GBytes* bytes = g_bytes_new(page.bytes.data(), page.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", impl->shell_pages.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  // The response takes over the headers, which is why they are not released below with the other
  // objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void add_command_script(WebKitUserContentManager* content) { add_top_frame_script(content, INVOKE_SCRIPT); }

// The name `command` must match the one in the page script and the signal detail in
// `connect_commands`. The null world name means the normal world, where the page's own scripts
// run.
void open_command_channel(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "command", nullptr);
}

// The view is passed as a bare pointer, so it must outlive the connection.
void connect_commands(WebKitUserContentManager* content, ViewState* view) {
  g_signal_connect(content, "script-message-with-reply-received::command", G_CALLBACK(on_command_message), view);
}

void WebKitOwnPages::serve_shell_pages(ShellPages pages) { impl_->shell_pages = std::move(pages); }

// Replaces grants and handler together. With an empty handler, commands other than the two for the
// window are refused even when granted.
void WebKitOwnPages::on_command(CommandGrants grants, CommandHandler handler) {
  impl_->grants = std::move(grants);
  impl_->command_handler = std::move(handler);
}

}  // namespace tessaline_desktop::platform
