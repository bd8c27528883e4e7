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

#include <boost/asio/cancellation_signal.hpp>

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

}  // namespace net
