/*
 * Undoes the content encodings named in an answer's headers. content_decoder_for gathers the names
 * into one list and builds a decoder per name, joining two or more through ChainDecoder. The
 * codecs wrap zlib, brotli and zstd streams that hold state from call to call, so the bytes of a
 * body must be offered in order to one decoder. A step reports what it took and gave; the caller
 * offers the rest again, and asks finished() when the body ends to tell a complete body from a
 * truncated one.
 */
#include "net/decode.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace net {

namespace {

ClientError decode_error(std::string what) { return ClientError{ClientErrorKind::decode, std::move(what)}; }

// gzip (one or more members) and deflate (zlib-wrapped, or raw as some
// servers send it).
class ZlibDecoder final : public ContentDecoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) {}
  ~ZlibDecoder() override {
    // z_ holds zlib state only after inflateInit2 succeeded; a decoder that never started has
    // nothing to release.
    if (started_) inflateEnd(&z_);
  }

  ClientResult<Step> step(std::string_view in, std::span<char> out) override {
    Step step;
    if (!in.empty()) any_input_ = true;
    if (!started_) {
      // deflate: look at the first two bytes to tell a zlib header from raw data.
      if (!gzip_) {
        // The two bytes may arrive in separate steps, so they gather in header_ and count as
        // consumed here; the caller does not offer them again. A deflate body of a single byte
        // gets no further than this: ended_ stays false, and so does finished().
        while (header_.size() < 2 && !in.empty()) {
          header_ += in.front();
          in.remove_prefix(1);
          ++step.consumed;
        }
        if (header_.size() < 2) return step;
      }
      if (auto started = start(); !started) return std::unexpected(started.error());
    }
    if (!header_.empty()) {
      // The bytes held back to tell the format go in first.
      auto first = run(header_, out);
      if (!first) return first;
      header_.erase(0, first->consumed);
      // The held bytes were counted as consumed when they were gathered, so only their output is
      // added to the step.
      step.produced += first->produced;
      out = out.subspan(first->produced);
      // Without room for the held bytes to go through, the new input must wait, or it would
      // overtake them.
      if (!header_.empty()) return step;
    }
    auto rest = run(in, out);
    if (!rest) return rest;
    step.consumed += rest->consumed;
    step.produced += rest->produced;
    return step;
  }

  bool finished() const override { return !any_input_ || (ended_ && header_.empty()); }

 private:
  ClientResult<void> start() {
    int window = 15 + 16;  // gzip
    if (!gzip_) {
      const auto b0 = static_cast<unsigned char>(header_[0]);
      const auto b1 = static_cast<unsigned char>(header_[1]);
      // A zlib header has method 8 in its low four bits, a window code of at most 7 above them,
      // and both bytes read as one big-endian number divide by 31. For 0x78 0x9c that is 8, 7 and
      // 30876 = 31 × 996, so the window is 15. A first byte of 0x4b has 11 in its low bits, and
      // -15 makes zlib read raw deflate.
      const bool zlib_header = (b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
      window = zlib_header ? 15 : -15;
    }
    z_ = z_stream{};
    if (inflateInit2(&z_, window) != Z_OK) return std::unexpected(decode_error("the decompressor could not start"));
    started_ = true;
    return {};
  }

  ClientResult<Step> run(std::string_view in, std::span<char> out) {
    Step step;
    // Loops because one inflate call stops at the end of a gzip member. in and out shrink as they
    // are used while step adds up, so the result covers the whole call.
    for (;;) {
      if (ended_) {
        if (in.empty()) return step;
        // Another gzip member may follow; anything else after the end is junk.
        if (!gzip_) return std::unexpected(decode_error("data follows the end of the compressed body"));
        if (inflateReset(&z_) != Z_OK) return std::unexpected(decode_error("the decompressor could not restart"));
        ended_ = false;
      }
      // Comes after the handling of an ended stream, so data behind a deflate body is reported
      // even when the output is full.
      if (out.empty()) return step;
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z_.avail_in = static_cast<uInt>(in.size());
      z_.next_out = reinterpret_cast<Bytef*>(out.data());
      z_.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t used = in.size() - z_.avail_in;
      const std::size_t made = out.size() - z_.avail_out;
      step.consumed += used;
      step.produced += made;
      in.remove_prefix(used);
      out = out.subspan(made);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (rc == Z_BUF_ERROR) return step;  // no progress possible: needs input or room
      if (rc != Z_OK)
        return std::unexpected(decode_error(gzip_ ? "the gzip body is corrupt" : "the deflate body is corrupt"));
      if (used == 0 && made == 0) return step;
      if (in.empty() && !out.empty()) {
        // Input used up; pending output (if any) comes on the next call.
        return step;
      }
    }
  }

  bool gzip_;
  bool started_ = false;
  bool ended_ = false;
  bool any_input_ = false;
  std::string header_;  // deflate: the first bytes, until the format is known
  z_stream z_{};
};

// Decodes one brotli stream. Unlike gzip, nothing may follow its end, whether in the same step or
// a later one.
class BrotliDecoder final : public ContentDecoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }

  ClientResult<Step> step(std::string_view in, std::span<char> out) override {
    if (!state_) return std::unexpected(decode_error("the decompressor could not start"));
    if (!in.empty()) any_input_ = true;
    if (ended_) {
      if (!in.empty()) return std::unexpected(decode_error("data follows the end of the compressed body"));
      return Step{};
    }
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t avail_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const auto rc = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    Step step{in.size() - avail_in, out.size() - avail_out};
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        ended_ = true;
        if (avail_in != 0) return std::unexpected(decode_error("data follows the end of the compressed body"));
        return step;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: return step;
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::unexpected(decode_error("the brotli body is corrupt"));
    }
  }

  bool finished() const override { return !any_input_ || ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
  bool any_input_ = false;
};

class ZstdDecoder final : public ContentDecoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {
    if (stream_) {
      // At most an 8 MiB window, whatever a frame asks for: the memory a
      // hostile answer can make this decoder take stays bounded.
      ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, 23);
    }
  }
  ~ZstdDecoder() override {
    if (stream_) ZSTD_freeDStream(stream_);
  }

  ClientResult<Step> step(std::string_view in, std::span<char> out) override {
    if (!stream_) return std::unexpected(decode_error("the decompressor could not start"));
    if (!in.empty()) any_input_ = true;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input);
    // A frame that needs a larger window than the constructor allows fails here as well.
    if (ZSTD_isError(rc)) return std::unexpected(decode_error("the zstd body is corrupt"));
    // A return of 0 means a frame is decoded and flushed in full. A call that moves nothing leaves
    // the flag alone: after a finished frame, a step with empty input returns a nonzero size hint
    // for the next one, which would make a complete body look truncated. Input of a further frame
    // clears the flag until that frame ends.
    if (input.pos > 0 || output.pos > 0) frame_done_ = (rc == 0);
    return Step{input.pos, output.pos};
  }

  bool finished() const override { return !any_input_ || frame_done_; }

 private:
  ZSTD_DStream* stream_;
  bool frame_done_ = false;
  bool any_input_ = false;
};

// Decodes the outer layer first, then hands its output to the inner one.
class ChainDecoder final : public ContentDecoder {
 public:
  ChainDecoder(std::unique_ptr<ContentDecoder> outer, std::unique_ptr<ContentDecoder> inner)
      : outer_(std::move(outer)), inner_(std::move(inner)), buffer_(16 * 1024) {}

  // consumed counts input taken by the outer layer and produced counts output of the inner one;
  // the bytes between them sit in buffer_ from head_ to tail_.
  ClientResult<Step> step(std::string_view in, std::span<char> out) override {
    Step step;
    for (;;) {
      // First drain what the outer layer already gave.
      auto drained = inner_->step(std::string_view(buffer_.data() + head_, tail_ - head_), out);
      if (!drained) return std::unexpected(drained.error());
      head_ += drained->consumed;
      step.produced += drained->produced;
      out = out.subspan(drained->produced);
      if (head_ == tail_) head_ = tail_ = 0;
      if (out.empty() || drained->produced > 0) return step;
      if (head_ != tail_ && drained->consumed > 0) continue;
      // Then refill from the input.
      if (head_ > 0) {
        // Moving the remainder to the front puts the free space in one piece behind it: head_ 4000
        // and tail_ 16384 become 0 and 12384, which leaves 4000 bytes to fill.
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(tail_),
                  buffer_.begin());
        tail_ -= head_;
        head_ = 0;
      }
      if (tail_ == buffer_.size()) return step;
      auto filled = outer_->step(in, std::span<char>(buffer_.data() + tail_, buffer_.size() - tail_));
      if (!filled) return std::unexpected(filled.error());
      in.remove_prefix(filled->consumed);
      step.consumed += filled->consumed;
      tail_ += filled->produced;
      // Returning needs both layers idle. If the inner one consumed something this round, it gets
      // another call, as it may now have output to give.
      if (filled->consumed == 0 && filled->produced == 0 && drained->consumed == 0) return step;
    }
  }

  bool finished() const override { return outer_->finished() && head_ == tail_ && inner_->finished(); }

 private:
  std::unique_ptr<ContentDecoder> outer_;
  std::unique_ptr<ContentDecoder> inner_;
  std::vector<char> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace

ClientResult<std::unique_ptr<ContentDecoder>> content_decoder_for(std::span<const std::string_view> content_encodings) {
  // The list in the order the encodings were applied.
  std::vector<std::string_view> applied;
  for (auto header : content_encodings) {
    std::size_t start = 0;
    // The <= admits a pass at start == size, whose empty token is dropped. "gzip, br" has size 8,
    // and start goes 0, 5, 9.
    while (start <= header.size()) {
      auto end = header.find(',', start);
      if (end == std::string_view::npos) end = header.size();
      auto token = web_text::trim_ows(header.substr(start, end - start));
      if (!token.empty() && !web_text::ascii_iequals(token, "identity")) applied.push_back(token);
      start = end + 1;
    }
  }
  // More layers than any sensible server applies are not unwrapped.
  if (applied.size() > 3) return std::unexpected(decode_error("the answer is encoded in too many layers"));
  std::unique_ptr<ContentDecoder> decoder;
  // The last encoding applied is undone first.
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    std::unique_ptr<ContentDecoder> layer;
    if (web_text::ascii_iequals(*it, "gzip") || web_text::ascii_iequals(*it, "x-gzip")) {
      layer = std::make_unique<ZlibDecoder>(true);
    } else if (web_text::ascii_iequals(*it, "deflate")) {
      layer = std::make_unique<ZlibDecoder>(false);
    } else if (web_text::ascii_iequals(*it, "br")) {
      layer = std::make_unique<BrotliDecoder>();
    } else if (web_text::ascii_iequals(*it, "zstd")) {
      layer = std::make_unique<ZstdDecoder>();
    } else {
      return std::unexpected(decode_error("the answer's content encoding is not one this client knows"));
    }
    // For "gzip, br" the brotli decoder is made first and becomes the outer layer of a chain with
    // gzip inside; a third name takes that whole chain as its outer layer.
    decoder = decoder ? std::make_unique<ChainDecoder>(std::move(decoder), std::move(layer)) : std::move(layer);
  }
  return decoder;
}

}  // namespace net
