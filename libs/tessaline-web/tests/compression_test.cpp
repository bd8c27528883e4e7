// The web host's two answer compressions: which answers each one takes (by
// content type and size) and that what it sends decodes to what was
// answered.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_run.hpp"
#include "net/decode.hpp"
#include "net/layer.hpp"
#include "tessaline_web/gates/compression.hpp"

namespace compression_test {

// Feeds the whole input to the decoder for one content coding and gathers the output, so a test
// can compare the sent bytes with the original body.
std::string decoded(std::string_view name, std::string_view data) {
  const std::vector<std::string_view> names = {name};
  auto decoder = net::content_decoder_for(names);
  EXPECT_TRUE(decoder && *decoder);
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto step = (*decoder)->step(data, buffer);
    EXPECT_TRUE(step.has_value());
    // EXPECT_TRUE only records a failure and goes on, so this return keeps a failed step from
    // being read below.
    if (!step) return out;
    out.append(buffer.data(), step->produced);
    data.remove_prefix(step->consumed);
    // Both counts must be zero: a decoder may take no input and still hand out bytes it holds, and
    // stopping on used-up input alone would lose them.
    if (step->consumed == 0 && step->produced == 0) break;
  }
  // Catches a stream that was cut off before its end mark, even if all its text had already come
  // out.
  EXPECT_TRUE((*decoder)->finished());
  return out;
}

struct Case {
  std::string content_type;
  std::size_t size;
  bool json;    // compressed by the JSON compression
  bool shared;  // compressed by the static compression
};

TEST(AnswerCompression, WhichAnswersEachLayerCompresses) {
  // JSON starts at 256 bytes, so 255 stays plain, while the static types have no such floor: one
  // byte of text/css is compressed. No row is taken by both layers.
  const std::vector<Case> cases = {
      {"application/json", 256, true, false},
      {"application/json", 255, false, false},
      {"Application/JSON ; charset=utf-8", 4000, true, false},
      {"application/json-seq", 4000, false, false},
      {"application/problem+json", 4000, false, false},
      {"application/json\x7f", 4000, false, false},
      {"text/html; charset=utf-8", 4000, false, false},
      {"text/event-stream", 4000, false, false},
      {"text/plain; charset=utf-8", 4000, false, false},
      {"TEXT/CSS; charset=utf-8", 4000, false, true},
      {"text/css", 1, false, true},
      {"application/javascript", 4000, false, true},
      {"text/javascript", 4000, false, true},
      {"image/svg+xml", 4000, false, true},
      {"font/woff2", 4000, false, true},
      {"image/png", 4000, false, false},
  };
  for (const auto& c : cases) {
    for (const bool json_layer : {true, false}) {
      SCOPED_TRACE(c.content_type + " " + std::to_string(c.size) + (json_layer ? " json" : " static"));
      const std::string body(c.size, '{');
      net::Handler inner = [&](net::Request) -> boost::asio::awaitable<net::Response> {
        co_return net::Response::with_body(200, c.content_type, body);
      };
      auto layer = json_layer ? tessaline_web::gates::json_compression() : tessaline_web::gates::static_compression();
      net::Request request("GET", "/x");
      // br stands third of the four codings offered, yet it is expected below, so the layer's own
      // preference decides and not the order in the header.
      request.headers().add("accept-encoding", "gzip, deflate, br, zstd");
      auto answer = host_test::run(net::wrap(layer, inner)(std::move(request)));
      const bool compressed = json_layer ? c.json : c.shared;
      if (!compressed) {
        EXPECT_FALSE(answer.headers().contains("content-encoding"));
        EXPECT_EQ(answer.body(), body);
        continue;
      }
      // Stops the test here, since decoding a body of another coding would only add misleading
      // failures.
      ASSERT_EQ(answer.header("content-encoding"), "br");
      EXPECT_EQ(answer.header("vary"), "accept-encoding");
      EXPECT_EQ(decoded("br", answer.body()), body);
    }
  }
}

TEST(AnswerCompression, JsonHeadersAreReadAsOneType) {
  const auto of = [](std::string type) {
    net::Headers headers;
    headers.add("content-type", std::move(type));
    return tessaline_web::gates::compressible_answer(headers);
  };
  EXPECT_TRUE(of("application/json"));
  // Tabs around the type are trimmed, and the parameter need not be well formed: a bare x without
  // a value is enough.
  EXPECT_TRUE(of("\tapplication/json\t;x"));
  EXPECT_FALSE(of("application/jsonx"));
  EXPECT_FALSE(of("application/json\xc3\xa9"));
  EXPECT_FALSE(of(""));
  EXPECT_FALSE(tessaline_web::gates::compressible_answer(net::Headers{}));
}

}  // namespace compression_test
