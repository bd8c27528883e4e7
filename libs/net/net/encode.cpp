/*
 * Compresses answer bodies through zlib, brotli or zstd and picks the format a request prefers.
 * content_encoder_for creates an encoder and starts it, so what it returns is ready for write
 * calls followed by one finish; encode_all does this for a body in memory. In the three encoders
 * write and finish differ only in the input and mode given to run, which drains the library
 * through a 16 KiB stack buffer onto the caller's string. Once a library call in run fails,
 * failed_ makes later calls return false at once.
 */
#include "net/encode.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/space.hpp"

namespace net {

namespace {

// Level 0 becomes 1 and level 12 becomes 9, which the three libraries accept. For brotli this
// leaves out its top qualities, 10 and 11.
int clamped(CompressionLevel level) { return std::clamp(level.value, 1, 9); }

// gzip and deflate (zlib-wrapped) through zlib.
class ZlibEncoder final : public ContentEncoder {
 public:
  ~ZlibEncoder() override {
    if (started_) deflateEnd(&z_);
  }

  bool start(bool gzip, CompressionLevel level) {
    z_ = z_stream{};
    // 15 asks zlib for its own wrapper and 15 + 16 for a gzip one, both with a 32 KiB window.
    const int window = gzip ? 15 + 16 : 15;
    if (deflateInit2(&z_, clamped(level), Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    started_ = true;
    return true;
  }

  bool write(std::string_view in, bool flush, std::string& out) override {
    return run(in, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH, out);
  }
  bool finish(std::string& out) override { return run({}, Z_FINISH, out); }

 private:
  // A write returns true only once its input is used up, so z_ does not need the caller's bytes
  // after the call.
  bool run(std::string_view in, int mode, std::string& out) {
    if (failed_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    std::array<char, 16384> chunk;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z_.avail_out = static_cast<uInt>(chunk.size());
      const int rc = deflate(&z_, mode);
      // Z_BUF_ERROR is let through: it means no progress was possible, as when an empty piece is
      // written without a flush, and the last check in the loop then ends the write.
      if (rc == Z_STREAM_ERROR) {
        failed_ = true;
        return false;
      }
      out.append(chunk.data(), chunk.size() - z_.avail_out);
      if (mode == Z_FINISH) {
        if (rc == Z_STREAM_END) return true;
        continue;
      }
      // All input taken and, for a flush, all output given once the output
      // was not filled to the brim.
      if (z_.avail_in == 0 && z_.avail_out != 0) return true;
    }
  }

  z_stream z_{};
  bool started_ = false;
  bool failed_ = false;
};

class BrotliEncoder final : public ContentEncoder {
 public:
  ~BrotliEncoder() override {
    if (state_ != nullptr) BrotliEncoderDestroyInstance(state_);
  }

  bool start(CompressionLevel level) {
    state_ = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (state_ == nullptr) return false;
    return BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(clamped(level))) ==
           BROTLI_TRUE;
  }

  bool write(std::string_view in, bool flush, std::string& out) override {
    return run(in, flush ? BROTLI_OPERATION_FLUSH : BROTLI_OPERATION_PROCESS, out);
  }
  bool finish(std::string& out) override { return run({}, BROTLI_OPERATION_FINISH, out); }

 private:
  bool run(std::string_view in, BrotliEncoderOperation op, std::string& out) {
    if (failed_) return false;
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::array<std::uint8_t, 16384> chunk;
    for (;;) {
      std::size_t avail_out = chunk.size();
      std::uint8_t* next_out = chunk.data();
      if (BrotliEncoderCompressStream(state_, op, &avail_in, &next_in, &avail_out, &next_out, nullptr) != BROTLI_TRUE) {
        failed_ = true;
        return false;
      }
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
      // Pending output is drained first and with the same op, as brotli requires until a flush or
      // finish is complete.
      if (BrotliEncoderHasMoreOutput(state_) == BROTLI_TRUE) continue;
      if (op == BROTLI_OPERATION_FINISH) {
        if (BrotliEncoderIsFinished(state_) == BROTLI_TRUE) return true;
        continue;
      }
      if (avail_in == 0) return true;
    }
  }

  BrotliEncoderState* state_ = nullptr;
  bool failed_ = false;
};

class ZstdEncoder final : public ContentEncoder {
 public:
  ~ZstdEncoder() override { ZSTD_freeCCtx(context_); }

  bool start(CompressionLevel level) {
    context_ = ZSTD_createCCtx();
    if (context_ == nullptr) return false;
    // The checksum flag puts a checksum of the plain content at the end of the frame, so that a
    // decoder can notice damage.
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, clamped(level))) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1));
  }

  bool write(std::string_view in, bool flush, std::string& out) override {
    return run(in, flush ? ZSTD_e_flush : ZSTD_e_continue, out);
  }
  bool finish(std::string& out) override { return run({}, ZSTD_e_end, out); }

 private:
  bool run(std::string_view in, ZSTD_EndDirective mode, std::string& out) {
    if (failed_) return false;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    std::array<char, 16384> chunk;
    for (;;) {
      ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context_, &output, &input, mode);
      if (ZSTD_isError(left)) {
        failed_ = true;
        return false;
      }
      out.append(chunk.data(), output.pos);
      // What the return value means depends on the mode. For a flush or an end it tells how much
      // is still held back, so 0 means done; for ZSTD_e_continue it is a mere hint, and used-up
      // input decides.
      if (mode == ZSTD_e_continue) {
        if (input.pos == input.size) return true;
      } else if (left == 0) {
        return true;
      }
    }
  }

  ZSTD_CCtx* context_ = nullptr;
  bool failed_ = false;
};

// A quality value: "0" to "1" with at most three decimals; nothing when it
// is not one. In thousandths.
std::optional<int> quality(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (text[0] != '0' && text[0] != '1') return std::nullopt;
  const int whole = text[0] == '1' ? 1000 : 0;
  if (text.size() == 1) return whole;
  if (text[1] != '.') return std::nullopt;
  const auto thousandths = web_text::decimal_fraction(text.substr(2), 3);
  if (!thousandths) return std::nullopt;
  const int value = whole + static_cast<int>(*thousandths);
  // A leading 1 leaves no room for a fraction above zero: 1000 plus even one thousandth is refused
  // here.
  if (value > 1000) return std::nullopt;
  return value;
}

}  // namespace

std::string_view encoding_name(ContentEncoding encoding) {
  switch (encoding) {
    case ContentEncoding::gzip: return "gzip";
    case ContentEncoding::deflate: return "deflate";
    case ContentEncoding::br: return "br";
    case ContentEncoding::zstd: return "zstd";
  }
  return "identity";
}

std::unique_ptr<ContentEncoder> content_encoder_for(ContentEncoding encoding, CompressionLevel level) {
  switch (encoding) {
    case ContentEncoding::gzip:
    case ContentEncoding::deflate: {
      auto e = std::make_unique<ZlibEncoder>();
      // On failure the unique_ptr destroys the encoder, and started_ keeps its destructor from
      // ending a stream that was not set up.
      if (!e->start(encoding == ContentEncoding::gzip, level)) return nullptr;
      return e;
    }
    case ContentEncoding::br: {
      auto e = std::make_unique<BrotliEncoder>();
      if (!e->start(level)) return nullptr;
      return e;
    }
    case ContentEncoding::zstd: {
      auto e = std::make_unique<ZstdEncoder>();
      if (!e->start(level)) return nullptr;
      return e;
    }
  }
  return nullptr;
}

std::optional<std::string> encode_all(ContentEncoding encoding, CompressionLevel level, std::string_view body) {
  auto encoder = content_encoder_for(encoding, level);
  if (!encoder) return std::nullopt;
  std::string out;
  // No flush is asked for, since finish pushes out whatever is held and a flush in between would
  // cost size.
  if (!encoder->write(body, false, out) || !encoder->finish(out)) return std::nullopt;
  return out;
}

std::optional<ContentEncoding> preferred_encoding(std::span<const std::string_view> accept_encoding,
                                                  std::span<const ContentEncoding> offered) {
  // The quality each offered coding was given by name, and that of "*".
  std::vector<std::optional<int>> named(offered.size());
  // Kept apart from named: "gzip;q=0, *" with gzip and br on offer gives gzip a named 0 and sets
  // 1000 here, so gzip stays refused and br wins.
  std::optional<int> any;
  for (std::string_view line : accept_encoding) {
    while (!line.empty()) {
      const auto comma = line.find(',');
      std::string_view item = web_text::trim_ows(line.substr(0, comma));
      line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
      if (item.empty()) continue;
      std::string_view coding = web_text::trim_ows(item.substr(0, item.find(';')));
      std::optional<int> q = 1000;
      if (const auto semi = item.find(';'); semi != std::string_view::npos) {
        std::string_view params = item.substr(semi + 1);
        q = std::nullopt;
        // One parameter, "q=…" (a blank around "=" is not allowed).
        const std::string_view p = web_text::trim_ows(params);
        // Text after the quality, as in "gzip;q=1;x=2", reaches quality() as "1;x=2", which it
        // cannot read, so the item is skipped.
        if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') q = quality(p.substr(2));
      }
      if (!q) continue;
      const std::string name = web_text::ascii_lowered(coding);
      if (name == "*") {
        any = *q;
        continue;
      }
      for (std::size_t i = 0; i < offered.size(); ++i) {
        const bool same =
            name == encoding_name(offered[i]) || (offered[i] == ContentEncoding::gzip && name == "x-gzip");
        // A coding listed twice keeps its last readable quality; gzip and x-gzip share one slot.
        if (same) named[i] = *q;
      }
    }
  }
  std::optional<ContentEncoding> best;
  int best_q = 0;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const int q = named[i] ? *named[i] : any.value_or(0);
    // Starting from 0 with a strict comparison shuts out quality 0 and leaves a tie with the
    // earlier offer.
    if (q > best_q) {
      best = offered[i];
      best_q = q;
    }
  }
  return best;
}

}  // namespace net
