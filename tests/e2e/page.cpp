// Reads and drives the application's window as assistive technology does,
// through the accessibility bus (AT-SPI): the web views' documents with
// their titles, texts and links, as WebKitGTK exposes them.
//
//   page wait TITLE [TEXT ...]   waits until a document of the application
//                                is titled TITLE and holds every TEXT;
//                                TITLE may name several titles split by
//                                "|", and the one shown is printed; a
//                                leading "(n) " count of sessions that
//                                need the person is not part of a title
//   page click TITLE LINK        waits until that document holds a link
//                                (or a button) whose name begins with LINK,
//                                then activates it as a click would
//   page press ROLE NAME         waits until the application shows a control
//                                of that role ("toggle button", "menu item",
//                                "push button", ...) named NAME, then
//                                activates it (the window's own controls:
//                                the header bar, its menu, dialogs)
//   page state ROLE NAME STATE   waits until that control is "enabled" or
//                                "disabled"
//   page focus TITLE FIELD       waits until that document holds a text
//                                field whose name begins with FIELD, then
//                                gives it the keyboard focus
//   page focused TITLE FIELD     waits until that document's text field
//                                whose name begins with FIELD holds the
//                                keyboard focus (given by the page itself;
//                                keys typed before then go elsewhere)

//   page where TITLE TEXT [ROLE] waits until that document holds a node
//                                shown on screen whose name or text begins
//                                with TEXT (with ROLE: a node of that role
//                                that holds TEXT anywhere inside it), and
//                                prints the smallest such node's box
//                                ("x y width height", screen pixels), for
//                                the pointer tool
//   page gone TITLE TEXT         waits until that document is shown and no
//                                longer holds TEXT
//   page tree TITLE              prints that document's nodes (role, name,
//                                text and box), to find what to point at
//   page names TITLE             prints that document's nodes' roles and
//                                names ("role | name" a line), in one read
//                                of the tree: a third of its calls over the
//                                bus, for a check that reads no text or box
//   page box TITLE               waits until a document titled TITLE is
//                                shown and prints its box ("x y width
//                                height"), the window's page area, without
//                                reading the nodes under it
//   page current TITLE           prints, a line each, the names of that
//                                document's links marked as the current
//                                page (aria-current, which the engine
//                                gives as the object attribute "current");
//                                none printed when none is marked
//
//   page serve OUT               one client for a whole test: reads commands
//                                from its standard input, each a count N,
//                                a limit in seconds (empty: the usual one)
//                                and N arguments, every field ended by a
//                                NUL; runs each as the command above would,
//                                its output written afresh to the file OUT,
//                                then prints its status on a line
//                                (page_client.sh is its shell side)
//
// Each wait ends on what it waits for; the limit (TESSALINE_E2E_PAGE_LIMIT
// seconds, 60 when unset) only turns a hang into a failure, which prints
// the documents the application showed last.

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/eventually.hpp"

// The accessibility library asks every application it meets for its whole
// cache of objects (the Cache interface's GetItems), whatever ATSPI_NO_CACHE
// says, and this tool is a new client at every look, so a walk asked a page
// process for it several times a second. The web engine's page process
// crashes answering it while a page changes under it (a null object in its
// cache, seen in cores of the chat view after a card was answered): twice
// within seconds and the view stays blank. The tool reads every node live
// and keeps nothing between looks, so that one call is never sent: it
// answers as a call that could not be sent, which the library takes as "no
// cache" and goes on.
extern "C" dbus_bool_t dbus_connection_send_with_reply(DBusConnection* connection, DBusMessage* message,
                                                       DBusPendingCall** pending, int timeout_ms) {
  using Send = dbus_bool_t (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
  static const auto send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "dbus_connection_send_with_reply"));
  if (dbus_message_is_method_call(message, "org.a11y.atspi.Cache", "GetItems")) {
    if (pending != nullptr) *pending = nullptr;
    return TRUE;
  }
  return send(connection, message, pending, timeout_ms);
}

namespace {

constexpr std::string_view APPLICATION = "tessaline_desktop";
// How far a walk goes: a page deeper or larger than this is not read whole.
constexpr int MAX_DEPTH = 80;
constexpr std::size_t MAX_NODES = 50000;

// An owned reference to an accessible object.
struct Ref {
  AtspiAccessible* p = nullptr;
  Ref() = default;
  explicit Ref(AtspiAccessible* a) : p(a) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
};

std::string take_text(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::string name_of(AtspiAccessible* a) { return take_text(atspi_accessible_get_name(a, nullptr)); }

// The text a node shows itself (its Text interface), without the
// placeholders of embedded children.
std::string text_of(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (text == nullptr) return {};
  std::string out = take_text(atspi_text_get_text(text, 0, -1, nullptr));
  g_object_unref(text);
  std::string clean;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // U+FFFC, an embedded object, in UTF-8.
    if (out.compare(i, 3, "\xEF\xBF\xBC") == 0) {
      clean.push_back(' ');
      i += 2;
    } else {
      clean.push_back(out[i]);
    }
  }
  return clean;
}

// Calls `visit` for every node under `root` (root first), depth first,
// asking each node for its children, until it returns false. A visit asks
// a node only what it needs: each question is a call over the bus. (A
// document's Collection interface hands over all its nodes in one call,
// but not always the nodes its children show at that moment: on a page
// that changes, its list lagged behind what the children showed.)
void walk(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit) {
  std::size_t seen = 0;
  std::function<bool(AtspiAccessible*, int)> go = [&](AtspiAccessible* node, int depth) {
    if (depth > MAX_DEPTH || ++seen > MAX_NODES) return true;
    if (!visit(node)) return false;
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children; ++i) {
      Ref child(atspi_accessible_get_child_at_index(node, i, nullptr));
      if (child.p != nullptr && !go(child.p, depth + 1)) return false;
    }
    return true;
  };
  go(root, 0);
}

AtspiRole role_of(AtspiAccessible* node) { return atspi_accessible_get_role(node, nullptr); }

// The same walk, with each node's role.
void walk_tree(AtspiAccessible* root, const std::function<bool(AtspiAccessible*, AtspiRole)>& visit) {
  walk(root, [&](AtspiAccessible* node) { return visit(node, role_of(node)); });
}

// The application's web documents as they stand now.
std::vector<Ref> documents() {
  std::vector<Ref> out;
  Ref desktop(atspi_get_desktop(0));
  if (desktop.p == nullptr) return out;
  const int apps = atspi_accessible_get_child_count(desktop.p, nullptr);
  for (int i = 0; i < apps; ++i) {
    Ref app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
    if (app.p == nullptr || name_of(app.p) != APPLICATION) continue;
    atspi_accessible_clear_cache(app.p);
    // Each node read is a few calls over the bus, answered by the web
    // engine: the search stops at each document, whose nodes the command
    // then reads itself, instead of reading every page twice at each look.
    std::size_t seen = 0;
    std::function<void(AtspiAccessible*, int)> go = [&](AtspiAccessible* node, int depth) {
      if (depth > MAX_DEPTH || ++seen > MAX_NODES) return;
      if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_DOCUMENT_WEB) {
        out.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
        return;
      }
      const int children = atspi_accessible_get_child_count(node, nullptr);
      for (int i = 0; i < children; ++i) {
        Ref child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (child.p != nullptr) go(child.p, depth + 1);
      }
    };
    go(app.p, 0);
  }
  return out;
}

// Every name and text of a document, a line each.
std::string content_of(AtspiAccessible* document) {
  std::string out;
  walk(document, [&](AtspiAccessible* node) {
    for (const std::string& piece : {name_of(node), text_of(node)}) {
      if (!piece.empty()) {
        out += piece;
        out += '\n';
      }
    }
    return true;
  });
  return out;
}

// Whether a node's names and texts (as content_of joins them) hold every
// one of `texts`. The walk ends at the node where the last of them shows,
// since reading a node costs calls over the bus.
bool holds_all(AtspiAccessible* root, const std::vector<std::string>& texts) {
  std::vector<const std::string*> missing;
  for (const auto& t : texts) missing.push_back(&t);
  if (missing.empty()) return true;
  std::string out;
  walk(root, [&](AtspiAccessible* node) {
    for (const std::string& piece : {name_of(node), text_of(node)}) {
      if (piece.empty()) continue;
      const std::size_t before = out.size();
      out += piece;
      out += '\n';
      // A text may begin in what came before this piece.
      std::erase_if(missing, [&](const std::string* t) {
        return out.find(*t, before - std::min(before, t->size())) != std::string::npos;
      });
    }
    return !missing.empty();
  });
  return missing.empty();
}

// What the application shows, for a failure's message.
void print_documents() {
  for (const Ref& d : documents()) {
    std::fprintf(stderr, "--- document \"%s\"\n%s", name_of(d.p).c_str(), content_of(d.p).c_str());
  }
}

// The page tool's one wait limit: TESSALINE_E2E_PAGE_LIMIT for one call
// (a script that expects a wait to fail gives it a short one), else the
// scripts' WAIT_LIMIT (TESSALINE_E2E_WAIT_LIMIT, 120 s unless set).
std::chrono::seconds limit() {
  for (const char* name : {"TESSALINE_E2E_PAGE_LIMIT", "TESSALINE_E2E_WAIT_LIMIT"}) {
    const char* given = std::getenv(name);
    const int seconds = given != nullptr ? std::atoi(given) : 0;
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(120);
}

// Polls `done` every 100 ms until it holds; false at the limit.
bool eventually(const std::function<bool()>& done) {
  return test_support::eventually(limit(), std::chrono::milliseconds(100), done);
}

// Whether a document's name is `title`, or `title` after the count of
// sessions that need the person, which pages beside the session rail put
// first ("(2) api-client · laptop · chat · Tessaline").
bool titled(const std::string& name, const std::string& title) {
  if (name == title) return true;
  if (name.size() < title.size() + 4 || name[0] != '(' || !name.ends_with(title)) return false;
  const std::string_view count(name.data() + 1, name.size() - title.size() - 3);
  if (name.compare(name.size() - title.size() - 2, 2, ") ") != 0) return false;
  return !count.empty() && count.find_first_not_of("0123456789") == std::string_view::npos;
}

int wait_for(const std::string& titles, const std::vector<std::string>& texts) {
  std::vector<std::string> wanted;
  for (std::size_t start = 0;;) {
    const auto bar = titles.find('|', start);
    wanted.push_back(titles.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string seen;
  const bool shown = eventually([&] {
    for (const Ref& d : documents()) {
      const std::string name = name_of(d.p);
      for (const std::string& title : wanted) {
        if (titled(name, title) && holds_all(d.p, texts)) {
          seen = title;
          return true;
        }
      }
    }
    return false;
  });
  const std::string& title = titles;
  if (shown) {
    if (wanted.size() > 1) std::printf("%s\n", seen.c_str());
    return 0;
  }
  std::fprintf(stderr, "page: no document titled \"%s\" showed what was asked\n", title.c_str());
  print_documents();
  return 1;
}

int click(const std::string& title, const std::string& link) {
  bool clicked = false;
  const bool found = eventually([&] {
    for (const Ref& d : documents()) {
      if (!titled(name_of(d.p), title)) continue;
      walk(d.p, [&](AtspiAccessible* node) {
        if (!name_of(node).starts_with(link)) return true;
        // A button that opens a menu (aria-haspopup) may show as a toggle
        // button or a combo box.
        const AtspiRole role = role_of(node);
        const bool clickable = role == ATSPI_ROLE_LINK || role == ATSPI_ROLE_PUSH_BUTTON ||
                               role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_COMBO_BOX;
        if (!clickable) return true;
        AtspiAction* action = atspi_accessible_get_action_iface(node);
        if (action == nullptr) return true;
        GError* error = nullptr;
        if (atspi_action_get_n_actions(action, nullptr) > 0) clicked = atspi_action_do_action(action, 0, &error);
        if (error != nullptr) g_error_free(error);
        g_object_unref(action);
        return !clicked;
      });
      if (clicked) return true;
    }
    return false;
  });
  if (found) return 0;
  std::fprintf(stderr, "page: no link beginning \"%s\" could be activated in \"%s\"\n", link.c_str(), title.c_str());
  print_documents();
  return 1;
}

// Whether a node of this role takes typed text.
bool editable(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH;
}

int focus_on(const std::string& title, const std::string& field) {
  bool focused = false;
  const bool found = eventually([&] {
    for (const Ref& d : documents()) {
      if (!titled(name_of(d.p), title)) continue;
      walk(d.p, [&](AtspiAccessible* node) {
        if (!name_of(node).starts_with(field) || !editable(role_of(node))) return true;
        AtspiComponent* component = atspi_accessible_get_component_iface(node);
        if (component == nullptr) return true;
        GError* error = nullptr;
        focused = atspi_component_grab_focus(component, &error);
        if (error != nullptr) g_error_free(error);
        g_object_unref(component);
        return !focused;
      });
      if (focused) return true;
    }
    return false;
  });
  if (found) return 0;
  std::fprintf(stderr, "page: no text field beginning \"%s\" took focus in \"%s\"\n", field.c_str(), title.c_str());
  print_documents();
  return 1;
}

bool has_state(AtspiAccessible* node, AtspiStateType wanted) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool on = states != nullptr && atspi_state_set_contains(states, wanted);
  if (states != nullptr) g_object_unref(states);
  return on;
}

int focused_on(const std::string& title, const std::string& field) {
  const bool found = eventually([&] {
    bool held = false;
    for (const Ref& d : documents()) {
      if (!titled(name_of(d.p), title)) continue;
      walk(d.p, [&](AtspiAccessible* node) {
        if (!name_of(node).starts_with(field) || !editable(role_of(node))) return true;
        held = has_state(node, ATSPI_STATE_FOCUSED);
        return !held;
      });
      if (held) return true;
    }
    return false;
  });
  if (found) return 0;
  std::fprintf(
      stderr, "page: no text field beginning \"%s\" holds the focus in \"%s\"\n", field.c_str(), title.c_str());
  print_documents();
  return 1;
}

// A node's box on the screen, when it has one that is not empty.
std::optional<AtspiRect> box_of(AtspiAccessible* node) {
  AtspiComponent* component = atspi_accessible_get_component_iface(node);
  if (component == nullptr) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  if (error != nullptr) g_error_free(error);
  if (rect == nullptr) return std::nullopt;
  const AtspiRect out = *rect;
  g_free(rect);
  if (out.width <= 0 || out.height <= 0) return std::nullopt;
  return out;
}

// A role's name ("push button", "page tab"), without asking the bus again
// for a role the walk has read.
std::string role_name(AtspiAccessible* node, AtspiRole role) {
  if (role != ATSPI_ROLE_EXTENDED && role >= 0 && role < ATSPI_ROLE_COUNT) return take_text(atspi_role_get_name(role));
  return take_text(atspi_accessible_get_role_name(node, nullptr));
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \n\t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \n\t");
  return text.substr(first, last - first + 1);
}

int where(const std::string& title, const std::string& text, const std::string& role) {
  std::optional<AtspiRect> found;
  const bool shown = eventually([&] {
    for (const Ref& d : documents()) {
      if (!titled(name_of(d.p), title)) continue;
      walk(d.p, [&](AtspiAccessible* node) {
        if (role.empty()) {
          if (!trimmed(name_of(node)).starts_with(text) && !trimmed(text_of(node)).starts_with(text)) return true;
        } else if (role_name(node, role_of(node)) != role || !holds_all(node, {text})) {
          return true;
        }
        auto box = box_of(node);
        if (box && (!found || box->width * box->height < found->width * found->height)) found = box;
        return true;
      });
      if (found) return true;
    }
    return false;
  });
  if (shown) {
    std::printf("%d %d %d %d\n", found->x, found->y, found->width, found->height);
    return 0;
  }
  std::fprintf(stderr,
               "page: nothing on screen %s \"%s\" in \"%s\"\n",
               role.empty() ? "begins" : ("of role " + role + " holds").c_str(),
               text.c_str(),
               title.c_str());
  print_documents();
  return 1;
}

int gone(const std::string& title, const std::string& text) {
  const bool went = eventually([&] {
    for (const Ref& d : documents()) {
      if (titled(name_of(d.p), title) && content_of(d.p).find(text) == std::string::npos) return true;
    }
    return false;
  });
  if (went) return 0;
  std::fprintf(stderr, "page: \"%s\" still shows \"%s\"\n", title.c_str(), text.c_str());
  print_documents();
  return 1;
}

// The nodes' roles and names, as `tree` prints its first two fields.
int names(const std::string& title) {
  for (const Ref& d : documents()) {
    if (!titled(name_of(d.p), title)) continue;
    walk(d.p, [&](AtspiAccessible* node) {
      std::printf("%s | %s\n", role_name(node, role_of(node)).c_str(), name_of(node).substr(0, 60).c_str());
      return true;
    });
    return 0;
  }
  std::fprintf(stderr, "page: no document titled \"%s\"\n", title.c_str());
  print_documents();
  return 1;
}

int document_box(const std::string& title) {
  std::optional<AtspiRect> found;
  const bool shown = eventually([&] {
    for (const Ref& d : documents()) {
      if (titled(name_of(d.p), title) && (found = box_of(d.p))) return true;
    }
    return false;
  });
  if (shown) {
    std::printf("%d %d %d %d\n", found->x, found->y, found->width, found->height);
    return 0;
  }
  std::fprintf(stderr, "page: no document titled \"%s\" is shown\n", title.c_str());
  print_documents();
  return 1;
}

int tree(const std::string& title) {
  for (const Ref& d : documents()) {
    if (!titled(name_of(d.p), title)) continue;
    walk(d.p, [&](AtspiAccessible* node) {
      const auto box = box_of(node);
      std::printf("%s | %s | %s | %d %d %d %d\n",
                  take_text(atspi_accessible_get_role_name(node, nullptr)).c_str(),
                  name_of(node).substr(0, 60).c_str(),
                  trimmed(text_of(node)).substr(0, 60).c_str(),
                  box ? box->x : -1,
                  box ? box->y : -1,
                  box ? box->width : 0,
                  box ? box->height : 0);
      return true;
    });
    return 0;
  }
  std::fprintf(stderr, "page: no document titled \"%s\"\n", title.c_str());
  print_documents();
  return 1;
}

// The value of a node's object attribute NAME ("current"), or none.
std::optional<std::string> attribute_of(AtspiAccessible* node, const char* name) {
  GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr);
  if (attributes == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name))) out = value;
  g_hash_table_unref(attributes);
  return out;
}

int current(const std::string& title) {
  for (const Ref& d : documents()) {
    if (!titled(name_of(d.p), title)) continue;
    walk(d.p, [&](AtspiAccessible* node) {
      if (role_of(node) != ATSPI_ROLE_LINK) return true;
      const auto marked = attribute_of(node, "current");
      if (marked && !marked->empty() && *marked != "false") std::printf("%s\n", trimmed(name_of(node)).c_str());
      return true;
    });
    return 0;
  }
  std::fprintf(stderr, "page: no document titled \"%s\"\n", title.c_str());
  print_documents();
  return 1;
}

}  // namespace

// The application's control of this role and name, anywhere in its tree
// (its windows, header bar, menus and dialogs), or none.
Ref control(const std::string& role, const std::string& name) {
  Ref found;
  Ref desktop(atspi_get_desktop(0));
  if (desktop.p == nullptr) return found;
  const int apps = atspi_accessible_get_child_count(desktop.p, nullptr);
  for (int i = 0; i < apps && found.p == nullptr; ++i) {
    Ref app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
    if (app.p == nullptr || name_of(app.p) != APPLICATION) continue;
    atspi_accessible_clear_cache(app.p);
    walk_tree(app.p, [&](AtspiAccessible* node, AtspiRole node_role) {
      // Web documents are the pages', not the window's own controls.
      if (node_role == ATSPI_ROLE_DOCUMENT_WEB) return true;
      if (role_name(node, node_role) == role && name_of(node) == name) {
        found.p = static_cast<AtspiAccessible*>(g_object_ref(node));
        return false;
      }
      return true;
    });
  }
  return found;
}

bool enabled(AtspiAccessible* node) { return has_state(node, ATSPI_STATE_SENSITIVE); }

int press(const std::string& role, const std::string& name) {
  bool pressed = false;
  const bool done = eventually([&] {
    Ref node = control(role, name);
    if (node.p == nullptr || !enabled(node.p)) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(node.p);
    if (action == nullptr) return false;
    GError* error = nullptr;
    if (atspi_action_get_n_actions(action, nullptr) > 0) pressed = atspi_action_do_action(action, 0, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(action);
    return pressed;
  });
  if (done) return 0;
  std::fprintf(stderr, "page: no enabled %s named \"%s\" could be pressed\n", role.c_str(), name.c_str());
  return 1;
}

int state(const std::string& role, const std::string& name, const std::string& wanted) {
  const bool held = eventually([&] {
    Ref node = control(role, name);
    return node.p != nullptr && (enabled(node.p) ? "enabled" : "disabled") == wanted;
  });
  if (held) return 0;
  std::fprintf(stderr, "page: the %s named \"%s\" is not %s\n", role.c_str(), name.c_str(), wanted.c_str());
  return 1;
}

// Whether `args` are a command this tool knows, with its arguments.
bool known(const std::vector<std::string>& args) {
  return (args.size() >= 2 && args[0] == "wait") || (args.size() == 3 && args[0] == "click") ||
         (args.size() == 3 && args[0] == "press") || (args.size() == 3 && args[0] == "focus") ||
         (args.size() == 3 && args[0] == "focused") || ((args.size() == 3 || args.size() == 4) && args[0] == "where") ||
         (args.size() == 3 && args[0] == "gone") || (args.size() == 2 && args[0] == "tree") ||
         (args.size() == 2 && args[0] == "names") || (args.size() == 2 && args[0] == "box") ||
         (args.size() == 2 && args[0] == "current") ||
         (args.size() == 4 && args[0] == "state" && (args[3] == "enabled" || args[3] == "disabled"));
}

// Runs one command; 2 for one this tool does not know.
int run(const std::vector<std::string>& args) {
  if (!known(args)) {
    std::fprintf(stderr,
                 "usage: page wait TITLE [TEXT ...] | page click TITLE LINK | page press ROLE NAME | "
                 "page state ROLE NAME enabled|disabled | page focus TITLE FIELD | page focused TITLE FIELD | page "
                 "where TITLE TEXT [ROLE] | "
                 "page gone TITLE TEXT | page tree TITLE | page names TITLE | page box TITLE | page current TITLE | "
                 "page serve OUT\n");
    return 2;
  }
  if (args[0] == "wait") return wait_for(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  if (args[0] == "press") return press(args[1], args[2]);
  if (args[0] == "state") return state(args[1], args[2], args[3]);
  if (args[0] == "focus") return focus_on(args[1], args[2]);
  if (args[0] == "focused") return focused_on(args[1], args[2]);

  if (args[0] == "where") return where(args[1], args[2], args.size() == 4 ? args[3] : std::string());
  if (args[0] == "gone") return gone(args[1], args[2]);
  if (args[0] == "tree") return tree(args[1]);
  if (args[0] == "names") return names(args[1]);
  if (args[0] == "box") return document_box(args[1]);
  if (args[0] == "current") return current(args[1]);
  return click(args[1], args[2]);
}

// One field of a request, up to its NUL; none at the end of the input.
std::optional<std::string> field() {
  std::string out;
  if (!std::getline(std::cin, out, '\0')) return std::nullopt;
  return out;
}

// Whether `text` is a count or a limit: decimal digits, not too many.
bool small_number(const std::string& text) {
  return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The commands of a whole test on one client, read from the standard input
// until it ends. Every look still reads the documents live, as a new client
// would: nothing is kept between commands but the connection. Each
// command's output goes to `out`, its status to the standard output as
// it was when serving began.
int serve(const std::string& out) {
  const int answers = dup(STDOUT_FILENO);
  if (answers < 0) {
    std::perror("page: serve");
    return 1;
  }
  for (;;) {
    const auto count = field();
    if (!count) return 0;
    const auto seconds = field();
    if (!seconds || !small_number(*count) || !(seconds->empty() || small_number(*seconds))) {
      std::fprintf(stderr, "page: serve: a request is not a count, a limit and its arguments\n");
      return 2;
    }
    std::vector<std::string> args;
    for (int i = std::atoi(count->c_str()); i > 0; --i) {
      auto arg = field();
      if (!arg) {
        std::fprintf(stderr, "page: serve: the input ended inside a request\n");
        return 2;
      }
      args.push_back(std::move(*arg));
    }
    if (seconds->empty()) {
      unsetenv("TESSALINE_E2E_PAGE_LIMIT");
    } else {
      setenv("TESSALINE_E2E_PAGE_LIMIT", seconds->c_str(), 1);
    }
    std::fflush(stdout);
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) {
      std::perror("page: serve");
      return 1;
    }
    close(file);
    const int status = run(args);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string line = std::to_string(status) + "\n";
    if (write(answers, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool serving = args.size() == 2 && args[0] == "serve";
  if (!serving && !known(args)) return run(args);
  // Each look reads the documents as they stand, with no copy kept between
  // looks: the tool's answers are the application's current ones (the bulk
  // read is held back above).
  setenv("ATSPI_NO_CACHE", "1", 1);
  if (atspi_init() < 0) {
    std::fprintf(stderr, "page: the accessibility bus cannot be reached\n");
    return 1;
  }
  if (serving) return serve(args[1]);
  return run(args);
}
