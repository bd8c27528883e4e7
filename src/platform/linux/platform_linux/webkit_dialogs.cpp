#include "platform_linux/webkit_dialogs.hpp"
#include "platform_linux/webkit_state.hpp"

#include <algorithm>
#include <utility>

namespace tessaline_desktop::platform {

namespace {

// A message dialog while it is open: the shell, the label of the window it
// belongs to, and its answer.
struct DialogState {
  WebKitState* shell = nullptr;
  std::string window;
  DialogAnswer answer;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The window that asked is in front again: without this, the window
  // manager (or, without one, nothing) may leave another of the
  // application's windows above it once its dialog goes.
  if (auto owner = state->shell->windows.find(state->window); owner != state->shell->windows.end()) {
    gtk_window_present(GTK_WINDOW(owner->second->window));
  }
  if (state->answer) {
    state->answer(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
  }
}

}  // namespace

void WebKitDialogs::show_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  GtkMessageType type = dialog.kind == DialogKind::error     ? GTK_MESSAGE_ERROR
                        : dialog.kind == DialogKind::warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  auto owner = impl_->windows.find(dialog.window);
  if (owner == impl_->windows.end()) {
    owner = std::ranges::min_element(impl_->windows, {}, [](const auto& entry) { return entry.second->made; });
  }
  GtkWindow* parent = owner == impl_->windows.end() ? nullptr : GTK_WINDOW(owner->second->window);
  GtkWidget* widget = gtk_message_dialog_new(
      parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
  std::vector<std::string> buttons = dialog.buttons.empty() ? std::vector<std::string>{"OK"} : dialog.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  auto* state = new DialogState{.shell = impl_.get(),
                                .window = owner == impl_->windows.end() ? std::string() : owner->first,
                                .answer = std::move(answer)};
  g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response), state);
  // The question takes the keyboard while it is asked, with or without a
  // window manager: modal, the window's keys (Escape among them) go to it
  // and not to the page below; presented, it holds the focus (without a
  // window manager nothing else would give it).
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace tessaline_desktop::platform
