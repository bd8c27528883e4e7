// Fuzz target: a machine's hostile event stream through the live frame
// line reader (`LiveEvents::upstream`: the opening, then every frame within
// the idle limit), and through the relay's streaming answer over it
// (`stream_answer`, once the stream opened), with the body cut into pieces
// wherever the input says. What the reader hands out must not depend on where the body was cut; its
// positioned frames must come in rising order after the resume position;
// every line of the streaming answer must be a frame; and a frame the line
// parser takes must be written to a line that parses to the same frame. A
// violation aborts with the input.
//
// The first byte picks the cuts (0: none) and whether the body ends in a
// transport failure; the second, when not 0, is the resume position.
//
// Built with g++ under the address and undefined-behaviour sanitizers and
// libFuzzer by scripts/fuzz-parsers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"

namespace {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr,
               "%s\ninput: %.*s\ndetail: %.*s\n",
               what,
               static_cast<int>(input.size()),
               input.data(),
               static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

struct Shape {
  std::uint8_t cuts = 0;
  bool fails = false;
  std::optional<std::uint64_t> after;
};

// The body in the pieces a cut seed makes (sizes 1 to 32), or whole.
std::vector<std::string> pieces_of(std::string_view body, std::uint8_t cuts) {
  std::vector<std::string> pieces;
  if (cuts == 0) {
    if (!body.empty()) pieces.emplace_back(body);
    return pieces;
  }
  std::uint32_t state = cuts * 2654435761u | 1u;
  while (!body.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t length = std::min<std::size_t>(body.size(), 1 + state % 32);
    pieces.emplace_back(body.substr(0, length));
    body.remove_prefix(length);
  }
  return pieces;
}

class Pieces final : public live::BodySource {
 public:
  Pieces(std::vector<std::string> pieces, bool fails) : pieces_(std::move(pieces)), fails_(fails) {}

  asio::awaitable<live::BodyChunk> next_chunk() override {
    if (next_ < pieces_.size()) co_return live::BodyChunk::data(pieces_[next_++]);
    co_return fails_ ? live::BodyChunk::failed() : live::BodyChunk::ended();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  bool fails_ = false;
};

live::LiveEvents stream_of(std::string_view body, const Shape& shape, std::uint8_t cuts,
                           std::shared_ptr<runtime::Clock> clock) {
  return live::LiveEvents::upstream(
      "fuzz", shape.after, std::make_unique<Pieces>(pieces_of(body, cuts), shape.fails), std::move(clock));
}

template <class Body>
void run(Body body) {
  asio::io_context context;
  asio::co_spawn(context, std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  context.run();
}

// What the reader hands out, one line for each frame or failure.
std::vector<std::string> read_all(std::string_view input, std::string_view body, const Shape& shape,
                                  std::uint8_t cuts) {
  std::vector<std::string> seen;
  run([&]() -> asio::awaitable<void> {
    auto events = stream_of(body, shape, cuts, std::make_shared<runtime::ManualClock>());
    auto opened = co_await events.read_opening();
    if (!opened) {
      seen.push_back("opening failed: " + json::to_text(opened.error()));
      co_return;
    }
    std::optional<std::uint64_t> last = shape.after;
    for (int i = 0; i < 100000; ++i) {
      auto read = co_await events.next_frame_with_idle(std::chrono::seconds(30));
      if (!read) {
        seen.push_back("failed: " + json::to_text(read.error()));
        co_return;
      }
      if (!*read) {
        seen.push_back("end");
        co_return;
      }
      const live::LiveFrame& frame = **read;
      if (auto position = frame.position()) {
        if (last && *position <= *last) fail("a positioned frame out of order", input, std::to_string(*position));
        last = position;
      }
      std::string line;
      live::write_frame(line, frame);
      seen.push_back(std::move(line));
    }
    fail("the reader never ended", input);
  });
  return seen;
}

// The relay's streaming answer over the stream once it opened (as the
// machine client hands it on), whole; nothing when it did not open.
std::string answer_of(std::string_view body, const Shape& shape, std::uint8_t cuts) {
  std::string text;
  run([&]() -> asio::awaitable<void> {
    auto events = stream_of(body, shape, cuts, std::make_shared<runtime::ManualClock>());
    if (!co_await events.read_opening()) co_return;
    auto answer = live::stream_answer(std::move(events));
    for (;;) {
      auto piece = co_await answer.body.next_piece();
      if (!piece) co_return;
      text += *piece;
    }
  });
  return text;
}

void check_line(std::string_view input, std::string_view line) {
  auto frame = live::parse_frame(line);
  if (!frame) return;
  std::string written;
  live::write_frame(written, *frame);
  auto again = live::parse_frame(written);
  if (!again) fail("a frame as written does not parse", input, written);
  if (!(*again == *frame)) fail("a frame as written parses otherwise", input, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Shape shape;
  shape.cuts = data[0] >> 1;
  shape.fails = (data[0] & 1) != 0;
  if (data[1] != 0) shape.after = data[1];
  const std::string_view body = input.substr(2);

  for (std::string_view rest = body; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    check_line(input, line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  const auto whole = read_all(input, body, shape, 0);
  if (shape.cuts != 0 && read_all(input, body, shape, shape.cuts) != whole) {
    fail("the frames read depend on where the body was cut", input);
  }

  const std::string answer = answer_of(body, shape, 0);
  if (shape.cuts != 0 && answer_of(body, shape, shape.cuts) != answer) {
    fail("the streaming answer depends on where the body was cut", input, answer);
  }
  std::string_view rest = answer;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) fail("the streaming answer ends inside a line", input, answer);
    if (!live::parse_frame(rest.substr(0, end))) fail("a line of the streaming answer is no frame", input, answer);
    rest.remove_prefix(end + 1);
  }
  return 0;
}
