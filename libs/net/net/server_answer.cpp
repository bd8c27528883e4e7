#include "net/server_answer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "log_text/quoted.hpp"
#include "web_text/ascii.hpp"

namespace net::server_detail {

using tcp = asio::ip::tcp;
using Clock = runtime::Clock;

namespace {

// Room for the head of a usual answer, taken at once rather than grown.
constexpr std::size_t HEAD_ROOM = 512;

// "Sun, 06 Nov 1994 08:49:37 GMT", formatted once a second per thread.
std::string_view http_date(Clock::WallTime now) {
  thread_local std::time_t cached_second = -1;
  thread_local std::array<char, 64> text{};
  thread_local std::size_t length = 0;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  if (t != cached_second) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = t;
  }
  return std::string_view(text.data(), length);
}

bool valid_header_name(std::string_view name) { return web_text::is_token(name); }

// A value may not hold a line break or another control character (a tab
// excepted): it would let a handler's text forge header lines.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

bool status_has_no_body(std::uint16_t status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Static bodies (the program's embedded files) of this size or more are
// sent with `sendfile` from a sealed in-memory file holding the same bytes,
// made once per body: the kernel then hands the file's pages to the socket
// instead of copying the bytes into fresh pages on every answer.
constexpr std::size_t SENDFILE_MIN = 16 * 1024;
// The most static bodies given a file of their own; the rest are written
// from memory as before.
constexpr std::size_t SENDFILE_BODIES = 256;

// The in-memory files of static bodies, by the bytes' place and size (a
// static body lives as long as the program, one of a fixed set, as the
// compression layer's encoded forms assume too). Each file is made on its
// body's first answer, filled and sealed against every change; a body
// whose file could not be made is remembered as having none.
class StaticBodyFiles {
 public:
  int file_for(std::string_view bytes) {
    const Key key{bytes.data(), bytes.size()};
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    if (files_.size() >= SENDFILE_BODIES) return -1;
    const int fd = make_file(bytes);
    files_.emplace(key, fd);
    return fd;
  }

 private:
  static int make_file(std::string_view bytes) {
    // `sendfile` to a client that has gone raises SIGPIPE (it takes no
    // MSG_NOSIGNAL, as the socket's own writes do): ignored, unless the
    // program handles it itself, before the first file is sent.
    struct sigaction now {};
    if (sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
    const int fd = memfd_create("net-static-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != bytes.size() || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  using Key = std::pair<const char*, std::size_t>;
  std::mutex mutex_;
  std::map<Key, int> files_;
};

StaticBodyFiles& static_body_files() {
  // Never destroyed: answers on other threads may send from its files
  // while the program exits.
  static auto* files = new StaticBodyFiles;
  return *files;
}

// An answer's head, written into the thread's own buffer (a connection
// between requests keeps no head buffer, and an answer takes none from the
// heap): each piece is copied straight in, the buffer grown only when a
// head outgrows it. The buffer's room is kept from answer to answer.
class HeadText {
 public:
  HeadText() : text_(buffer()), data_(text_.data()), room_(text_.size()) {}

  void add(std::string_view piece) {
    std::memcpy(room(piece.size()), piece.data(), piece.size());
    size_ += piece.size();
  }
  // A piece of known length (a literal): copied without a call.
  template <std::size_t N>
  void add(const char (&piece)[N]) {
    std::memcpy(room(N - 1), piece, N - 1);
    size_ += N - 1;
  }
  void add_decimal(std::uint64_t n) {
    char* at = room(20);
    size_ += static_cast<std::size_t>(std::to_chars(at, at + 20, n).ptr - at);
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  static std::string& buffer() {
    thread_local std::string text;
    if (text.size() > 16 * 1024) text = std::string();
    if (text.size() < HEAD_ROOM) text.resize(HEAD_ROOM);
    return text;
  }
  char* room(std::size_t n) {
    if (room_ - size_ < n) [[unlikely]]
      grow(n);
    return data_ + size_;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    text_.resize(std::max(2 * text_.size(), size_ + n));
    data_ = text_.data();
    room_ = text_.size();
  }

  std::string& text_;
  char* data_;
  std::size_t room_;
  std::size_t size_ = 0;
};

bool named(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && web_text::ascii_iequals(name, wanted);
}

// Builds the answer's head in `head`, deciding its framing (and whether the
// connection closes after it).
AnswerBody answer_head(HeadText& head, Clock::WallTime now, Response& response, bool head_request, int version,
                       bool& close) {
  using namespace std::string_view_literals;
  const std::uint16_t status = response.status();
  head.add("HTTP/1.1 ");
  head.add_decimal(status);
  head.add(" ");
  head.add(reason_phrase(status));
  head.add("\r\nDate: ");
  head.add(http_date(now));
  head.add("\r\n");

  bool kept_length = false;
  for (const auto& f : response.headers()) {
    if (named(f.name, "Connection"sv)) {
      if (response.headers().has_token("Connection"sv, "close"sv)) close = true;
      continue;
    }
    if (named(f.name, "Transfer-Encoding"sv)) continue;
    if (named(f.name, "Content-Length"sv)) {
      // Only a HEAD answer carries the length of a body it does not send.
      if (!(head_request && response.stripped_for_head())) continue;
      kept_length = true;
    }
    if (!valid_header_name(f.name) || !valid_header_value(f.value)) {
      log_text::warn("net::server",
                     fmt::format("answer header {} dropped: invalid name or value", log_text::quoted(f.name)));
      continue;
    }
    head.add(std::string_view(f.name));
    head.add(": ");
    head.add(std::string_view(f.value));
    head.add("\r\n");
  }

  AnswerBody out;
  out.bytes = response.body_bytes();
  if (status_has_no_body(status)) {
    out.bytes = {};
  } else if (head_request) {
    if (!kept_length && !response.is_stream()) {
      head.add("Content-Length: ");
      head.add_decimal(out.bytes.size());
      head.add("\r\n");
    }
    out.bytes = {};
  } else if (response.is_stream()) {
    out.stream = response.take_stream();
    out.bytes = {};
    if (version >= 11) {
      out.chunked = true;
      head.add("Transfer-Encoding: chunked\r\n");
    } else {
      // An HTTP/1.0 client learns the end of a stream by the close.
      close = true;
    }
  } else {
    head.add("Content-Length: ");
    head.add_decimal(out.bytes.size());
    head.add("\r\n");
    if (out.bytes.size() >= SENDFILE_MIN && response.has_static_body()) {
      out.file = static_body_files().file_for(out.bytes);
    }
  }
  if (close) {
    head.add("Connection: close\r\n");
  } else if (version < 11) {
    head.add("Connection: keep-alive\r\n");
  }
  head.add("\r\n");
  return out;
}

}  // namespace

Sent send_answer(tcp::socket& socket, Clock::WallTime now, Response& response, bool head_request, int version,
                 bool& close, AnswerBody& body, std::string& unsent_head, std::size_t& written) {
  // Used only before the first wait: a head the socket does not take at
  // once is copied out (a coroutine on a strand may resume on another
  // thread).
  HeadText head;
  body = answer_head(head, now, response, head_request, version, close);
  // Written here when the socket takes it all (most answers), so that an
  // answer costs no coroutine of its own.
  const std::string_view text = head.view();
  written = 0;
  Sent sent = Sent::all;
  if (body.file >= 0) {
    // The head, held back for the file's first bytes (MSG_MORE), then as
    // much of the file as the socket takes.
    sent = send_now(socket, asio::buffer(text), written, MSG_MORE);
    if (sent == Sent::all) {
      std::size_t file_sent = 0;
      sent = send_file_now(socket, body, file_sent);
      written += file_sent;
    }
  } else {
    const std::array<asio::const_buffer, 2> first{asio::buffer(text),
                                                  asio::buffer(body.bytes.data(), body.bytes.size())};
    sent = send_now(socket, first, written);
  }
  if (sent == Sent::partly) unsent_head.assign(text);
  return sent;
}

Sent send_file_now(tcp::socket& socket, const AnswerBody& body, std::size_t& offset) {
  while (offset < body.bytes.size()) {
    auto at = static_cast<off_t>(offset);
    const std::size_t wanted = body.bytes.size() - offset;
    const ssize_t n = ::sendfile(socket.native_handle(), body.file, &at, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::partly;
    if (n <= 0) return Sent::failed;
    offset += static_cast<std::size_t>(n);
    // A short send filled the socket: the next would only say so.
    if (static_cast<std::size_t>(n) < wanted) return Sent::partly;
  }
  return Sent::all;
}

std::string refusal(std::uint16_t status, std::string_view text, Clock::WallTime now) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status,
      reason_phrase(status),
      http_date(now),
      text.size(),
      text);
}

}  // namespace net::server_detail
