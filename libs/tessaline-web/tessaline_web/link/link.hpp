#pragma once

// The page link: the WebSocket at `/_hub` under the mount through which a
// signed-in page follows chats live (subscriptions), reports which page a
// tab shows (page context reports) and learns when its sign-in ends (the
// sign-in watch).
//
// One open link is one `Link`, shared by the connection loop (which reads
// and dispatches the page's messages), the writer (which alone writes to
// the socket), the keep-alive (a ping every 20 s), the sign-in watch and one
// task per subscription. Every message to the page goes through the link's
// one bounded queue of 256 items; a producer waits while it is full, so a
// page that reads slowly slows everything that feeds its link, and a page
// that stops reading loses its link once a send has waited 10 s: the host
// keeps at most the queue and the socket's buffers for it.
//
// Every task of a link runs on the connection's strand; a task is stopped
// through its `TaskHandle`. Time (the keep-alive, send limits, the sign-in
// watch) is read from the hosted core's clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/websocket.hpp"
#include "runtime/channel.hpp"
#include "tessaline_ui_contract/ops/link_messages.hpp"
#include "tessaline_web/cache/live_slots.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/link/answers.hpp"
#include "tessaline_web/link/proof.hpp"

namespace tessaline_web::core {
class HostedCore;
}
namespace wq8_auth {
class AuthState;
}

namespace tessaline_web::link {

namespace asio = boost::asio;
using LinkDown = tessaline_ui_contract::ops::link::LinkDown;
using LinkUp = tessaline_ui_contract::ops::link::LinkUp;
using HubFrame = tessaline_ui_contract::ops::hub::HubFrame;

// The link's fixed limits.
inline constexpr std::size_t MESSAGE_LIMIT = 65'536;
inline constexpr std::size_t QUEUE_ROOM = 256;
inline constexpr std::size_t MAX_SUBS = 64;
inline constexpr std::chrono::seconds PING_PERIOD{20};
inline constexpr std::chrono::seconds SEND_LIMIT{10};
// Keep-alive periods in a row in which the page sent nothing, not even a
// pong, after which its link is ended.
inline constexpr int SILENT_PERIODS = 3;
// The close code of a link ended by its sign-in watch.
inline constexpr std::uint16_t SIGNED_OUT_CLOSE = 4401;

// One item of the outbound queue: a message to send as one text frame,
// and, for a closing item, the close code to send after it.
struct Out {
  LinkDown message;
  std::optional<std::uint16_t> close_code;
};

// The way to stop one task of a link. Stopping runs on the link's strand
// and reaches a task only while it runs; a handle let go of leaves its task
// running.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(asio::any_io_executor strand);
  // Spawns `work` on the strand under this handle.
  void spawn(asio::awaitable<void> work) const;
  // Stops the task (terminal cancellation); nothing once it has ended.
  void abort() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One subscription of the link's table.
struct Sub {
  // The page's name for it, as sent.
  std::string sub;
  // The subscribe message's machine and channel, as sent.
  std::string machine;
  std::string channel;
  // The link's serial number given to this subscribe.
  std::uint64_t serial = 0;
  // The subscription task, once started.
  std::optional<TaskHandle> task;
  // Set once the chat's frame stream opened.
  bool live = false;
};

// A pull stream of one chat's frames: the next frame, a wait, or none at
// the end (and none again after it).
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  virtual asio::awaitable<std::optional<HubFrame>> next() = 0;
};

// What a subscription asks to open, once the link's own checks passed.
struct ChatRequest {
  // The link's viewer, subject, mount and page origin.
  clients::Viewer viewer;
  ProofSubject subject;
  std::string mount;
  std::string origin;
  // The machine as a UUID and the channel as sent.
  boost::uuids::uuid machine{};
  std::string channel;
  // The subscribe message's resume position, since and goal.
  std::optional<std::uint64_t> after;
  std::optional<std::uint64_t> since;
  bool goal = false;
};

using OpenResult = std::expected<std::unique_ptr<FrameStream>, Refusal>;
// Opens one chat: reach, the machine's checks and the chat's frame stream,
// or the refusal the page is told.
using ChatOpener = std::function<asio::awaitable<OpenResult>(std::shared_ptr<core::HostedCore>, ChatRequest)>;

// What one check of the sign-in watch found.
enum class SignIn : std::uint8_t { confirmed, signed_out, unconfirmed };
// Asks the platform whether the link's sign-in still stands.
using SignInCheck = std::function<asio::awaitable<SignIn>(clients::Viewer, ProofSubject)>;

// What links are built with besides the hosted core.
struct Services {
  ChatOpener open;
  SignInCheck check;
};

class Link {
 public:
  Link(clients::Viewer viewer, ProofSubject subject, std::string mount, std::string origin,
       std::shared_ptr<core::HostedCore> core, Services services, std::shared_ptr<runtime::Channel<Out>> out,
       asio::any_io_executor strand);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const clients::Viewer viewer;
  const ProofSubject subject;
  const std::string mount;
  const std::string origin;
  const std::shared_ptr<core::HostedCore> core;
  const Services services;
  // The sending end of the outbound queue.
  const std::shared_ptr<runtime::Channel<Out>> out;
  // The connection's strand, where every task of the link runs.
  const asio::any_io_executor strand;
  std::atomic<std::uint64_t> serial{0};

  // Queues the message, waiting while the queue is full; dropped once the
  // writer has ended.
  asio::awaitable<void> send(LinkDown message);
  // Removes every entry of this name and serial; their tasks run on.
  void forget(std::string_view sub, std::uint64_t serial);
  // Whether the proof was made for this link's sign-in and is in date.
  bool proof_ok(std::string_view proof) const;

  // Table work under the lock, never across a wait.
  template <class F>
  decltype(auto) with_subs(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(subs_);
  }
  // Takes every entry out of the table.
  std::vector<Sub> drain();

 private:
  std::mutex mutex_;
  std::vector<Sub> subs_;
};

// --- Routes ---

// The handler of GET `/_hub` under the mount: the checks, a link slot and
// the upgrade; then `serve` runs on the open socket.
asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, Services services, net::Request request);
// The handler of GET `/_hub/join`: a fresh proof and the identity.
asio::awaitable<net::Response> join(std::shared_ptr<core::HostedCore> core, net::Request request);

// The open link, from setting up to its end.
asio::awaitable<void> serve(net::WebSocket socket, std::shared_ptr<core::HostedCore> core, Services services,
                            clients::Viewer viewer, ProofSubject subject, std::string mount, std::string origin,
                            cache::LiveSlot slot);

// --- Pieces of the connection loop ---

// Handles one text message of the page.
asio::awaitable<void> dispatch(const std::shared_ptr<Link>& link, std::string_view text);
// The answer to one page context report: status, and the refusal when
// refused.
tessaline_ui_contract::ops::link::down::PageContextAnswer page_context(
    Link& link, const tessaline_ui_contract::ops::link::up::PageContext& report);
// The sign-in watch of one link.
asio::awaitable<void> watch_sign_in(std::shared_ptr<Link> link);

// The sign-in watch's check over the sign-in libraries' credential check
// (`Authorization` with the viewer's credential, `x-org-id` with the chosen
// organisation when it is a usable header value); with no check state (the
// replay router, while the platform is silent) every check is unconfirmed.
SignInCheck platform_check(std::shared_ptr<wq8_auth::AuthState> state);
// Opens a chat through the hosted core: reach, the machine's port and
// capabilities, then the chat's typed watch over the session hub.
asio::awaitable<OpenResult> open_through_core(std::shared_ptr<core::HostedCore> core, ChatRequest request);

}  // namespace tessaline_web::link
