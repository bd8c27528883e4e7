// Drags with the mouse and presses keys on the test's X display as a
// person's hand would, through the XTest extension.
//
//   pointer drag X Y TO_X   the first button pressed at X, Y, moved to TO_X
//                           in steps, let go
//   pointer drag X Y TO_X TO_Y
//                           the same to TO_X, TO_Y, slower, and held still
//                           there a moment before it is let go (what a
//                           drag and drop between views needs to be seen)
//   pointer click X Y       the first button pressed and let go at X, Y
//   pointer ctrl LETTER     Ctrl held while LETTER is pressed and let go,
//                           in the window under the pointer
//   pointer move X Y        the pointer moved to X, Y
//   pointer type TEXT       TEXT typed key by key (letters, digits, spaces
//                           and . / : - _ ? = &), Shift held where the US layout
//                           needs it, with no pause between keys; it ends once
//                           the display has taken them all, not once the page
//                           has, so a caller reads the field back before it
//                           acts on the text another way (a press of Send
//                           through the accessibility bus)
//   pointer key NAME        the key with that X key name pressed and let go
//                           (Return, Escape, ...)
//   pointer resize W H      the top-level window under the pointer given
//                           W by H pixels, as a window manager would (the
//                           tests' Xvfb has none)

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

int main(int argc, char** argv) {
  const bool drag = (argc == 5 || argc == 6) && std::string(argv[1]) == "drag";
  const bool click = argc == 4 && std::string(argv[1]) == "click";
  const bool ctrl = argc == 3 && std::string(argv[1]) == "ctrl" && std::string(argv[2]).size() == 1;
  const bool move = argc == 4 && std::string(argv[1]) == "move";
  const bool type = argc == 3 && std::string(argv[1]) == "type";
  const bool key = argc == 3 && std::string(argv[1]) == "key";
  const bool resize = argc == 4 && std::string(argv[1]) == "resize";
  if (!drag && !click && !ctrl && !move && !type && !key && !resize) {
    std::fprintf(stderr,
                 "usage: pointer drag X Y TO_X [TO_Y] | pointer click X Y | pointer ctrl LETTER | pointer move X Y | "
                 "pointer type TEXT | pointer key NAME | pointer resize W H\n");
    return 2;
  }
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
  if (resize) {
    Window root_back = 0;
    Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root_back, &child, &rx, &ry, &wx, &wy, &mask);
    if (child == 0) {
      std::fprintf(stderr, "pointer: no window under the pointer\n");
      XCloseDisplay(display);
      return 1;
    }
    XResizeWindow(display, child, static_cast<unsigned>(std::stoi(argv[2])), static_cast<unsigned>(std::stoi(argv[3])));
    XFlush(display);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
  }
  // One key pressed and let go, Shift held around it when asked. The
  // server has taken the events once the round trip is back, and hands them
  // to the window in the order they were made, so a text's keys need no
  // pause between them: a caller that reads the text back waits for the
  // field to hold it (the window takes the keys on its own time).
  auto press = [&](KeyCode code, bool shift) {
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XSync(display, False);
  };
  if (click) {
    XTestFakeMotionEvent(display, -1, std::stoi(argv[2]), std::stoi(argv[3]), CurrentTime);
    XFlush(display);
    pause();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    pause();
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pause();
    XCloseDisplay(display);
    return 0;
  }
  if (move) {
    XTestFakeMotionEvent(display, -1, std::stoi(argv[2]), std::stoi(argv[3]), CurrentTime);
    XFlush(display);
    pause();
    XCloseDisplay(display);
    return 0;
  }
  if (key) {
    const KeySym sym = XStringToKeysym(argv[2]);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      std::fprintf(stderr, "pointer: no key named %s\n", argv[2]);
      XCloseDisplay(display);
      return 2;
    }
    press(code, false);
    pause();
    XCloseDisplay(display);
    return 0;
  }
  if (type) {
    static const std::pair<char, const char*> named[] = {{'.', "period"},
                                                         {'/', "slash"},
                                                         {':', "colon"},
                                                         {'-', "minus"},
                                                         {'_', "underscore"},
                                                         {'?', "question"},
                                                         {'=', "equal"},
                                                         {'&', "ampersand"},
                                                         {' ', "space"}};
    for (char c : std::string(argv[2])) {
      std::string name(1, c);
      for (const auto& [sign, word] : named) {
        if (sign == c) name = word;
      }
      const KeySym sym = XStringToKeysym(name.c_str());
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
      if (code == 0) {
        std::fprintf(stderr, "pointer: cannot type %c\n", c);
        XCloseDisplay(display);
        return 2;
      }
      // The key's plain symbol tells whether Shift makes this one.
      press(code, XkbKeycodeToKeysym(display, code, 0, 0) != sym);
    }
    XCloseDisplay(display);
    return 0;
  }
  if (ctrl) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode letter = XKeysymToKeycode(display, XStringToKeysym(argv[2]));
    for (auto [code, down] :
         {std::pair{control, True}, std::pair{letter, True}, std::pair{letter, False}, std::pair{control, False}}) {
      XTestFakeKeyEvent(display, code, down, CurrentTime);
      XFlush(display);
      pause();
    }
    XCloseDisplay(display);
    return 0;
  }
  const int x = std::stoi(argv[2]);
  const int y = std::stoi(argv[3]);
  const int to_x = std::stoi(argv[4]);
  const bool anywhere = argc == 6;
  const int to_y = anywhere ? std::stoi(argv[5]) : y;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  pause();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  pause();
  const int steps = anywhere ? 25 : 10;
  for (int step = 1; step <= steps; ++step) {
    XTestFakeMotionEvent(display, -1, x + (to_x - x) * step / steps, y + (to_y - y) * step / steps, CurrentTime);
    XFlush(display);
    pause();
    if (anywhere) pause();
  }
  if (anywhere) {
    // Still at the target a moment, with last small moves, ending one pixel
    // to the right: a drag and drop answers each move in a round trip and
    // takes the drop at the last place it answered, which on a busy
    // machine can be a move or two behind the pointer. After these moves
    // that place is within a pixel of the target, however far behind it is.
    for (int i = 0; i < 5; ++i) pause();
    for (const int dx : {1, 0, 1, 0, 1}) {
      XTestFakeMotionEvent(display, -1, to_x + dx, to_y, CurrentTime);
      XFlush(display);
      for (int i = 0; i < 3; ++i) pause();
    }
    for (int i = 0; i < 5; ++i) pause();
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  pause();
  XCloseDisplay(display);
  return 0;
}
