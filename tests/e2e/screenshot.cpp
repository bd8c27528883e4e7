// Saves the whole screen of the display named by DISPLAY as a PNG and
// prints how many distinct colours the given area holds, so a test can tell
// a drawn page from an empty window. Given an earlier screenshot, it also
// prints how many pixels of the area in a thousand differ from it, so a
// test can tell a new page from the one shown before. Given a colour
// instead ("#rrggbb"), it prints how many pixels of the area in a thousand
// are that colour (each channel within 24 of it), so a test can tell that a
// picture of that colour is drawn there.
//
//   screenshot OUT.png [X Y W H [EARLIER.png | #RRGGBB]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: screenshot OUT.png [X Y W H [EARLIER.png | #RRGGBB]]\n");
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
  if (argc >= 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    w = std::atoi(argv[4]);
    h = std::atoi(argv[5]);
  }
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  // One bit for each of the 2^24 colours: the tests call this program again
  // and again while a page draws, and a tree of the colours of a million
  // pixels took over a quarter of a second each time (test programs build
  // unoptimised); the bits take a few hundredths.
  std::vector<std::uint64_t> seen(std::size_t{1} << 18);
  std::size_t colours = 0;
  for (int row = y; row < y + h && row < height; ++row) {
    for (int column = x; column < x + w && column < width; ++column) {
      const guchar* p = pixels + row * stride + column * channels;
      const unsigned colour = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
      std::uint64_t& word = seen[colour >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (colour & 63);
      colours += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
  }
  std::printf("%zu\n", colours);
  if (argc == 7 && argv[6][0] == '#') {
    const unsigned long wanted = std::strtoul(argv[6] + 1, nullptr, 16);
    const int want[3] = {static_cast<int>((wanted >> 16) & 0xff),
                         static_cast<int>((wanted >> 8) & 0xff),
                         static_cast<int>(wanted & 0xff)};
    long near = 0;
    long all = 0;
    for (int row = y; row < y + h && row < height; ++row) {
      for (int column = x; column < x + w && column < width; ++column) {
        const guchar* p = pixels + row * stride + column * channels;
        bool close = true;
        for (int c = 0; c < 3; ++c) close = close && std::abs(int{p[c]} - want[c]) <= 24;
        near += close ? 1 : 0;
        ++all;
      }
    }
    std::printf("%ld\n", all > 0 ? near * 1000 / all : 0);
  } else if (argc == 7) {
    GdkPixbuf* earlier = gdk_pixbuf_new_from_file(argv[6], &error);
    if (earlier == nullptr || gdk_pixbuf_get_width(earlier) != width || gdk_pixbuf_get_height(earlier) != height ||
        gdk_pixbuf_get_n_channels(earlier) != channels) {
      std::fprintf(stderr, "screenshot: %s is not an earlier screenshot of this screen\n", argv[6]);
      return 1;
    }
    const int earlier_stride = gdk_pixbuf_get_rowstride(earlier);
    const guchar* before = gdk_pixbuf_get_pixels(earlier);
    long differ = 0;
    long all = 0;
    for (int row = y; row < y + h && row < height; ++row) {
      for (int column = x; column < x + w && column < width; ++column) {
        const guchar* p = pixels + row * stride + column * channels;
        const guchar* q = before + row * earlier_stride + column * channels;
        differ += (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ? 1 : 0;
        ++all;
      }
    }
    std::printf("%ld\n", all > 0 ? differ * 1000 / all : 0);
    g_object_unref(earlier);
  }
  g_object_unref(shot);
  return 0;
}
