// A click on the test's display through the XTest extension, as a
// person's hand would make it.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool click_at(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}
