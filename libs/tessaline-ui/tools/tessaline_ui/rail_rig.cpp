// Session pages beside the real rail, for the rail scripts' browser tests.

#include "tessaline_ui/rail_rig.hpp"

#include <atomic>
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
#include "tessaline_ui/pages/rail_frame.hpp"
#include "tessaline_ui/pages/rail_groups.hpp"
#include "tessaline_ui/request.hpp"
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

rail::Facts facts_now() {
  auto summary = json::from_text<slice::SessionsSummary>(summary_json(wall_seconds()));
  auto facts = rail::facts_of(std::move(*summary), std::nullopt);
  return std::move(*facts);
}

request::Frame rig_frame(bool first_paint) {
  request::Frame frame;
  frame.base = base::LinkBase::constant("/ui/r");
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

net::Response session_page(const net::Request& request, std::string channel) {
  const auto pairs = web_text::form_pairs(request.query());
  const rail::Facts facts = facts_now();
  auto ctx = request::Context::make(
      rig_frame(query_text(pairs, "first") == "1"), NetRequestView(request), std::string(request.target()), {});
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

asio::awaitable<net::Response> rows(net::Request request) {
  if (holding.load() && request.header("hx-trigger") == "rail-groups") {
    // Held until the page drops the request (the server then cancels this
    // handler) or a minute has passed.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::minutes(1));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return net::Response::text(204, "");
  }
  const auto pairs = web_text::form_pairs(request.query());
  const auto q = query_text(pairs, "q");
  const auto show = query_text(pairs, "show");
  const auto tag = query_text(pairs, "tag");
  const auto selected = query_text(pairs, "sel");
  const rail::Narrow narrow = rail::Narrow::make(q, show, tag);
  const rail::Facts facts = facts_now();
  const std::vector<rail::Session> shown = narrow.apply(facts.sessions);
  auto ctx = request::Context::make(rig_frame(false), NetRequestView(request), std::string(request.target()), {});
  std::string html = ctx.sync_scope([&] {
    if (shown.empty()) return rail::nothing_matches(facts.sessions, narrow.tag).str();
    return rail::render_groups_without_waiting(
               shown, selected ? std::optional<std::string_view>(*selected) : std::nullopt, narrow, facts,
               rail::Mode::Whole, {})
        .sent;
  });
  auto response = net::Response::html(200, std::move(html));
  response.headers().set("Cache-Control", "private, no-store");
  co_return response;
}

}  // namespace

std::string summary_json(std::int64_t now) {
  const auto t = [&](std::int64_t seconds) { return "\"" + ago(now, seconds) + "\""; };
  std::string out = R"({"sessions":[)";
  const std::string rows[] = {
      row("planner", "sleeping", R"("project_dir":"/work/planner","activity_at":)" + t(7200)),
      row("planner-build", "busy",
          R"("parent_id":"id-planner","project_dir":"/work/planner","activity_at":)" + t(40)),
      row("planner-asks", "running",
          R"("parent_id":"id-planner","project_dir":"/work/planner","attention":"replied",)"
          R"("ask":"Which database should the plan use?","ask_kind":"question",)"
          R"("activity_preview":"Which database should the plan use?","activity_at":)" +
              t(200) + R"(,"turn_ended_at":)" + t(180)),
      row("deploy", "running",
          R"("needs_you":true,"project_dir":"/work/deploy","ask":"Allow kubectl apply on staging?","activity_at":)" +
              t(90)),
      row("billing", "running",
          R"("project_dir":"/work/billing","attention":"replied","ask":"Shall I change the plan's price?",)"
          R"("ask_kind":"decision","activity_at":)" +
              t(1300) + R"(,"turn_ended_at":)" + t(1200)),
      row("notes", "sleeping",
          R"("project_dir":"/work/notes","pinned_at":)" + t(86400) + R"(,"activity_at":)" + t(20000)),
      row("docs", "running",
          R"("project_dir":"/work/docs","account":"work","last_reply_at":)" + t(250) + R"(,"activity_at":)" +
              t(250)),
      row("refactor", "busy",
          R"("project_dir":"/work/api","background":{"agents":1,"tasks":2},"activity_at":)" + t(30)),
      row("tkt-482-fix-login", "running", R"("project_dir":"/work/web","tags":["api","web"],"activity_at":)" + t(600)),
      row("night-sleeper", "sleeping", R"("project_dir":"/work/nightly","activity_at":)" + t(18000)),
      row("night-build", "busy", R"("parent_id":"id-night-sleeper","project_dir":"/work/nightly","activity_at":)" +
                                     t(10)),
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

net::Router router() {
  net::Router out;
  out.get("/", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::html(
        200, "<!doctype html><html lang=\"en\"><title>New session</title><p id=\"new\">New session</p></html>");
  });
  out.get("/sessions/_rows", rows);
  out.get("/sessions/{channel}", [](net::Request r) -> asio::awaitable<net::Response> {
    co_return session_page(r, std::string(r.param("channel")));
  });
  out.post("/sessions/{channel}/seen",
           [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(204, ""); });
  out.post("/_hold", [](net::Request r) -> asio::awaitable<net::Response> {
    holding = web_text::form_pairs(r.query()) ==
              std::vector<std::pair<std::string, std::string>>{{"on", "1"}};
    co_return net::Response::text(204, "");
  });
  out.get("/static/{*asset}", assets::static_handler());
  return out;
}

}  // namespace tessaline_ui::rail_rig
