#pragma once

// Older messages: GET `{mount}/{id}/sessions/{channel}/_older?before=&n=`.
// A chat page that has drawn the latest part of a session asks for the rows
// before its oldest one; the answer is one JSON `HubOlder` with those rows
// already rendered as inert HTML and their events masked. The route reads
// the machine directly (its `sessions/raw_window`), up to four windows back
// until one holds a row a person sees.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::link::older {

// Windows asked at most per request.
inline constexpr int MAX_ASKS = 4;
inline constexpr std::uint64_t DEFAULT_N = 50;
inline constexpr std::uint64_t MAX_N = 200;

// The page's origin when the request comes from one of this host's own
// pages: the Origin header when it names this host; without one, the
// forwarded or own host with the forwarded scheme, else "http" (the
// desktop serves its pages over plain http on loopback).
std::optional<std::string> page_origin(const net::Headers& headers);

// A refusal by its code alone: the status and agent line the code selects.
net::Response answer(std::string_view code, std::string_view sentence);

boost::asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::link::older
