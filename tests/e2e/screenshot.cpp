// Saves the whole screen of the display named by DISPLAY as a PNG and
// prints how many distinct colours the given area holds, so a test can tell
// a drawn page from an empty window. Given an earlier screenshot, it also
// prints how many pixels of the area in a thousand differ from it (a
// channel more than 8 apart: the engine's blending moves a pixel of the
// same picture by a level or two between two drawings, which no eye sees),
// so a test can tell a new page from the one shown before. Given a colour
// instead ("#rrggbb"), it prints how many pixels of the area in a thousand
// are that colour (each channel within 24 of it), so a test can tell that a
// picture of that colour is drawn there. Given "bar" and a column RX
// outside the area, it reads the area as text on a bar whose ground is
// what column RX shows on each row (a header bar's ground changes from row
// to row, not along one): it prints how many of the area's rows in a
// thousand have that ground (each channel within 6 of it) as their most
// common colour, then the first
// and last column of the area that holds ink (a pixel more than 96 from
// its row's ground in a channel), or -1 -1 when none does, so a test can
// tell text drawn on the bar's own ground from a ground of another colour,
// and how far the text reaches.
//
//   screenshot OUT.png [X Y W H [EARLIER.png | #RRGGBB | bar RX]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  const bool bar = argc == 8 && std::string_view(argv[6]) == "bar";
  if (argc != 2 && argc != 6 && argc != 7 && !bar) {
    std::fprintf(stderr, "usage: screenshot OUT.png [X Y W H [EARLIER.png | #RRGGBB | bar RX]]\n");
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
  const auto near_to = [](const guchar* p, const guchar* q, int within) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{p[c]} - int{q[c]}) > within) return false;
    }
    return true;
  };
  if (bar) {
    const int reference = std::atoi(argv[7]);
    if (reference < 0 || reference >= width) {
      std::fprintf(stderr, "screenshot: the column %d is off the screen\n", reference);
      return 1;
    }
    long rows = 0;
    long grounded = 0;
    int first_ink = -1;
    int last_ink = -1;
    for (int row = y; row < y + h && row < height; ++row) {
      const guchar* ground = pixels + row * stride + reference * channels;
      std::map<unsigned, int> counts;
      for (int column = x; column < x + w && column < width; ++column) {
        const guchar* p = pixels + row * stride + column * channels;
        ++counts[(unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2]];
        if (!near_to(p, ground, 96)) {
          if (first_ink < 0 || column < first_ink) first_ink = column;
          if (column > last_ink) last_ink = column;
        }
      }
      unsigned common = 0;
      int most = -1;
      for (const auto& [colour, count] : counts) {
        if (count > most) {
          most = count;
          common = colour;
        }
      }
      const guchar shown[3] = {
          static_cast<guchar>(common >> 16), static_cast<guchar>(common >> 8), static_cast<guchar>(common)};
      grounded += near_to(shown, ground, 6) ? 1 : 0;
      ++rows;
    }
    std::printf("%ld\n%d %d\n", rows > 0 ? grounded * 1000 / rows : 0, first_ink, last_ink);
  } else if (argc == 7 && argv[6][0] == '#') {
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
        const auto apart = [](guchar a, guchar b) { return (a > b ? a - b : b - a) > 8; };
        differ += (apart(p[0], q[0]) || apart(p[1], q[1]) || apart(p[2], q[2])) ? 1 : 0;
        ++all;
      }
    }
    std::printf("%ld\n", all > 0 ? differ * 1000 / all : 0);
    g_object_unref(earlier);
  }
  g_object_unref(shot);
  return 0;
}
