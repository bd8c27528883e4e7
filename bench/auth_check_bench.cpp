// Credential checks answered from the composed-answer cache, per second,
// from many threads at once. Each check runs every step a real check runs
// before the network: the delegated-execution scan, the credential, the
// lifetime and the request key from the environment (SHA-256 of the
// credential and of the internal token), the locked lookup and the deep copy
// of the answer.
//
//   BM_CachedCheck/keys:1/threads:N      every thread checks the same credential
//   BM_CachedCheck/keys:1024/threads:N   each check takes one of 1,024 credentials
//
// Checks per second are the items per second (real time, all threads
// together). The clock is a manual one that never moves, so no entry ages
// out while measuring.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/text.hpp"

namespace {

using namespace wq8_auth;

struct Fixture {
  boost::asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<net::Client> client;
  std::unique_ptr<AuthState> state;
  std::vector<std::unique_ptr<HeaderList>> requests;

  Fixture() {
    ::setenv("AUTH_VALIDATE_URL", "http://127.0.0.1:3800", 1);
    ::setenv("TOLLEN_VALIDATE_URL", "http://127.0.0.1:3900", 1);
    ::setenv("WQ8_AUTH_INTERNAL_TOKEN", "bench-callback-token", 1);
    net::ClientOptions options;
    options.clock = clock;
    client = std::make_unique<net::Client>(io.get_executor(), options);
    state = std::make_unique<AuthState>(*client);
    for (int i = 0; i < 1024; ++i) {
      const std::string credential = "tln_sess_benchmark_credential_" + std::to_string(i);
      auto headers = std::make_unique<HeaderList>();
      headers->add("authorization", "Bearer " + credential);
      headers->add("host", "acme.morvane.com");
      headers->add("accept", "text/html");
      auto key = composed_cache::RequestKey::create(*headers, credential);
      ValidatedSignIn answer;
      AuthContext& c = answer.detail.context;
      c.role = "admin";
      c.email = "person" + std::to_string(i) + "@acme.example";
      c.name = "A Person";
      c.permissions = std::vector<std::string>{"org.view", "workspace.view", "tessaline", "tessaline.route"};
      c.workspace_capabilities = std::vector<std::string>{"run", "deploy"};
      c.org_id = *text::parse_uuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
      c.member_id = *text::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
      answer.detail.key_type = "standard";
      answer.detail.org_slug = "acme";
      answer.detail.token_type = "session";
      answer.native_org_id = c.org_id;
      state->cache().store(*key, std::move(answer), clock->now(), std::chrono::seconds(300), clock->now());
      requests.push_back(std::move(headers));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CachedCheck(benchmark::State& bench) {
  Fixture& f = fixture();
  const auto keys = static_cast<std::size_t>(bench.range(0));
  std::size_t i = static_cast<std::size_t>(bench.thread_index()) * 7919;
  for (auto _ : bench) {
    auto begun = f.state->begin(*f.requests[i % keys]);
    auto* answer = std::get_if<std::expected<AuthDetail, AuthError>>(&begun);
    if (answer == nullptr || !answer->has_value() || !(*answer)->from_cache) {
      bench.SkipWithError("a check missed the cache");
      break;
    }
    benchmark::DoNotOptimize(answer);
    ++i;
  }
  bench.SetItemsProcessed(bench.iterations());
}

BENCHMARK(BM_CachedCheck)
    ->ArgName("keys")
    ->Arg(1)
    ->Arg(1024)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime();

}  // namespace
