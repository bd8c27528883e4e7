#include "net/compression.hpp"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <optional>
#include <string>
#include <utility>

#include "web_text/ascii.hpp"

namespace net {

namespace {

// A streamed body encoded as it goes: every piece is flushed, and the end
// of the source ends the encoded data.
class EncodedStream final : public StreamSource {
 public:
  EncodedStream(std::unique_ptr<StreamSource> inner, std::unique_ptr<ContentEncoder> encoder)
      : inner_(std::move(inner)), encoder_(std::move(encoder)) {}

  asio::awaitable<std::optional<std::string>> next_piece() override {
    while (!done_) {
      auto piece = co_await inner_->next_piece();
      std::string out;
      if (!piece) {
        done_ = true;
        // An encoder that fails ends the body short, which the client's
        // decoder reports; nothing half-made is passed off as whole.
        if (!encoder_->finish(out)) co_return std::nullopt;
      } else if (!encoder_->write(*piece, true, out)) {
        done_ = true;
        co_return std::nullopt;
      }
      if (!out.empty()) co_return out;
    }
    co_return std::nullopt;
  }

 private:
  std::unique_ptr<StreamSource> inner_;
  std::unique_ptr<ContentEncoder> encoder_;
  bool done_ = false;
};

std::optional<std::size_t> declared_length(const Response& answer) {
  const auto value = answer.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// The encoded forms of static bodies. A static body is bytes that live as
// long as the program (its embedded files), a fixed set: each is encoded
// once per encoding and level and its encoded form kept for good, so an
// embedded file costs the compressor once, not on every request.
class StaticEncodings {
 public:
  std::optional<std::string_view> get(std::string_view bytes, ContentEncoding encoding, CompressionLevel level) {
    const Key key{bytes.data(), bytes.size(), encoding, level.value};
    {
      std::lock_guard lock(mutex_);
      if (auto it = encoded_.find(key); it != encoded_.end()) return std::string_view(*it->second);
    }
    // Encoded outside the lock; two first requests at once may both encode,
    // and the first kept form wins.
    auto encoded = encode_all(encoding, level, bytes);
    if (!encoded) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = encoded_.try_emplace(key, std::make_unique<const std::string>(std::move(*encoded)));
    return std::string_view(*it->second);
  }

 private:
  using Key = std::tuple<const char*, std::size_t, ContentEncoding, int>;
  std::mutex mutex_;
  std::map<Key, std::unique_ptr<const std::string>> encoded_;
};

StaticEncodings& static_encodings() {
  static StaticEncodings encodings;
  return encodings;
}

}  // namespace

void vary_on_accept_encoding(Headers& headers) {
  for (std::string_view value : headers.get_all("vary")) {
    const std::string lowered = web_text::ascii_lowered(value);
    if (lowered.find("accept-encoding") != std::string::npos || lowered.find('*') != std::string::npos) return;
  }
  headers.add("vary", "accept-encoding");
}

Layer compression(CompressionOptions options) {
  auto shared = std::make_shared<const CompressionOptions>(std::move(options));
  return [shared](Request request, Next next) -> asio::awaitable<Response> {
    std::vector<std::string> accepted;
    for (std::string_view v : request.headers().get_all("accept-encoding")) accepted.emplace_back(v);
    auto answer = co_await next(std::move(request));
    if (answer.is_upgrade()) co_return answer;
    if (answer.headers().contains("content-encoding") || answer.headers().contains("content-range")) co_return answer;
    if (!shared->admits || !shared->admits(answer)) co_return answer;
    vary_on_accept_encoding(answer.headers());
    if (answer.stripped_for_head()) co_return answer;
    if (!answer.is_stream()) {
      const std::size_t size = answer.body_bytes().size();
      if (size == 0 || size < shared->min_size) co_return answer;
    } else if (const auto length = declared_length(answer); length && *length < shared->min_size) {
      co_return answer;
    }
    std::vector<std::string_view> lines(accepted.begin(), accepted.end());
    const auto encoding = preferred_encoding(lines, shared->encodings);
    if (!encoding) co_return answer;

    if (answer.is_stream()) {
      auto encoder = content_encoder_for(*encoding, shared->level);
      if (!encoder) co_return answer;
      answer.set_stream(std::make_unique<EncodedStream>(answer.take_stream(), std::move(encoder)));
    } else if (answer.has_static_body()) {
      const auto encoded = static_encodings().get(answer.body_bytes(), *encoding, shared->level);
      if (!encoded) co_return answer;
      answer.set_static_body(*encoded);
    } else {
      auto encoded = encode_all(*encoding, shared->level, answer.body());
      if (!encoded) co_return answer;
      answer.body() = std::move(*encoded);
    }
    answer.headers().remove("content-length");
    answer.headers().remove("accept-ranges");
    answer.headers().set("content-encoding", std::string(encoding_name(*encoding)));
    co_return answer;
  };
}

}  // namespace net
