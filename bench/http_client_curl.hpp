#pragma once

// The client benchmark's anchor: libcurl's multi interface making the same
// calls as the client. Kept in its own source so that only it sees libcurl's
// headers, and built only when libcurl is found.

#include <cstddef>
#include <memory>
#include <string>

namespace bench {

// The outcome of one batch of calls.
struct CurlBatch {
  // Calls that ended with a 200 answer and its whole body.
  std::size_t succeeded = 0;
  // Calls that failed at the transport or answered anything but 200.
  std::size_t failed = 0;
  // Connections libcurl opened for the batch (0 when every one was reused).
  std::size_t connections_opened = 0;
};

// `callers` keep-alive callers spread over `threads` threads, one multi
// handle a thread; each caller makes one GET of `url` after another and
// keeps each answer's body until its next call begins. The handles and
// their connections live as long as the object, so batches after the first
// reuse them, as the client's pool does.
class CurlCallers {
 public:
  CurlCallers(std::string url, int callers, int threads);
  ~CurlCallers();
  CurlCallers(const CurlCallers&) = delete;
  CurlCallers& operator=(const CurlCallers&) = delete;

  // Makes `calls` calls in all, shared among the callers as evenly as they
  // go, and returns once every one has ended.
  CurlBatch run(int calls);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
