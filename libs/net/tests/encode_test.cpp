// The content encoders, by round trip through the client's decoders (whole
// bodies, and streamed bodies whose every flush decodes in full), the
// choice of encoding from `Accept-Encoding`, and the compression layer.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "net/compression.hpp"
#include "net/decode.hpp"
#include "net/encode.hpp"
#include "test_support/spawned.hpp"

namespace net_encode_test {

using namespace net;
using E = ContentEncoding;

// The round-trip and flush tests both loop over this list, so an encoding is covered by them only
// while it is named here.
constexpr E ALL[] = {E::gzip, E::deflate, E::br, E::zstd};

// Drives one coroutine to its end on a context of its own and hands back its value. The calling
// thread is the one that runs the context, so `get()` has to come after `ctx.run()`; asked for
// earlier, the result would never be made.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context ctx;
  auto future = test_support::spawn_future(ctx.get_executor(), std::move(work));
  ctx.run();
  return future.get();
}

// Everything the decoder for `name` makes of `data`; `whole` when the
// encoded data must also end cleanly there.
std::optional<std::string> decoded(std::string_view name, std::string_view data, bool whole) {
  const std::vector<std::string_view> names = {name};
  auto decoder = content_decoder_for(names);
  // Two different misses: `decoder` itself may be empty, and the pointer it holds may be null.
  // Both are ruled out before the loop calls through it.
  if (!decoder || !*decoder) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  // A step with nothing consumed and nothing produced is the only normal way out. Stopping as soon
  // as `data` is empty would lose output, because a few encoded bytes can stand for far more than
  // the 4096 bytes one step can deliver: a megabyte of zeros needs at least 256 steps.
  for (;;) {
    auto s = (*decoder)->step(data, buffer);
    if (!s) return std::nullopt;
    out.append(buffer.data(), s->produced);
    data.remove_prefix(s->consumed);
    if (s->consumed == 0 && s->produced == 0) break;
  }
  if (!data.empty()) return std::nullopt;
  // A stream that has been flushed but not ended decodes without error and still has no end mark,
  // so the end is asked about only when the caller says the data is complete.
  if (whole && !(*decoder)->finished()) return std::nullopt;
  return out;
}

// The row numbers repeat after 1013 rows (0, 828, 643, ...), so 6000 rows go round almost six
// times and compress well. Each row is at least 23 bytes, which makes the text more than 138,000
// bytes long. The two escaped bytes are one UTF-8 letter, so the text is not pure ASCII.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "row " + std::to_string(i * 7919 % 1013) + " of the answer \xc3\xa9\n";
  return text;
}

// Noise that hardly compresses, yet is the same on every run because the seed is fixed. The
// unsigned product wraps modulo 2^32 by definition, and the top byte is the one taken since the
// low bits of such a generator repeat quickly. At 70,000 bytes it is also longer than the 65,535 a
// single stored deflate block can hold.
std::string binary_bytes() {
  std::string bytes;
  unsigned x = 12345;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

TEST(Encode, WholeBodiesRoundTripInEveryEncodingAndLevel) {
  // The extremes an encoder meets: no input at all, a single byte, repeating text, noise that may
  // grow, and a megabyte of one value whose encoded form is tiny beside what it decodes to.
  const std::vector<std::string> bodies = {"", "x", sample_text(), binary_bytes(), std::string(1 << 20, '\0')};
  for (E e : ALL) {
    for (int level : {1, 4, 6, 9}) {
      for (const auto& body : bodies) {
        SCOPED_TRACE(std::string(encoding_name(e)) + " level " + std::to_string(level) + " size " +
                     std::to_string(body.size()));
        auto encoded = encode_all(e, {level}, body);
        ASSERT_TRUE(encoded.has_value());
        // `decoded` gives an optional, and an empty one is unequal to every string. A failed
        // decode therefore cannot pass for the empty body.
        EXPECT_EQ(decoded(encoding_name(e), *encoded, true), body);
      }
    }
    // Text that repeats shrinks.
    EXPECT_LT(encode_all(e, CompressionLevel::fast(), sample_text())->size(), sample_text().size() / 4);
  }
}

TEST(Encode, EveryFlushMakesWhatWasWrittenDecodableAtOnce) {
  // The sizes jump on purpose between long and tiny, and one piece is empty: a flush with nothing
  // new to send must still leave everything before it decodable.
  const std::vector<std::string> pieces = {
      "data: {\"a\":1}\n\n", std::string(40000, 'q'), "x", binary_bytes().substr(0, 9000), "", "last\n"};
  for (E e : ALL) {
    SCOPED_TRACE(encoding_name(e));
    // One encoder serves all the pieces and `sent` keeps growing, while each check decodes `sent`
    // from its first byte with a new decoder. What is tested is thus the stream so far, not each
    // piece as a body of its own.
    auto encoder = content_encoder_for(e, CompressionLevel::fast());
    ASSERT_NE(encoder, nullptr);
    std::string sent;
    std::string plain;
    for (const auto& piece : pieces) {
      ASSERT_TRUE(encoder->write(piece, true, sent));
      plain += piece;
      // The client can read all of it before the next piece is made.
      EXPECT_EQ(decoded(encoding_name(e), sent, false), plain);
    }
    // Only `finish` writes the end of the stream, which is why the check after it can ask for a
    // clean end and the checks in the loop cannot.
    ASSERT_TRUE(encoder->finish(sent));
    EXPECT_EQ(decoded(encoding_name(e), sent, true), plain);
  }
}

TEST(Encode, TheEncodingTheClientPrefers) {
  // The two lists differ only in deflate, so the same header "deflate" gets an answer from
  // `router` and none from `files`. Their order matters too: it settles ties and what "*" picks.
  const std::vector<E> router = {E::br, E::zstd, E::gzip, E::deflate};
  const std::vector<E> files = {E::br, E::zstd, E::gzip};
  struct Case {
    std::vector<std::string_view> header;
    // A reference, so the offered lists must outlive the table; both are locals declared before
    // it.
    const std::vector<E>& offered;
    std::optional<E> chosen;
  };
  const std::vector<Case> cases = {
      {{}, router, std::nullopt},
      {{""}, router, std::nullopt},
      {{"identity"}, router, std::nullopt},
      {{"gzip"}, router, E::gzip},
      {{"GZip"}, router, E::gzip},
      {{"x-gzip"}, router, E::gzip},
      {{"deflate"}, router, E::deflate},
      {{"deflate"}, files, std::nullopt},
      {{"gzip, deflate, br, zstd"}, router, E::br},  // a tie goes to the first offered
      {{"gzip, deflate, br, zstd"}, files, E::br},
      {{"gzip;q=1.0, br;q=0.9"}, router, E::gzip},  // quality first
      {{"br;q=0, gzip;q=0.001"}, router, E::gzip},  // 0 is "not acceptable"
      {{"br;q=0"}, router, std::nullopt},
      {{"*"}, router, E::br},
      {{"*;q=0.5, zstd"}, router, E::zstd},
      {{"*, br;q=0"}, router, E::zstd},  // named beats "*"
      {{"*;q=0"}, router, std::nullopt},
      {{"gzip;q=2"}, router, std::nullopt},  // unreadable quality: passed over
      {{"gzip;q=0.5000"}, router, std::nullopt},
      {{"gzip;q=", "deflate"}, router, E::deflate},
      {{"gzip; q=0.5", "zstd;Q=0.7"}, router, E::zstd},  // several header lines
      {{" , ,gzip ,"}, router, E::gzip},
      {{"compress, bzip2"}, router, std::nullopt},
      {{"zstd;q=0.8", "zstd;q=0.2, gzip;q=0.5"}, router, E::gzip},  // the last word on a name counts
  };
  for (const auto& c : cases) {
    std::string what;
    // The separator shows in a failure message where one header line ends and the next begins,
    // which matters for the rows that send several.
    for (auto h : c.header) what += std::string(h) + " | ";
    EXPECT_EQ(preferred_encoding(c.header, c.offered), c.chosen) << what;
  }
}

// A streamed body in fixed pieces.
class Pieces final : public StreamSource {
 public:
  explicit Pieces(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  asio::awaitable<std::optional<std::string>> next_piece() override {
    // The empty optional ends the stream. An empty string would be just another piece, and a
    // reader has to tell the two apart.
    if (pieces_.empty()) co_return std::nullopt;
    auto p = std::move(pieces_.front());
    pieces_.pop_front();
    co_return p;
  }

 private:
  std::deque<std::string> pieces_;
};

std::string drained(Response& answer) {
  // The lambda captures nothing and takes the answer as a parameter, so the coroutine's frame
  // holds the reference itself and does not depend on the closure. Draining uses the source up: a
  // second call on the same answer would give "".
  return run([](Response& a) -> asio::awaitable<std::string> {
    std::string all;
    while (auto piece = co_await a.stream_source()->next_piece()) all += *piece;
    co_return all;
  }(answer));
}

// Bytes that live as long as the program, as an embedded file's do.
std::string_view static_sample() {
  // Built on the first call and kept, so each answer made from it points at the same address and
  // length.
  static const std::string bytes = sample_text();
  return bytes;
}

TEST(Compression, WhichAnswersAreCompressedAndHow) {
  const std::string big = sample_text();
  // Rows may stop early and take the defaults for what they leave out: a row that ends after
  // `encoding` expects a Vary header.
  struct Case {
    std::string name;
    // A maker of answers and not an answer, since each row needs several equal ones: one to send
    // through the layer and others to compare it with.
    std::function<Response()> answer;
    std::string method = "GET";
    std::optional<std::string> accept = "gzip, br;q=0.5";
    std::optional<std::string> encoding;  // the Content-Encoding sent, if any
    bool vary = true;
  };
  auto css = [big] { return Response::with_body(200, "text/css", big); };
  const std::vector<Case> cases = {
      {"admitted", css, "GET", "gzip, br;q=0.5", "gzip"},
      {"no Accept-Encoding: Vary all the same", css, "GET", std::nullopt, std::nullopt},
      {"nothing offered is accepted", css, "GET", "compress", std::nullopt},
      {"not admitted", [big] { return Response::html(200, big); }, "GET", "gzip", std::nullopt, false},
      {"event stream not admitted",
       [] {
         return Response::stream(200, "text/event-stream", std::make_unique<Pieces>(std::deque<std::string>{"a"}));
       },
       "GET",
       "gzip",
       std::nullopt,
       false},
      {"already encoded",
       [big] {
         auto a = Response::with_body(200, "text/css", big);
         a.headers().set("content-encoding", "br");
         return a;
       },
       "GET",
       "gzip",
       "br",
       false},
      {"a range",
       [big] {
         auto a = Response::with_body(206, "text/css", big);
         a.headers().set("content-range", "bytes 0-9/100");
         return a;
       },
       "GET",
       "gzip",
       std::nullopt,
       false},
      {"below the size floor",
       [] { return Response::with_body(200, "text/css", std::string(99, 'a')); },
       "GET",
       "gzip",
       std::nullopt},
      {"empty", [] { return Response::with_body(304, "text/css", ""); }, "GET", "gzip", std::nullopt},
      {"a stream of unknown size",
       [] {
         return Response::stream(200, "text/css", std::make_unique<Pieces>(std::deque<std::string>{"a{}", "b{}"}));
       },
       "GET",
       "zstd",
       "zstd"},
      {"a static body", [] { return Response::with_static_body(200, "text/css", static_sample()); }, "GET", "br", "br"},
      {"already varies",
       [big] {
         auto a = Response::with_body(200, "text/css", big);
         a.headers().add("vary", "Cookie, Accept-Encoding");
         return a;
       },
       "GET",
       "gzip",
       "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionOptions options;
    // Admission decides Vary as well as encoding: the HTML page and the event stream fail this
    // test and come out with neither.
    options.admits = [](const Response& a) { return a.header("content-type")->starts_with("text/css"); };
    options.encodings = {E::br, E::zstd, E::gzip};
    // The 99-byte row lies one byte under this floor. The streamed row holds only six bytes and is
    // encoded all the same, because a stream's size is not known beforehand.
    options.min_size = 100;
    auto layer = compression(options);
    Request request(c.method, "/x");
    if (c.accept) request.headers().add("accept-encoding", *c.accept);
    auto inner = c.answer;
    Handler handler = [inner](Request) -> asio::awaitable<Response> { co_return inner(); };
    auto answer = run(wrap(layer, handler)(std::move(request)));
    auto plain = inner();
    const auto vary = answer.headers().get_all("vary");
    const bool varies = !vary.empty() && (vary.back() == "accept-encoding" ||
                                          vary.back().find("Accept-Encoding") != std::string_view::npos);
    EXPECT_EQ(varies, c.vary);
    // At most one Vary line. The answer that already names Accept-Encoding beside Cookie must keep
    // its single line and not gain a second.
    EXPECT_EQ(vary.size(), c.vary || !plain.headers().get_all("vary").empty() ? 1u : 0u);
    const auto sent = answer.header("content-encoding");
    EXPECT_EQ(sent ? std::optional<std::string>(*sent) : std::nullopt, c.encoding);
    if (answer.is_stream()) {
      const auto body = drained(answer);
      // Reading a stream consumes it, so the expected text is drained from a newly made answer.
      auto original = inner();
      const auto expected = drained(original);
      EXPECT_EQ(sent ? decoded(*sent, body, true) : std::optional(body), expected);
    } else if (sent && !plain.headers().contains("content-encoding")) {
      // A length counted on the plain body would be wrong for the encoded one.
      EXPECT_FALSE(answer.headers().contains("content-length"));
      EXPECT_EQ(decoded(*sent, answer.body(), true), plain.body());
    } else {
      // This branch also takes the row that arrives marked "br". Its body is really plain text, so
      // it is compared byte for byte and never decoded.
      EXPECT_EQ(answer.body(), plain.body());
    }
  }
}

// A static body is encoded once per encoding: later answers send the kept
// encoded bytes themselves, still static, and decode to the same text.
TEST(Compression, StaticBodiesAreEncodedOnceAndSentFromWhereTheyAreKept) {
  CompressionOptions options;
  options.admits = [](const Response&) { return true; };
  options.encodings = {E::br, E::zstd, E::gzip};
  auto handler = wrap(compression(options), [](Request) -> asio::awaitable<Response> {
    co_return Response::with_static_body(200, "text/css", static_sample());
  });
  // Every request goes through the one `handler` made above, so whatever the layer kept for the
  // first is still there for the next. A layer made anew for each request could not show the
  // sharing.
  auto ask = [&](std::string accept) {
    Request request("GET", "/x");
    request.headers().add("accept-encoding", accept);
    return run(handler(std::move(request)));
  };
  auto first = ask("gzip");
  auto second = ask("gzip");
  auto other = ask("zstd");
  ASSERT_TRUE(first.has_static_body() && second.has_static_body() && other.has_static_body());
  EXPECT_EQ(first.body_bytes().data(), second.body_bytes().data());
  EXPECT_NE(first.body_bytes().data(), other.body_bytes().data());
  EXPECT_EQ(decoded("gzip", first.body_bytes(), true), std::string(static_sample()));
  EXPECT_EQ(decoded("zstd", other.body_bytes(), true), std::string(static_sample()));
}

TEST(Compression, HeadAndUpgradeAnswersAreLeftAsTheyAre) {
  CompressionOptions options;
  options.admits = [](const Response&) { return true; };
  options.encodings = {E::gzip};
  auto layer = compression(options);
  Handler head = [](Request) -> asio::awaitable<Response> {
    auto a = Response::with_body(200, "text/css", std::string(500, 'a'));
    // Leaves the answer as a HEAD answer reaches the layer: marked, with its body gone, so there
    // is nothing to encode. Vary is still expected, as it tells caches that the answer depends on
    // the request's header.
    a.strip_for_head();
    co_return a;
  };
  Request request("HEAD", "/x");
  request.headers().add("accept-encoding", "gzip");
  auto answer = run(wrap(layer, head)(std::move(request)));
  EXPECT_FALSE(answer.headers().contains("content-encoding"));
  EXPECT_EQ(answer.header("vary"), "accept-encoding");
}

}  // namespace net_encode_test
