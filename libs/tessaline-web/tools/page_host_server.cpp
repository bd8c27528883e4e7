// The page host on loopback against the fakes (page_host_rig.hpp), for the
// browser tests: prints "listening on PORT" once it serves, stops on
// SIGINT or SIGTERM.
//
//   tessaline_web_page_host_server [PORT]
//
// The stand-in machine's data is machine-laptop.json unless the environment
// variable TESSALINE_PAGE_HOST_DATA names another file of the sample data.
//
// It runs as a hosted web host does, keeping session objects in an
// in-memory store. A second member of the organisation, Oscar Other
// (credential `tok-other-8c1d`, sent as the request's own `Authorization`
// header), may view the member's machine. Two routes of this test server
// alone, outside the page host, let a test drive the scene:
//
//   POST /_rig/machine/silent  the machine stops answering: the door's relay
//                              answers every call 503 "offline" from then on
//   GET  /_rig/kept            {"objects": N}: the session objects kept now
//   POST /_rig/prompt?channel=C&text=T
//                              the person sends T to session C, as the
//                              message box will: the machine starts its reply

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "json/query.hpp"
#include "net/server.hpp"
#include "page_host_rig.hpp"
#include "runtime/runtime.hpp"
#include "test_support/fake_door.hpp"

namespace {

constexpr const char* OTHER = "cccccccc-dddd-4eee-8fff-000000000002";
constexpr const char* OTHER_TOKEN = "tok-other-8c1d";

}  // namespace

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  runtime::Runtime rt(2);
  // TESSALINE_PAGE_HOST_DATA names another data file of the sample data
  // folder for the stand-in machine (a bare file name).
  std::string data = "machine-laptop.json";
  if (const char* named = std::getenv("TESSALINE_PAGE_HOST_DATA"); named && *named && !std::strchr(named, '/')) {
    data = named;
  }
  auto rig = page_host_rig::make(rt.executor(), std::nullopt, false, true, data);
  auto& fake = *rig->fake;
  fake.add_member({OTHER, page_host_rig::ORG, "Oscar Other", "oscar@acme.test"});
  fake.add_credential(OTHER_TOKEN, OTHER);
  fake.add_grant(page_host_rig::MACHINE, std::string("member:") + OTHER, "view");

  const net::Handler pages = rig->handler;
  auto* platform = rig->fake.get();
  auto store = rig->store;
  auto machine = rig->machine;
  const net::Handler handler =
      [pages, platform, store, machine](net::Request request) -> asio::awaitable<net::Response> {
    const std::string_view path = request.path();
    if (path == "/_rig/prompt" && request.method() == net::Method::post) {
      tessaline_ui_contract::ops::live::LivePrompt prompt;
      for (auto& [name, value] : json::parse_form(request.query())) {
        if (name == "channel") prompt.channel = value;
        if (name == "text") prompt.content = value;
      }
      auto sent = co_await machine->live_prompt(std::move(prompt));
      co_return net::Response::text(sent ? 204 : 409, "");
    }
    if (path == "/_rig/machine/silent" && request.method() == net::Method::post) {
      platform->respond(test_support::PlatformCall::door_relay, [](const test_support::PlatformRequest&) {
        return test_support::door_bodies::error_answer(503, "offline", "The machine is not answering.");
      });
      co_return net::Response::text(204, "");
    }
    if (path == "/_rig/kept" && request.method() == net::Method::get) {
      co_return net::Response::json(200, "{\"objects\":" + std::to_string(store->size()) + "}");
    }
    co_return co_await pages(std::move(request));
  };

  net::Server server(rt.executor(), handler);
  auto bound = server.listen("127.0.0.1", port);
  if (!bound) {
    std::fprintf(stderr, "listen failed: %s\n", std::string(net::describe(bound.error())).c_str());
    return 1;
  }
  server.start();
  std::printf("listening on %u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);
  asio::signal_set signals(rt.context(), SIGINT, SIGTERM);
  auto stopped = signals.async_wait(asio::use_future);
  stopped.wait();
  asio::co_spawn(rt.executor(), server.stop(), asio::use_future).wait();
  return 0;
}
