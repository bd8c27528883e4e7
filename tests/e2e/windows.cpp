// Lists the windows shown on the test's X display, lowest first, as the X
// server stacks them: one line each, "X Y WIDTH HEIGHT KIND NAME", KIND
// being "dialog" for a window that names another as the one it belongs to
// (a transient window) and "window" otherwise, X and Y its place on the
// screen. Without a window manager (as under the tests' Xvfb) the
// application's windows are the root's own children, so the order is the
// order they are drawn in: a window below another is hidden where they
// overlap. Under a window manager that lists the windows it manages in
// their stacking order (_NET_CLIENT_LIST_STACKING), those windows, in it.
//
//   windows

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The window's UTF-8 title (_NET_WM_NAME), else its plain name, else "-".
std::string name_of(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  if (name.empty()) {
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) != 0 && plain != nullptr) {
      name = plain;
      XFree(plain);
    }
  }
  return name.empty() ? "-" : name;
}

// The windows a window manager lists in its stacking order, lowest first;
// empty without one.
std::vector<Window> managed(Display* display, Window root) {
  const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", True);
  std::vector<Window> windows;
  if (stacking == None) return windows;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, stacking, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    const auto* listed = reinterpret_cast<const unsigned long*>(data);
    windows.assign(listed, listed + count);
    XFree(data);
  }
  return windows;
}

void print(Display* display, Window root, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
      attributes.c_class == InputOnly) {
    return;
  }
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  Window owner = 0;
  const bool transient = XGetTransientForHint(display, window, &owner) != 0 && owner != 0;
  std::printf("%d %d %d %d %s %s\n",
              x,
              y,
              attributes.width,
              attributes.height,
              transient ? "dialog" : "window",
              name_of(display, window).c_str());
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "windows: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  std::vector<Window> windows = managed(display, root);
  if (windows.empty()) {
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) {
      std::fprintf(stderr, "windows: the display's windows could not be read\n");
      return 1;
    }
    windows.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  for (Window window : windows) print(display, root, window);
  XCloseDisplay(display);
  return 0;
}
