/*
 * Builds a request's rendering context from the mount's frame and the request's headers, and keeps
 * a pointer to the current one in a thread-local slot. `Scope` sets and restores that pointer; the
 * accessors read through it, either throwing or falling back to a fixed value when it is null. The
 * remaining helpers work on headers, cookies and addresses without touching the slot.
 */
#include "tessaline_ui/request.hpp"

#include <algorithm>

#include "tessaline_ui/look.hpp"
#include "json/query.hpp"
#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"

namespace tessaline_ui::request {

namespace {

// The slot of the context being drawn on this thread. A plain pointer: it
// needs no teardown, and a scope owns the context it points at.
thread_local const Context* current_context = nullptr;

// The header rule "set to 1": the first value, visible text, exactly "1".
bool header_is_one(const RequestView& request, std::string_view name) {
  auto value = request.header(name);
  return value && text::is_visible(*value) && *value == "1";
}

// Compares whole raw pieces without decoding: in "a=1&embed=1" the second piece matches, while
// "embed=10" never does. The last piece is tested before the loop gives up.
bool has_query_piece(std::string_view query, std::string_view piece) {
  while (true) {
    auto amp = query.find('&');
    if (query.substr(0, amp) == piece) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// Splits an address at its first "#": the part before, and the fragment with
// its "#" (empty when there is none).
std::pair<std::string_view, std::string_view> split_fragment(std::string_view path) {
  auto hash = path.find('#');
  if (hash == std::string_view::npos) return {path, {}};
  return {path.substr(0, hash), path.substr(hash)};
}

std::optional<std::string_view> query_of(std::string_view head) {
  auto question = head.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  return head.substr(question + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame and Context

std::optional<std::string> Frame::key_fingerprint(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  for (char c : text) {
    if (!web_text::is_hex_digit(c)) return std::nullopt;
  }
  return web_text::ascii_lowered(text);
}

// The two cache fields stay unset here; a page that needs them fills them in before opening its
// scope.
Context Context::make(const Frame& frame, const RequestView& request, std::string here, Prefs prefs) {
  Context ctx;
  ctx.base = frame.base;
  ctx.link_base = frame.link_base;
  ctx.shell_origins = frame.shell_origins;
  ctx.brand = frame.brand;
  ctx.machine_version = frame.machine_version;
  ctx.bars = frame.morvane_bars;
  ctx.vyr_frames = frame.vyr_frames;
  ctx.machine_name = frame.machine_name;
  ctx.os = frame.machine_os;
  // A frame filled without the check still never hands on a malformed key.
  if (frame.device_key_fingerprint) ctx.device_fingerprint = Frame::key_fingerprint(*frame.device_key_fingerprint);
  ctx.viewer = frame.viewer;
  ctx.local_time = frame.local_time;

  ctx.scheme = theme::from_headers(request);
  // A fixed path on the mount wins over the address the handler passed.
  ctx.here = frame.fixed_path ? *frame.fixed_path : std::move(here);
  ctx.pane = wants_pane(request);
  ctx.open_groups = std::make_shared<const std::vector<std::string>>(cookie_list(request, "rail_open", 64));
  // Focus implies embed, so code that tests only `embed` also covers focus pages. Both come from
  // the frame alone; the request's query is not consulted here.
  ctx.embed = frame.embed || frame.focus;
  ctx.focus = frame.focus;
  ctx.module_page = frame.module_page;
  ctx.hosted = frame.hosted;
  ctx.first_paint = frame.first_paint;
  ctx.native_window = header_is_one(request, "x-tessaline-native-window");
  ctx.framed = wants_window(request) || ctx.native_window;
  ctx.new_windows = !header_is_one(request, "x-tessaline-no-new-windows");
  // Reads `ctx.bars`, so it must come after that field is set; without bars no organisation look
  // is read.
  if (ctx.bars) ctx.org_look = look::org_of(request);
  ctx.prefs = std::move(prefs);
  return ctx;
}

// ---------------------------------------------------------------------------
// The slot

Scope::Scope(Context context) : context_(std::move(context)), previous_(current_context) {
  // Done before the slot changes: if this allocation throws, the destructor will not run, and the
  // slot must not be left pointing at a dead context.
  if (!context_.open_groups) context_.open_groups = std::make_shared<const std::vector<std::string>>();
  current_context = &context_;
}

// Scopes must close in reverse order of opening, as locals do, or the slot would get back a
// pointer to a context already gone.
Scope::~Scope() { current_context = previous_; }

const Context& current_ref() {
  if (current_context == nullptr) throw RenderStop(std::string(NO_CONTEXT));
  return *current_context;
}

// The copy may outlive the scope, unlike the reference from `current_ref`.
Context current() { return current_ref(); }

bool in_scope() { return current_context != nullptr; }

std::optional<std::string> vyr_frames() { return current_context ? current_context->vyr_frames : std::nullopt; }

std::optional<std::string> morvane_bars() {
  if (current_context == nullptr || current_context->embed || current_context->pane) return std::nullopt;
  return current_context->bars;
}

std::optional<std::string> machine_name() { return current_context ? current_context->machine_name : std::nullopt; }

std::optional<std::string> look_org() { return current_context ? current_context->org_look : std::nullopt; }

bool new_windows() { return current_context == nullptr || current_context->new_windows; }

RequestTarget below_base(const Frame& frame, std::string_view target) {
  RequestTarget uri = RequestTarget::parse(target);
  const std::string& base = frame.base.str();
  // The size test comes first so that the index is in range. The "/" test keeps "/uix" from
  // counting as below "/ui". A path equal to the base becomes empty.
  if (!base.empty() && uri.path.starts_with(base) && (uri.path.size() == base.size() || uri.path[base.size()] == '/')) {
    uri.path.erase(0, base.size());
  }
  return uri;
}

std::string base_or_machine() { return current_context ? current_context->base.str() : std::string("/ui"); }

std::string keep_embed(std::string_view path) {
  if (current_context != nullptr) {
    // Focus is tested first because a focus context normally has `embed` set too; the other order
    // would drop "focus=1" from the link.
    if (current_context->focus) return with_focus(path);
    if (current_context->embed) return with_embed(path);
  }
  return std::string(path);
}

std::string local_time_words(std::int64_t at, std::int64_t now) {
  const Context& ctx = current_ref();
  if (!ctx.local_time) return "unknown";
  return ctx.local_time->words(at, now);
}

// ---------------------------------------------------------------------------
// Pure helpers

bool wants_pane(const RequestView& request) { return header_is_one(request, "x-tessaline-pane"); }

bool wants_window(const RequestView& request) {
  auto value = request.header("sec-fetch-dest");
  if (!value || !text::is_visible(*value)) return false;
  return web_text::ascii_iequals(text::trim(*value), "iframe");
}

bool wants_embed(std::optional<std::string_view> query) { return query && has_query_piece(*query, "embed=1"); }

bool wants_focus(std::optional<std::string_view> query) { return query && has_query_piece(*query, "focus=1"); }

std::string with_embed(std::string_view path) {
  auto [head, fragment] = split_fragment(path);
  std::string_view separator = "?";
  if (auto query = query_of(head)) {
    if (has_query_piece(*query, "embed=1")) return std::string(path);
    // No second separator after a trailing "?" or "&": "/a?" becomes "/a?embed=1", while
    // "/a?x=1#end" becomes "/a?x=1&embed=1#end".
    separator = (head.ends_with('&') || head.ends_with('?')) ? "" : "&";
  }
  std::string out;
  out.reserve(path.size() + 8);
  out.append(head).append(separator).append("embed=1").append(fragment);
  return out;
}

std::string with_focus(std::string_view path) {
  // After this call the address certainly has a query, which is why "&" is the right separator
  // below. "/a#end" becomes "/a?embed=1#end", then "/a?embed=1&focus=1#end".
  std::string embedded = with_embed(path);
  auto [head, fragment] = split_fragment(embedded);
  auto query = query_of(head);
  if (query && has_query_piece(*query, "focus=1")) return embedded;
  std::string out;
  out.reserve(embedded.size() + 8);
  out.append(head).append("&focus=1").append(fragment);
  return out;
}

std::string chat_to_focus(std::string_view path) {
  auto cut = path.find_first_of("?#");
  if (cut == 0) return std::string(path);
  std::string_view head = path.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view{} : path.substr(cut);
  if (!head.ends_with("/chat")) return std::string(path);
  // Drops the five characters of "/chat": "/s/7/chat?x=1" becomes "/s/7/focus?x=1", with the query
  // and fragment carried over as they were.
  std::string out(head.substr(0, head.size() - 5));
  out.append("/focus").append(rest);
  return out;
}

// Walks three levels: header values, their ";" pairs, then the "," items of each pair with the
// right name. Repeated cookies add to one list, in order of arrival.
std::vector<std::string> cookie_list(const RequestView& request, std::string_view name, std::size_t max) {
  std::vector<std::string> names;
  for (std::string_view value : request.header_values("cookie")) {
    if (!text::is_visible(value)) continue;
    while (true) {
      auto semicolon = value.find(';');
      std::string_view piece = text::trim(value.substr(0, semicolon));
      auto eq = piece.find('=');
      if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
        std::string_view items = piece.substr(eq + 1);
        while (true) {
          auto comma = items.find(',');
          std::string_view item = items.substr(0, comma);
          // Tested before each item, so a `max` of zero gives an empty list and a full list ends
          // the whole walk.
          if (names.size() >= max) return names;
          // A form-encoded byte takes at most three characters, so 600 raw characters are enough
          // for the 200 decoded bytes allowed below, and longer items are skipped undecoded.
          if (!item.empty() && item.size() <= 600) {
            // The cut at a raw "&" comes before decoding, so an encoded "%26" stays part of the
            // name.
            std::string decoded = json::form_decode(item.substr(0, item.find('&')));
            if (!decoded.empty() && decoded.size() <= 200 &&
                std::find(names.begin(), names.end(), decoded) == names.end()) {
              names.push_back(std::move(decoded));
            }
          }
          if (comma == std::string_view::npos) break;
          items.remove_prefix(comma + 1);
        }
      }
      if (semicolon == std::string_view::npos) break;
      value.remove_prefix(semicolon + 1);
    }
  }
  return names;
}

}  // namespace tessaline_ui::request
