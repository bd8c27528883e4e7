#pragma once

// A chat page's twelve reads, as the page bundle benchmarks ask them: the
// bundle offered to a port, the twelve calls one after another or each on
// its own, and a machine's answers to them. Compiled once, in
// page_bundle.cpp (the bench support library).

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tessaline_ui_contract::http {
class HttpPort;
}

namespace test_support {
class ScriptedPort;
}

namespace bench_support {
class StandingPort;
}

namespace page_bundle {

using tessaline_ui_contract::http::HttpPort;
namespace asio = boost::asio;

// How many reads the page makes.
inline constexpr int READS = 12;

// Offers the twelve reads to `port` as one bundle (`HttpPort::prefetch`),
// as the page host does before the page reads.
void offer(HttpPort& port, std::chrono::milliseconds wait);

// The twelve reads one after another, as a page that awaits each in turn:
// how many were answered.
asio::awaitable<int> read_in_turn(const HttpPort& port);

// The twelve reads, each a call of its own (to be spawned side by side):
// each yields whether it was answered.
std::vector<asio::awaitable<bool>> reads(const HttpPort& port);

// Scripts the next answer of each read on `port`: its empty record.
void script(test_support::ScriptedPort& port);

// Has `machine` answer each read with its empty record.
void answer(bench_support::StandingPort& machine);

}  // namespace page_bundle
