#pragma once

// The side of a stream answer's source whose waits end by a signal of the
// server's (`net::StreamSource`, net/response.hpp). A source whose wait for
// its next piece would otherwise hook the caller's cancellation on every
// wait (Asio clears an awaiting coroutine's slot each time it resumes) may
// take the server's signal once instead: the server emits it when the
// client leaves or the connection is given up, on the connection's
// executor, before it cancels the waiting call. The server asks for every
// piece from the connection's one coroutine, on that same executor, so a
// source may learn what it needs of the executor at its first wait and keep
// it.

#include <cstdint>

#include <boost/asio/cancellation_signal.hpp>

namespace runtime::detail {
class Wake;
class WakeHook;
}  // namespace runtime::detail

namespace net {

namespace asio = boost::asio;

class StreamWaitsEnd {
 public:
  // Given once, before the first piece is asked for. The server clears the
  // slot before the source goes.
  virtual void end_waits_with(asio::cancellation_slot slot) = 0;

 protected:
  ~StreamWaitsEnd() = default;
};

// A kept-piece source whose read may be made in the server's own coroutine
// by plain steps, with no coroutine frame of the source's a piece: a step
// answers the piece (`kept_piece()` holds it), the end, a wait on a
// wake-up of the runtime's through a hook the source keeps
// (`wake->async_receive(*hook, token)`), after which the server takes the
// next step, or, from `start_kept_piece` only, that this piece is to be
// read through `next_kept_piece`. Each step is given the server's
// cancellation as it stands. A source that offers it also ends its waits
// by the server's signal (`StreamWaitsEnd`), and its waits are made and
// resumed on the connection's executor.
class StreamSteps {
 public:
  struct Step {
    enum class What : std::uint8_t { piece, end, wait, coroutine };
    What what = What::coroutine;
    // For `wait`.
    runtime::detail::Wake* wake = nullptr;
    runtime::detail::WakeHook* hook = nullptr;
  };
  virtual Step start_kept_piece(bool cancelled) = 0;
  // Once the wait a step named has ended: `woken` when it ended with
  // `channel_closed`, not cancelled.
  virtual Step resume_kept_piece(bool woken, bool cancelled) = 0;

 protected:
  ~StreamSteps() = default;
};

}  // namespace net
