// Session pages beside the real rail, for the rail scripts' browser tests.

#include "tessaline_ui/rail_rig.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/record.hpp"
#include "markup/markup.hpp"
#include "net/response.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/cleanup/cleanup_module.hpp"
#include "tessaline_ui/pages/rail/rail_module.hpp"
#include "tessaline_ui/pages/rail/rail_routes.hpp"
#include "tessaline_ui/pages/registry/registry_module.hpp"
#include "tessaline_ui/request.hpp"
#include "runtime/clock.hpp"
#include "test_support/scripted_port.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::rail_rig {

namespace asio = boost::asio;
namespace rail = pages::rail;
namespace slice = tessaline_ui_contract::ops::slice;

namespace {

std::atomic<bool> holding{false};

std::string ago(std::int64_t now, std::int64_t seconds) {
  return rail::rfc3339_utc(rail::Time{std::chrono::sys_seconds(std::chrono::seconds(now - seconds)), {}});
}

std::int64_t wall_seconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// One row: id and channel alike, the required facts filled in.
std::string row(std::string_view channel, std::string_view status, std::string more) {
  std::string out = R"({"id":"id-)" + std::string(channel) + R"(","channel":")" + std::string(channel) +
                    R"(","status":")" + std::string(status) + R"(")";
  if (more.find("\"needs_you\"") == std::string::npos) out += R"(,"needs_you":false)";
  if (more.find("\"scheduled\"") == std::string::npos) out += R"(,"scheduled":false)";
  if (more.find("\"tags\"") == std::string::npos) out += R"(,"tags":[])";
  if (!more.empty()) out += "," + more;
  return out + "}";
}

// The fixed list as the machine answers it now: its sessions' times set
// once, against the moment it was first read, as a machine's stay put; the
// machine's clock moves on.
std::string fixed_summary() {
  static const std::int64_t base = wall_seconds();
  std::string text = summary_json(base);
  const std::string fixed = R"("now":)" + std::to_string(base);
  text.replace(text.find(fixed), fixed.size(), R"("now":)" + std::to_string(wall_seconds()));
  return text;
}

rail::Facts facts_now() {
  auto summary = json::from_text<slice::SessionsSummary>(fixed_summary());
  auto facts = rail::facts_of(std::move(*summary), std::nullopt);
  return std::move(*facts);
}

request::Frame rig_frame(bool first_paint, std::string_view mount = "/ui/r") {
  request::Frame frame;
  frame.base = base::LinkBase::constant(mount);
  frame.first_paint = first_paint;
  return frame;
}

std::optional<std::string> query_text(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view key) {
  for (const auto& [name, value] : pairs) {
    if (name == key) return value;
  }
  return std::nullopt;
}

net::Response session_page(const net::Request& request, std::string channel, std::string_view mount = "/ui/r",
                           std::optional<rail::Facts> given = std::nullopt) {
  const auto pairs = web_text::form_pairs(request.query());
  const rail::Facts facts = given ? std::move(*given) : facts_now();
  request::Prefs prefs;
  if (const auto alert = query_text(pairs, "alert")) prefs.cache_alert = *alert;
  auto ctx = request::Context::make(rig_frame(query_text(pairs, "first") == "1", mount),
                                    NetRequestView(request),
                                    std::string(request.target()),
                                    std::move(prefs));
  std::string html = ctx.sync_scope([&] {
    std::string body = R"(<div class="detail__body"><h1 id="page-title">)";
    markup::append_escaped(body, channel);
    body += "</h1></div>";
    return rail::shell(facts, channel, channel, markup::Markup(), markup::Markup::assume_safe(std::move(body))).str();
  });
  auto response = net::Response::html(200, std::move(html));
  response.headers().set("Cache-Control", "no-store");
  return response;
}

// The hold in front of the product's rows exchange: while it is on, the
// groups' own refresh (HX-Trigger "rail-groups") waits until the page drops
// the request (the server then cancels this handler) or a minute has
// passed, and changes nothing.
asio::awaitable<net::Response> held(net::Request request, net::Next next) {
  if (holding.load() && request.path().ends_with("/sessions/_rows") && request.header("hx-trigger") == "rail-groups") {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(1));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return net::Response::text(204, "");
  }
  co_return co_await next(std::move(request));
}

// A machine that answers the fixed list (`fixed_summary`) and keeps no seen
// mark (the mark is taken as stored).
asio::awaitable<std::shared_ptr<test_support::ScriptedPort>> fixed_port() {
  auto port = std::make_shared<test_support::ScriptedPort>(co_await asio::this_coro::executor,
                                                           std::make_shared<runtime::SystemClock>());
  port->on<tessaline_ui_contract::Op::SessionsSummary>().answer(
      *json::from_text<slice::SessionsSummary>(fixed_summary()));
  port->on<tessaline_ui_contract::Op::Capabilities>().answer(slice::Capabilities{});
  co_return port;
}

// The rig's own routes that answer a product path on purpose.
constexpr std::string_view NO_CORE = "the web host's sessions watch needs a hosted core; this machine has none";
constexpr std::string_view SESSION_PAGE =
    "the product redirects a session's address to its chat page, which would need every session's transcript";

constexpr product_paths::StandIn FIXED_STAND_INS[] = {
    {"GET", "/sessions/_watch", "/{id}/sessions/_watch", NO_CORE},
    {"GET", "/sessions/{channel}", "/sessions/{channel}", SESSION_PAGE},
};

constexpr product_paths::StandIn POLL_STAND_INS[] = {
    {"GET", "/sessions/_watch", "/{id}/sessions/_watch", "the web host's sessions watch needs a hosted core"},
    {"GET", "/sessions/{channel}", "/sessions/{channel}", SESSION_PAGE},
};

// The product's families at a rail machine's page root: the rail's routes,
// and the machine's home with the pages beside a session's address (the
// registry's and the cleanup's), so that the stand-in session page takes
// none of their paths.
void add_product_routes(net::Router& out) {
  rail::MODULE.add_routes(out);
  pages::registry::MODULE.add_routes(out);
  pages::cleanup::MODULE.add_routes(out);
}

// ---- the poll client's machine (mounted at /ui/p) -----------------------------------

// The list the poll mount answers: the fixed list, or its changed form
// (the "refactor" session no longer busy, and a new list print), or its calm
// form (no session busy at all, and another print), with the machine's
// clock moved on by `shift` seconds.
struct PollList {
  std::mutex lock;
  bool changed = false;
  bool calm = false;
  std::int64_t shift = 0;
  std::vector<std::string> events;  // every event text posted, in order
  std::uint64_t drops = 0;          // streams open before a drop end
  std::uint64_t opens = 0;
  std::int64_t base = 0;  // the instant the sessions' times are set against
};

PollList& poll_list() {
  static PollList list;
  return list;
}

std::string poll_summary() {
  PollList& list = poll_list();
  std::lock_guard guard(list.lock);
  // The sessions' times stay put while the machine's clock moves on.
  if (list.base == 0) list.base = wall_seconds();
  std::string text = summary_json(list.base);
  const std::string fixed = R"("now":)" + std::to_string(list.base);
  text.replace(text.find(fixed), fixed.size(), R"("now":)" + std::to_string(wall_seconds() + list.shift));
  if (list.changed) {
    const auto replace = [&](std::string_view from, std::string_view to) {
      const auto at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    replace(R"("channel":"refactor","status":"busy")", R"("channel":"refactor","status":"running")");
    replace(R"("print":"0123456789abcdef")", R"("print":"fedcba9876543210")");
  }
  if (list.calm) {
    for (auto at = text.find(R"("status":"busy")"); at != std::string::npos; at = text.find(R"("status":"busy")", at)) {
      text.replace(at, 15, R"("status":"running")");
    }
    const std::string print = R"("print":")";
    const auto at = text.find(print);
    if (at != std::string::npos) text.replace(at + print.size(), 16, "00000000c0ffee00");
  }
  return text;
}

slice::SessionsSummary poll_read() { return *json::from_text<slice::SessionsSummary>(poll_summary()); }

// A machine port that answers the list once.
asio::awaitable<std::shared_ptr<test_support::ScriptedPort>> poll_port() {
  auto port = std::make_shared<test_support::ScriptedPort>(co_await asio::this_coro::executor,
                                                           std::make_shared<runtime::SystemClock>());
  port->on<tessaline_ui_contract::Op::SessionsSummary>().answer(poll_read());
  // A machine without the seen mark: the mark is taken as stored.
  port->on<tessaline_ui_contract::Op::Capabilities>().answer(tessaline_ui_contract::ops::slice::Capabilities{});
  co_return port;
}

// The watch stream: every event posted after it opened, until a drop.
class ScriptedWatch final : public net::StreamSource {
 public:
  ScriptedWatch() {
    PollList& list = poll_list();
    std::lock_guard guard(list.lock);
    next_ = list.events.size();
    drops_ = list.drops;
    ++list.opens;
  }

  asio::awaitable<std::optional<std::string>> next_piece() override {
    while (true) {
      {
        PollList& list = poll_list();
        std::lock_guard guard(list.lock);
        if (list.drops != drops_) co_return std::nullopt;
        if (next_ < list.events.size()) co_return list.events[next_++];
      }
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  std::size_t next_ = 0;
  std::uint64_t drops_ = 0;
};

}  // namespace

std::string summary_json(std::int64_t now) {
  const auto t = [&](std::int64_t seconds) { return "\"" + ago(now, seconds) + "\""; };
  std::string out = R"({"sessions":[)";
  const std::string rows[] = {
      row("planner", "sleeping", R"("project_dir":"/work/planner","activity_at":)" + t(7200)),
      row("planner-build", "busy", R"("parent_id":"id-planner","project_dir":"/work/planner","activity_at":)" + t(40)),
      row("planner-asks",
          "running",
          R"("parent_id":"id-planner","project_dir":"/work/planner","attention":"replied",)"
          R"("ask":"Which database should the plan use?","ask_kind":"question",)"
          R"("activity_preview":"Which database should the plan use?","activity_at":)" +
              t(200) + R"(,"turn_ended_at":)" + t(180)),
      row("deploy",
          "running",
          R"("needs_you":true,"project_dir":"/work/deploy","ask":"Allow kubectl apply on staging?","activity_at":)" +
              t(90)),
      row("billing",
          "running",
          R"("project_dir":"/work/billing","attention":"replied","ask":"Shall I change the plan's price?",)"
          R"("ask_kind":"decision","activity_at":)" +
              t(1300) + R"(,"turn_ended_at":)" + t(1200)),
      row("notes",
          "sleeping",
          R"("project_dir":"/work/notes","pinned_at":)" + t(86400) + R"(,"activity_at":)" + t(20000)),
      row("docs",
          "running",
          R"("project_dir":"/work/docs","account":"work","last_reply_at":)" + t(250) + R"(,"activity_at":)" + t(250)),
      row("refactor",
          "busy",
          R"("project_dir":"/work/api","background":{"agents":1,"tasks":2},"activity_at":)" + t(30)),
      row("tkt-482-fix-login", "running", R"("project_dir":"/work/web","tags":["api","web"],"activity_at":)" + t(600)),
      row("night-sleeper", "sleeping", R"("project_dir":"/work/nightly","activity_at":)" + t(18000)),
      row("night-build",
          "busy",
          R"("parent_id":"id-night-sleeper","project_dir":"/work/nightly","activity_at":)" + t(10)),
      row("watcher", "observing", R"("project_dir":"/work/watch","activity_at":)" + t(3000)),
      row("old-spike", "sleeping", R"("project_dir":"/work/spike","activity_at":)" + t(3 * 86400)),
      row("old-idea", "sleeping", R"("project_dir":"/work/idea","activity_at":)" + t(10 * 86400)),
      row("retired", "closed", R"("project_dir":"/work/retired","activity_at":)" + t(40 * 86400)),
      row("archive", "historical", R"("project_dir":"/work/archive","activity_at":)" + t(90 * 86400)),
  };
  bool first = true;
  for (const std::string& text : rows) {
    if (!first) out += ",";
    first = false;
    out += text;
  }
  out += R"(],"now":)" + std::to_string(now) + R"(,"cache_ttl_secs":300,"cache_alert_lead_secs":60)";
  out += R"(,"print":"0123456789abcdef"})";
  return out;
}

Mount poll_router() {
  // The product's rail routes (the rows, a session's cache window, the seen
  // mark) and their neighbours, each request over a machine that answers
  // the poll list.
  Mount out;
  add_product_routes(out.served);
  out.served.layer([](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    // Named steps: g++ 12 mishandles temporaries inside a co_await expression.
    auto port = co_await poll_port();
    request.extensions().insert(page_module::Parts{std::move(port), rig_frame(false, "/ui/p"), nullptr});
    co_return co_await next(std::move(request));
  });
  out.own.get("/sessions/_watch", [](net::Request) -> asio::awaitable<net::Response> {
    auto response = net::Response::stream(200, "text/event-stream", std::make_unique<ScriptedWatch>());
    response.headers().set("Cache-Control", "no-store");
    co_return response;
  });
  out.own.get("/sessions/{channel}", [](net::Request r) -> asio::awaitable<net::Response> {
    auto facts = rail::facts_of(poll_read(), std::nullopt);
    co_return session_page(r, std::string(r.param("channel")), "/ui/p", std::move(*facts));
  });
  // The test's levers: ?changed=0|1, ?calm=0|1, ?shift=seconds, ?rebase=1 (the
  // sessions' times set against this moment), ?event=name&data=text
  // (one event to every open stream), ?drop=1 (ends every open stream).
  out.own.post("/_machine", [](net::Request r) -> asio::awaitable<net::Response> {
    PollList& list = poll_list();
    std::lock_guard guard(list.lock);
    const auto pairs = web_text::form_pairs(r.query());
    const auto changed = query_text(pairs, "changed");
    if (changed) list.changed = *changed == "1";
    if (const auto calm = query_text(pairs, "calm")) list.calm = *calm == "1";
    if (const auto shift = query_text(pairs, "shift")) list.shift = std::stoll(*shift);
    if (const auto event = query_text(pairs, "event")) {
      list.events.push_back("event: " + *event + "\ndata: " + query_text(pairs, "data").value_or("") + "\n\n");
    }
    if (query_text(pairs, "drop") == "1") ++list.drops;
    if (query_text(pairs, "rebase") == "1") list.base = wall_seconds();
    co_return net::Response::json(200, R"({"opens":)" + std::to_string(list.opens) + "}");
  });
  out.own.get("/static/{*asset}", assets::static_handler());
  out.served.merge(out.own);
  out.stand_ins = POLL_STAND_INS;
  return out;
}

Mount router() {
  // The product's rail routes and their neighbours over a machine that
  // answers the fixed list, behind the hold.
  Mount out;
  add_product_routes(out.served);
  out.served.layer([](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    auto port = co_await fixed_port();
    request.extensions().insert(page_module::Parts{std::move(port), rig_frame(false), nullptr});
    co_return co_await next(std::move(request));
  });
  out.served.layer(held);
  // A marker the tests ask for: heard after every request made before it.
  out.own.get("/_heard",
              [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(204, ""); });
  // This machine has no watch stream: the poll client closes it for good.
  out.own.get("/sessions/_watch", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::with_body(200, "text/event-stream", "event: unavailable\ndata: {}\n\n");
  });
  out.own.get("/sessions/{channel}", [](net::Request r) -> asio::awaitable<net::Response> {
    co_return session_page(r, std::string(r.param("channel")));
  });
  out.own.post("/_hold", [](net::Request r) -> asio::awaitable<net::Response> {
    holding = web_text::form_pairs(r.query()) == std::vector<std::pair<std::string, std::string>>{{"on", "1"}};
    co_return net::Response::text(204, "");
  });
  out.own.get("/static/{*asset}", assets::static_handler());
  out.served.merge(out.own);
  out.stand_ins = FIXED_STAND_INS;
  return out;
}

}  // namespace tessaline_ui::rail_rig
