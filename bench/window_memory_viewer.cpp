// The bare WebKitGTK viewer the window's memory is weighed against
// (bench/window_memory.sh): one GTK window of the application's size holding
// one web view with the engine's defaults, which opens the local host's
// one-time entry address (its answer sets the window cookie and leads to the
// signed-in mount) and then the page asked for, as the application's chat
// view reaches it. Prints "viewer: page loaded" once that page has finished
// loading, and runs until it is ended by a signal.
//
//   window_memory_viewer ENTRY_URL PAGE_URL
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

struct Viewer {
  std::string page;
  bool asked = false;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* viewer = static_cast<Viewer*>(data);
  if (event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  if (!viewer->asked) {
    // The entry has led to the mount: the cookie is set, the page may load.
    viewer->asked = true;
    webkit_web_view_load_uri(view, viewer->page.c_str());
    return;
  }
  if (uri != nullptr && viewer->page == uri) {
    std::printf("viewer: page loaded\n");
    std::fflush(stdout);
  }
}

gboolean on_stop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_memory_viewer ENTRY_URL PAGE_URL\n");
    return 2;
  }
  // The accessibility client of the bench (tests/e2e/page.cpp) reads the
  // documents of the program of the application's name.
  g_set_prgname("tessaline_desktop");
  gtk_init(&argc, &argv);
  Viewer viewer{.page = argv[2]};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &viewer);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_stop, nullptr);
  g_unix_signal_add(SIGINT, on_stop, nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
