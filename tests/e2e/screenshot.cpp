// Saves the whole screen of the display named by DISPLAY as a PNG and
// prints how many distinct colours the given area holds, so a test can tell
// a drawn page from an empty window.
//
//   screenshot OUT.png [X Y W H]

#include <cstdio>
#include <cstdlib>
#include <set>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: screenshot OUT.png [X Y W H]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root);
  int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (shot == nullptr) {
    std::fprintf(stderr, "screenshot: the screen could not be read\n");
    return 1;
  }
  GError* error = nullptr;
  if (!gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "screenshot: %s\n", error->message);
    return 1;
  }
  int x = 0, y = 0, w = width, h = height;
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    w = std::atoi(argv[4]);
    h = std::atoi(argv[5]);
  }
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  std::set<unsigned> colours;
  for (int row = y; row < y + h && row < height; ++row) {
    for (int column = x; column < x + w && column < width; ++column) {
      const guchar* p = pixels + row * stride + column * channels;
      colours.insert((unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2]);
    }
  }
  std::printf("%zu\n", colours.size());
  g_object_unref(shot);
  return 0;
}
