#pragma once

// The body of an event stream that a test feeds as it goes: frames, raw
// bytes, the end or a failure. `LiveEvents::upstream` reads it as it would
// read a machine's open answer.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/channel.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"

namespace runtime::detail {
class Wake;
}  // namespace runtime::detail

namespace test_support {

namespace asio = boost::asio;

class StreamFeed {
 public:
  // Holds up to `capacity` pieces not yet read.
  explicit StreamFeed(asio::any_io_executor executor, std::size_t capacity = 1024);

  // One frame as one NDJSON line.
  void frame(const tessaline_ui_contract::ops::live::LiveFrame& frame);
  // Bytes as they stand, for split or malformed lines.
  void bytes(std::string raw);
  // The answer ends cleanly, or the connection fails.
  void end();
  void fail();

  // The same without failing when the feed is full or closed: false then,
  // and nothing was added. For feeds whose reader may fall behind.
  bool offer(const tessaline_ui_contract::ops::live::LiveFrame& frame);
  bool offer_end();
  // Closes the feed: its reader's next read fails once it has drained what
  // the feed holds.
  void close();

  // How many pieces the reader has taken so far.
  std::size_t taken() const;
  // How many reads wait on the feed now. A reader's idle sleeper may outlive
  // its wait on a manual clock, so a sleeper listed at a deadline does not
  // say the reader waits: this does.
  std::size_t reading() const;

  // A body source over this feed. A receive on a channel loses nothing when
  // it is cancelled, as the body source rules ask.
  static std::unique_ptr<tessaline_ui_contract::ops::live::BodySource> body(std::shared_ptr<StreamFeed> feed);

 private:
  class Body;
  void push(tessaline_ui_contract::ops::live::BodyChunk chunk);

  runtime::Channel<tessaline_ui_contract::ops::live::BodyChunk> chunks_;
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> reading_{0};
};

// One machine stream that many streams follow, as a machine writes each
// line of a session once for every stream open on it: each body made from
// the feed reads every chunk sent after it was made, all of them the same
// read-only bytes, never a copy a stream. A body that falls `capacity`
// chunks behind fails, as a connection the machine gave up on.
//
// The feed stands in for a machine's stream beside a plain writer of one
// buffer to every socket, so a body's read costs no more than the reader's
// own work: the chunks sent are a list linked as they are sent and kept
// for the feed's life (as such a writer keeps every buffer it wrote), a
// body reads the next one without a lock, each body counts its holds on
// the bytes apart from the others' (no count written by every stream's
// loop), and a body with nothing new waits on the wake-up made with the
// last chunk, closed once the next is linked. Only senders and bodies
// made or dropped take the feed's lock.
class SharedFeed {
 public:
  explicit SharedFeed(asio::any_io_executor executor, std::size_t capacity = 1024);
  ~SharedFeed();
  SharedFeed(const SharedFeed&) = delete;
  SharedFeed& operator=(const SharedFeed&) = delete;

  // Bytes as they stand, one buffer for every body. False when no body
  // follows the feed: nothing was sent then.
  bool bytes(std::string raw);
  // The answer ends cleanly for every body.
  bool end();
  // The bodies following the feed now (each made as its stream opened).
  std::size_t bodies() const;

  // A body source reading the chunks sent from now on. A wait cancelled
  // loses nothing: the chunk stays for the next call.
  static std::unique_ptr<tessaline_ui_contract::ops::live::BodySource> body(std::shared_ptr<SharedFeed> feed);

 private:
  class Body;
  // One chunk sent, read in place by every body.
  struct Node {
    // Its place in the order sent (the first node's 0, the first chunk's 1).
    std::uint64_t number = 0;
    // What the chunk is: bytes, the end.
    tessaline_ui_contract::ops::live::BodyChunk::Kind kind = tessaline_ui_contract::ops::live::BodyChunk::Kind::end;
    // For `bytes`: the bytes every body reads.
    std::string bytes;
    // Closed once the next chunk is linked: what a body that has read this
    // one waits on.
    std::shared_ptr<runtime::detail::Wake> next_sent;
    // The next chunk, once sent (stored with release).
    std::atomic<Node*> next{nullptr};
  };
  // Links a chunk after the last and wakes the bodies waiting on it.
  bool send(tessaline_ui_contract::ops::live::BodyChunk::Kind kind, std::string raw);

  const asio::any_io_executor executor_;
  const std::size_t capacity_;
  // Senders' and bodies' membership; no read takes it.
  mutable std::mutex mutex_;
  std::size_t bodies_ = 0;
  // The first node, made with the feed, carries no chunk; after it every
  // chunk sent, in the order sent. Nodes never move.
  std::deque<Node> nodes_;
  Node* last_ = nullptr;
  // Chunks sent, stored once the newest is linked: how far behind a body
  // is.
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace test_support
