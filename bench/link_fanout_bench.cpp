// Many open page links on one host: the memory each link costs the host, and
// the time one item of a chat takes to reach every link that follows it.
//
// The host serves the page link's route with the hosted core's tables, a
// channel-fed source of chat frames and a sign-in check that always confirms;
// every link belongs to a person of its own (a person may hold 8). Each page
// is a bare socket with one fixed buffer, allocated before the baseline,
// that sends the upgrade and one subscribe frame and then counts the
// frames it reads, so the heap growth measured is the host's: its
// connections, the links' queues, tasks and tables, and the item watches.
// The core runs on a manual clock that never moves, so no keep-alive or
// sign-in check runs during the measure.
//
//   link_fanout_bench [--links=N] [benchmark flags]

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "fanout.hpp"
#include "json/record.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/link/link.hpp"
#include "test_support/channel_items.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace link = tessaline_web::link;
namespace lops = tessaline_ui_contract::ops::link;
using HubFrame = tessaline_ui_contract::ops::hub::HubFrame;
using bench::fanout::Arrivals;

std::size_t link_count = 1000;
constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* MACHINE = "10000000-0000-4000-8000-000000000001";

std::string member_of(std::size_t i) {
  char text[64];
  std::snprintf(
      text, sizeof text, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(i + 1) & 0xffffffffffffULL);
  return text;
}

// One masked client text frame (a zero mask leaves the payload as it is).
std::string client_frame(std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(0x81));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  }
  out.append(4, '\0');
  out.append(payload);
  return out;
}

struct Page {
  explicit Page(asio::any_io_executor executor) : socket(executor) {}
  tcp::socket socket;
  asio::streambuf head;
  std::array<char, 4096> buffer{};
};

// Every item the bench publishes carries one '#', a byte that appears
// nowhere else in what a page reads, so a page counts items by counting it.
asio::awaitable<void> follow(Page& page, std::string upgrade, std::string subscribe, Arrivals& arrivals) {
  try {
    co_await asio::async_write(page.socket, asio::buffer(upgrade), asio::use_awaitable);
    co_await asio::async_read_until(page.socket, page.head, "\r\n\r\n", asio::use_awaitable);
    page.head.consume(page.head.size());
    co_await asio::async_write(page.socket, asio::buffer(subscribe), asio::use_awaitable);
    std::size_t frames = 0;
    for (;;) {
      const std::size_t n = co_await page.socket.async_read_some(asio::buffer(page.buffer), asio::use_awaitable);
      const std::size_t marks = bench::fanout::marks(page.buffer.data(), n);
      for (std::size_t i = 0; i < marks; ++i) arrivals.seen(++frames);
    }
  } catch (const std::exception&) {
    // The connection closed at the end of the run.
  }
}

struct Fanout {
  runtime::Runtime runtime{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<tessaline_web::core::HostedCore> core;
  // The chat's frames, published by the benchmark.
  std::shared_ptr<test_support::ChannelItems> chats = std::make_shared<test_support::ChannelItems>();
  std::unique_ptr<net::Server> server;
  std::vector<std::unique_ptr<Page>> pages;
  Arrivals arrivals{link_count};
  std::size_t items = 0;
  double heap_per_link = 0;
  double resident_per_link = 0;

  Fanout() {
    tessaline_web::core::Config config;
    config.mount = "/tessalines";
    config.auth_base = "http://127.0.0.1:9";
    config.link_secret = std::string(64, 'b');
    config.tunnel_domain = "tunnels.tessaline.invalid";
    tessaline_web::core::CoreRuntime made;
    made.executor = runtime.executor();
    made.clock = clock;
    made.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    core = *tessaline_web::core::HostedCore::with_source(
        config,
        tessaline_web::session_objects::SessionObjects::without_store(clock),
        tessaline_web::source::NotYet{},
        made);

    link::Services services;
    services.check = [](tessaline_web::clients::Viewer, link::ProofSubject) -> asio::awaitable<link::SignIn> {
      co_return link::SignIn::confirmed;
    };
    services.open = [chats = chats](std::shared_ptr<tessaline_web::core::HostedCore> core,
                                    link::ChatRequest request) -> asio::awaitable<link::OpenResult> {
      struct Items final : link::FrameStream {
        std::unique_ptr<test_support::ItemWatch> watch;
        asio::awaitable<std::optional<HubFrame>> next() override { return watch->next(); }
      };
      auto chat = std::make_unique<Items>();
      chat->watch = chats->watch(core->executor(), link::uuid_text(request.machine), request.channel);
      co_return std::unique_ptr<link::FrameStream>(std::move(chat));
    };
    net::Router router;
    router.get("/tessalines/_hub", [core = core, services](net::Request request) {
      return link::route(core, services, std::move(request));
    });
    router.layer([](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
      const std::size_t i =
          std::strtoul(std::string(request.header("x-bench-page").value_or("0")).c_str(), nullptr, 10);
      tessaline_web::clients::Viewer viewer;
      viewer.credential = "bench-" + std::to_string(i);
      viewer.key.org = *tessaline_web::clients::parse_any_uuid(ORG);
      viewer.key.who = tessaline_web::cache::Who::member(*tessaline_web::clients::parse_any_uuid(member_of(i)));
      request.extensions().insert(std::move(viewer));
      request.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, {}});
      co_return co_await next(std::move(request));
    });
    server = std::make_unique<net::Server>(runtime.executor(), router.handler());
    const std::uint16_t port = *server->listen("127.0.0.1");
    server->start();

    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock->wall_now().time_since_epoch()).count());
    std::vector<std::string> upgrades;
    std::vector<std::string> subscribes;
    for (std::size_t i = 0; i < link_count; ++i) {
      pages.push_back(std::make_unique<Page>(runtime.executor()));
      const std::string host = "127.0.0.1:" + std::to_string(port);
      upgrades.push_back("GET /tessalines/_hub HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                         "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nx-bench-page: " +
                         std::to_string(i) + "\r\n\r\n");
      link::ProofSubject who{tessaline_web::cache::Secret::fingerprint("bench-" + std::to_string(i)),
                             *tessaline_web::clients::parse_any_uuid(ORG),
                             *tessaline_web::clients::parse_any_uuid(member_of(i))};
      lops::LinkUp up{lops::up::Subscribe{
          "s", link::mint_proof(core->link_secret, who, now), MACHINE, "bench", std::nullopt, std::nullopt, false}};
      subscribes.push_back(client_frame(json::to_text(up)));
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);

    malloc_trim(0);
    const std::size_t heap_before = bench::fanout::heap_in_use();
    const std::size_t resident_before = bench::fanout::resident_bytes();
    for (std::size_t i = 0; i < link_count; ++i) {
      pages[i]->socket.connect(endpoint);
      asio::co_spawn(runtime.executor(), follow(*pages[i], upgrades[i], subscribes[i], arrivals), asio::detached);
    }
    // A link counts as open once its subscription watches the chat.
    while (chats->watching(MACHINE, "bench") < link_count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    heap_per_link = static_cast<double>(bench::fanout::heap_in_use() - heap_before) / static_cast<double>(link_count);
    resident_per_link =
        static_cast<double>(bench::fanout::resident_bytes() - resident_before) / static_cast<double>(link_count);
  }

  void send_item() {
    HubFrame frame{HubFrame::Notice{"bench", "#"}};
    asio::co_spawn(runtime.executor(), chats->publish(MACHINE, "bench", std::move(frame)), asio::use_future).wait();
    arrivals.wait_for(++items);
  }

  ~Fanout() {
    chats->end(MACHINE, "bench");
    server->end_upgraded();
    bench::fanout::close_readers(pages);
    asio::co_spawn(runtime.executor(), server->stop(), asio::use_future).wait();
    runtime.shutdown();
  }
};

Fanout& link_fanout() {
  static Fanout instance;
  return instance;
}

void BM_OneItemToEveryLink(benchmark::State& state) {
  Fanout& f = link_fanout();
  for (auto _ : state) f.send_item();
  state.counters["links"] = static_cast<double>(link_count);
  state.counters["heap_per_link_B"] = f.heap_per_link;
  state.counters["resident_per_link_B"] = f.resident_per_link;
  state.counters["frames_delivered/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * link_count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneItemToEveryLink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::fanout::run(argc, argv, "--links=", link_count); }
