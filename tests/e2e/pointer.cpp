// Drags with the mouse on the test's X display as a person's hand would,
// through the XTest extension: the first button pressed at X, Y, moved to
// TO_X in steps, let go.
//
//   pointer drag X Y TO_X

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "drag") {
    std::fprintf(stderr, "usage: pointer drag X Y TO_X\n");
    return 2;
  }
  const int x = std::stoi(argv[2]);
  const int y = std::stoi(argv[3]);
  const int to_x = std::stoi(argv[4]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "pointer: no display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "pointer: the display has no XTest\n");
    XCloseDisplay(display);
    return 1;
  }
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  pause();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  pause();
  const int steps = 10;
  for (int step = 1; step <= steps; ++step) {
    XTestFakeMotionEvent(display, -1, x + (to_x - x) * step / steps, y, CurrentTime);
    XFlush(display);
    pause();
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  pause();
  XCloseDisplay(display);
  return 0;
}
