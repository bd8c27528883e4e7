#pragma once

// Opening the Talk relay's machine side and joining it to the tab's
// socket. `open_renewing` opens the machine's talk socket with the
// viewer's machine pass (`authorization: Bearer ...`, within 15 seconds);
// a machine that cannot be reached or refuses is told to the tab as one
// JSON text message and a close ("Talk refused"); otherwise the tab's
// messages, without any pass frame of its own, are merged with the pass
// renewals and the two sockets are bridged until one side ends.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "net/websocket_frames.hpp"
#include "tessaline_web/socket/bridge.hpp"
#include "tessaline_web/socket/renewal.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::socket {

// The machine socket's limits.
inline constexpr std::size_t MACHINE_MESSAGE_LIMIT = 1024 * 1024;
inline constexpr std::chrono::seconds OPEN_LIMIT{15};
inline constexpr std::string_view REFUSED_REASON = "Talk refused";

// A message read from the tab in the relay's form, and back.
Message to_machine(net::WsFrame frame);
net::WsFrame to_browser(Message message);

// A text message holding a JSON object whose "type" is the string "pass".
// A text the strict reader refuses only because a member comes twice
// counts as one when it names "pass" at all: a lenient reader on the
// machine could take it for one.
bool is_pass_frame(const Message& message);

// What the tab is told when the machine side does not open: the JSON
// error message (code, details, message, type "error"; the texts masked)
// and the close code.
struct HandshakeRefusal {
  std::string message;
  std::uint16_t close_code = 1011;
};
HandshakeRefusal handshake_refusal(const net::WsConnectFailure& failure, const json::SecretMask& secrets);

// The ends of a socket: its items in the relay's form (a read failure as a
// failure item) and its writing half.
std::unique_ptr<MessageSource> socket_source(std::shared_ptr<net::FrameSocket> socket);
std::unique_ptr<MessageSink> socket_sink(std::shared_ptr<net::FrameSocket> socket);

// The tab's messages without its pass frames, merged in turn with the
// renewals (which run on `executor` while the merge lives); ends when the
// tab's messages end. An end of the relay that a renewal gives becomes a
// failure item that carries its close and message.
std::unique_ptr<MessageSource> upstream(std::unique_ptr<MessageSource> browser, Renewals renewals,
                                        asio::any_io_executor executor);

struct OpenOptions {
  // The clock of every limit.
  std::shared_ptr<runtime::Clock> clock;
  // The TLS settings of a wss address; the system's store when null.
  std::shared_ptr<net::TlsContext> tls;
};

// Runs one relay to its end; failures are told on the tab's socket.
asio::awaitable<void> open_renewing(std::string talk_url, clients::Pass pass, net::FrameSocket browser,
                                    Renewals renewals, json::SecretMask secrets, OpenOptions options);

}  // namespace tessaline_web::socket
