#pragma once

// The request as a handler sees it: method, target, headers, a body read on
// demand within a size limit, typed extensions that layers attach (a request
// id, a viewer, a mount record), and the parameters the router matched.
//
// Nothing here depends on Beast: pages and layers include this header, and
// the server fills it from the wire in its own source.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/path.hpp"

namespace net {

namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// Methods

enum class Method : std::uint8_t { get, head, post, put, delete_, patch, options, trace, connect, other };

// The method of a name (case-sensitive, as HTTP methods are); `other` for any
// name not listed.
Method method_of(std::string_view name);
// The standard name of a method; empty for `other`.
std::string_view method_name(Method method);

// ---------------------------------------------------------------------------
// Headers

// Header fields in arrival order. Names compare without regard to case;
// a name may repeat.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // True when a comma-separated list header (`Connection`, `Upgrade`, ...)
  // holds `token`, compared without regard to case.
  bool has_token(std::string_view name, std::string_view token) const;

  // Adds a field after the others.
  void add(std::string name, std::string value);
  // Replaces every field of `name` with one.
  void set(std::string_view name, std::string value);
  // Removes every field of `name`; the number removed.
  std::size_t remove(std::string_view name);
  void clear() { fields_.clear(); }

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  void reserve(std::size_t n) { fields_.reserve(n); }

 private:
  std::vector<Field> fields_;
};

// ---------------------------------------------------------------------------
// Extensions

namespace detail {
template <class T>
inline constexpr char extension_key = 0;
}

// A small map from a type to one value of that type, owned by the request.
// Layers put what they learn in it (`req.extensions().insert(Viewer{...})`)
// and handlers read it back (`req.extensions().get<Viewer>()`). Each value
// lives in a block of its own, so a pointer to it stays good while the
// request moves. The first entry sits in the map itself: every request the
// server reads carries one (its trace), most no more, and a request lives
// in several frames on its way to its handler, so the map stays small.
class Extensions {
 public:
  Extensions() = default;
  Extensions(Extensions&& other) noexcept : first_(std::move(other.first_)), rest_(std::move(other.rest_)) {
    other.first_ = Entry{};
  }
  Extensions& operator=(Extensions&& other) noexcept {
    if (this != &other) {
      first_ = std::move(other.first_);
      rest_ = std::move(other.rest_);
      other.first_ = Entry{};
    }
    return *this;
  }

  // Stores `value`, replacing a value of the same type; answers the stored one.
  template <class T>
  T& insert(T value) {
    using V = std::decay_t<T>;
    if (V* existing = get<V>()) {
      *existing = std::move(value);
      return *existing;
    }
    auto* held = new V(std::move(value));
    Entry entry{&detail::extension_key<V>, Owned(held, [](void* p) { delete static_cast<V*>(p); })};
    if (first_.key == nullptr) {
      first_ = std::move(entry);
    } else {
      if (!rest_) rest_ = std::make_unique<std::vector<Entry>>();
      rest_->push_back(std::move(entry));
    }
    return *held;
  }

  template <class T>
  T* get() {
    if (first_.key == &detail::extension_key<T>) return static_cast<T*>(first_.value.get());
    if (rest_) {
      for (auto& e : *rest_) {
        if (e.key == &detail::extension_key<T>) return static_cast<T*>(e.value.get());
      }
    }
    return nullptr;
  }
  template <class T>
  const T* get() const {
    return const_cast<Extensions*>(this)->get<T>();
  }
  template <class T>
  bool contains() const {
    return get<T>() != nullptr;
  }
  // Removes the value of type T and answers it; the others keep their order.
  template <class T>
  std::optional<T> take() {
    T* held = get<T>();
    if (held == nullptr) return std::nullopt;
    std::optional<T> out(std::move(*held));
    if (first_.key == &detail::extension_key<T>) {
      // The next entry, if any, takes the first place.
      if (rest_ && !rest_->empty()) {
        first_ = std::move(rest_->front());
        rest_->erase(rest_->begin());
      } else {
        first_ = Entry{};
      }
    } else {
      std::erase_if(*rest_, [](const Entry& e) { return e.key == &detail::extension_key<T>; });
    }
    return out;
  }
  std::size_t size() const { return (first_.key != nullptr ? 1 : 0) + (rest_ ? rest_->size() : 0); }

 private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Entry {
    const void* key = nullptr;
    Owned value{nullptr, nullptr};
  };

  // Empty (a null key) only when the map is.
  Entry first_;
  // The entries after the first, in order; made for the second.
  std::unique_ptr<std::vector<Entry>> rest_;
};

// ---------------------------------------------------------------------------
// Body

enum class BodyError : std::uint8_t {
  too_large,   // longer than the body limit (from its declared length or as it arrived)
  incomplete,  // the client stopped sending before the end
  malformed,   // the framing could not be read (a bad chunk)
  timed_out,   // no bytes arrived within the server's body time limit
  gone,        // the body was asked for after its request had been answered
  cancelled,   // the reading coroutine was cancelled (the client went away)
};

std::string_view describe(BodyError error);

// Where a body's bytes come from: the server's connection, or memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next bytes, or nothing at the end. `max_bytes` is a hint: a memory
  // source answers at most that many; a socket answers what one read
  // brought. `Body` counts what it is given against its limit either way.
  virtual asio::awaitable<std::expected<std::optional<std::string>, BodyError>> next(std::size_t max_bytes) = 0;
  // The length the request declared, when it declared one.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
};

// The request body, read when a handler asks for it and never past its
// limit. A handler that does not read it leaves it to the server, which
// skips a small rest or closes the connection after the answer.
class Body {
 public:
  // The limit a request starts with unless the server is told otherwise.
  static constexpr std::size_t DEFAULT_LIMIT = 2 * 1024 * 1024;

  Body() = default;
  explicit Body(std::string bytes);
  explicit Body(std::unique_ptr<BodySource> source) : source_(std::move(source)) {}
  Body(Body&&) noexcept = default;
  Body& operator=(Body&&) noexcept = default;

  // The most bytes this body may bring; nothing means no limit. Layers raise,
  // lower or lift it before a handler reads.
  std::optional<std::size_t> limit() const { return limit_; }
  void set_limit(std::optional<std::size_t> limit) { limit_ = limit; }

  // The declared length, when the request gave one.
  std::optional<std::uint64_t> declared_length() const;

  // The whole body (what is left of it), or the reason it could not be read.
  asio::awaitable<std::expected<std::string, BodyError>> read_all();
  // The next piece, or nothing at the end.
  asio::awaitable<std::expected<std::optional<std::string>, BodyError>> next_chunk();

  // Bytes handed out so far.
  std::uint64_t consumed() const { return consumed_; }
  bool finished() const { return finished_; }

 private:
  std::unique_ptr<BodySource> source_;
  std::optional<std::size_t> limit_ = DEFAULT_LIMIT;
  std::uint64_t consumed_ = 0;
  bool finished_ = false;
  std::optional<BodyError> failed_;
};

// ---------------------------------------------------------------------------
// Request

// The address of the peer of a request that came over a socket.
struct PeerAddress {
  std::string address;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
};

class Request {
 public:
  // A matched route parameter: its value percent-decoded, and as it stood
  // in the path.
  struct Param {
    std::string name;
    std::string value;
    std::string raw;
  };

  Request() = default;
  // A request built in the process (tests, routers calling routers).
  Request(Method method, std::string target);
  Request(std::string method_name, std::string target);
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  Method method() const { return method_; }
  std::string_view method_name() const {
    return method_ == Method::other ? std::string_view(other_method_) : net::method_name(method_);
  }
  void set_method(std::string name);

  // The request target as sent ("/a/b?x=1").
  const std::string& target() const { return target_; }
  // Replaces the target; path and query follow it.
  void set_target(std::string target);
  // The path of the target, still percent-encoded.
  std::string_view path() const { return std::string_view(target_).substr(0, path_end_); }
  // The path as routers, layers and gates judge it: split and decoded once,
  // when the target is set (net/path.hpp).
  const DecodedPath& decoded_path() const { return decoded_path_; }
  // The query without its '?', empty when there is none.
  std::string_view query() const;
  bool has_query() const { return path_end_ < target_.size(); }

  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }
  void set_version(int version) { version_ = version; }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  std::optional<std::string_view> header(std::string_view name) const { return headers_.get(name); }

  Extensions& extensions() { return extensions_; }
  const Extensions& extensions() const { return extensions_; }

  Body& body() { return body_; }
  void set_body(Body body) { body_ = std::move(body); }

  // Where the request came from; nothing for a request built in the process.
  const std::optional<PeerAddress>& peer() const { return peer_; }
  void set_peer(std::optional<PeerAddress> peer) { peer_ = std::move(peer); }

  // The route parameter `name`, percent-decoded; empty when absent.
  std::string_view param(std::string_view name) const;
  std::optional<std::string_view> find_param(std::string_view name) const;
  // The parameter as it stood in the path, still percent-encoded.
  std::optional<std::string_view> raw_param(std::string_view name) const;
  const std::vector<Param>& params() const { return params_; }
  std::vector<Param>& params() { return params_; }

  // The route pattern that matched ("/{id}/_probe"), empty before routing.
  std::string_view matched_route() const {
    return matched_route_ ? std::string_view(*matched_route_) : std::string_view();
  }
  void set_matched_route(std::string pattern) {
    matched_route_ = std::make_shared<const std::string>(std::move(pattern));
  }
  // The router's own spelling of the pattern, shared with its table: a
  // request routed takes no copy of it.
  void set_matched_route(std::shared_ptr<const std::string> pattern) { matched_route_ = std::move(pattern); }

 private:
  Method method_ = Method::get;
  // The name of a method not listed in `Method`; empty for the others, whose
  // names are the standard ones (a request is moved several times on its
  // way to its handler, and a string costs each move).
  std::string other_method_;
  std::string target_ = "/";
  std::size_t path_end_ = 1;
  DecodedPath decoded_path_;
  int version_ = 11;
  Headers headers_;
  Extensions extensions_;
  Body body_;
  std::optional<PeerAddress> peer_;
  std::vector<Param> params_;
  std::shared_ptr<const std::string> matched_route_;
};

}  // namespace net
