/*
 * Implements the request a handler works with: method names, header lookup, reading the body
 * within a limit, and the target with its matched parameters. `Body` pulls pieces from a
 * `BodySource`, either memory or one supplied by the server, and `read_all` is a loop over
 * `next_chunk`, so both obey the same limit and end states. Setting the target also refreshes the
 * path boundary and the decoded path, which keeps the three in step. Lookups return views into the
 * request's own strings, valid only while those strings stay unchanged.
 */
#include "net/request.hpp"

#include <algorithm>
#include <array>

#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace net {

namespace {

// Indexed by the value of `Method`, so the order must match the enum: "GET" is 0, "CONNECT" is 8,
// and `other` (9) falls just past the end.
constexpr std::array<std::string_view, 9> METHOD_NAMES = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT"};

// Hands out an in-memory body in one piece.
class MemorySource final : public BodySource {
 public:
  // `length_` reads `bytes_` after the move into it, which relies on `bytes_` being declared
  // first.
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)), length_(bytes_.size()) {}

  asio::awaitable<std::expected<std::optional<std::string>, BodyError>> next(std::size_t max_bytes) override {
    // `exhausted_` is needed besides the offset because `bytes_` has no dependable size once it
    // has been moved out.
    if (exhausted_ || offset_ >= bytes_.size()) co_return std::optional<std::string>();
    const std::size_t n = std::min(max_bytes, bytes_.size() - offset_);
    if (offset_ == 0 && n == bytes_.size()) {
      // The whole text fits in one piece: hand it over without a copy.
      exhausted_ = true;
      co_return std::optional<std::string>(std::move(bytes_));
    }
    // Longer texts are copied out piece by piece: 150000 bytes read in steps of 65536 come as
    // 65536, 65536 and 18928.
    std::string piece = bytes_.substr(offset_, n);
    offset_ += n;
    co_return std::optional<std::string>(std::move(piece));
  }

  // Answers the length saved at construction, so it stays right after the text has been handed
  // over.
  std::optional<std::uint64_t> declared_length() const override { return length_; }

 private:
  std::string bytes_;
  std::uint64_t length_;
  std::size_t offset_ = 0;
  bool exhausted_ = false;
};

// Reads at most this much from a source in one step.
constexpr std::size_t READ_STEP = 64 * 1024;

}  // namespace

// The match is exact, so "get" is `other`, not `Method::get`.
Method method_of(std::string_view name) {
  for (std::size_t i = 0; i < METHOD_NAMES.size(); ++i) {
    if (METHOD_NAMES[i] == name) return static_cast<Method>(i);
  }
  return Method::other;
}

std::string_view method_name(Method method) {
  const auto i = static_cast<std::size_t>(method);
  return i < METHOD_NAMES.size() ? METHOD_NAMES[i] : std::string_view();
}

// ---------------------------------------------------------------------------
// Headers

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (web_text::ascii_iequals(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (web_text::ascii_iequals(f.name, name)) out.emplace_back(f.value);
  }
  return out;
}

// Fields that repeat the name are searched as one list. Only a whole item matches: "keep-alive,
// Upgrade" holds "upgrade", but "upgrade-insecure" does not.
bool Headers::has_token(std::string_view name, std::string_view token) const {
  for (const auto& f : fields_) {
    if (!web_text::ascii_iequals(f.name, name)) continue;
    std::string_view rest = f.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = web_text::trim_ows(rest.substr(0, comma));
      if (web_text::ascii_iequals(item, token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

void Headers::add(std::string name, std::string value) { fields_.push_back(Field{std::move(name), std::move(value)}); }

// The first field of that name keeps its place and spelling and takes the new value; later ones
// are erased. Nothing before `it` can match, so the erase starts just after it.
void Headers::set(std::string_view name, std::string value) {
  const auto named = [&](const Field& f) { return web_text::ascii_iequals(f.name, name); };
  auto it = std::find_if(fields_.begin(), fields_.end(), named);
  if (it == fields_.end()) {
    fields_.push_back(Field{std::string(name), std::move(value)});
    return;
  }
  it->value = std::move(value);
  fields_.erase(std::remove_if(std::next(it), fields_.end(), named), fields_.end());
}

std::size_t Headers::remove(std::string_view name) {
  const auto before = fields_.size();
  std::erase_if(fields_, [&](const Field& f) { return web_text::ascii_iequals(f.name, name); });
  return before - fields_.size();
}

// ---------------------------------------------------------------------------
// Body

std::string_view describe(BodyError error) {
  switch (error) {
    case BodyError::too_large: return "request body too large";
    case BodyError::incomplete: return "request body incomplete";
    case BodyError::malformed: return "request body malformed";
    case BodyError::timed_out: return "request body timed out";
    case BodyError::gone: return "request body no longer available";
    case BodyError::cancelled: return "request body reading cancelled";
  }
  return "request body error";
}

// Empty text makes no source at all, and the body then reads as ended with a declared length of 0.
Body::Body(std::string bytes) {
  if (!bytes.empty()) source_ = std::make_unique<MemorySource>(std::move(bytes));
}

std::optional<std::uint64_t> Body::declared_length() const {
  if (!source_) return 0;
  return source_->declared_length();
}

// Failure and end are both lasting: once either is recorded, later calls repeat it without
// touching the source. Raising the limit after a `too_large` therefore does not revive the body.
asio::awaitable<std::expected<std::optional<std::string>, BodyError>> Body::next_chunk() {
  using Out = std::expected<std::optional<std::string>, BodyError>;
  if (failed_) co_return std::unexpected(*failed_);
  if (finished_ || !source_) {
    finished_ = true;
    co_return Out(std::optional<std::string>());
  }
  if (consumed_ == 0 && limit_) {
    // A declared length past the limit is refused before a byte is read.
    if (auto declared = source_->declared_length(); declared && *declared > *limit_) {
      failed_ = BodyError::too_large;
      co_return std::unexpected(*failed_);
    }
  }
  // One byte past the limit is enough to know the body is too large.
  std::size_t step = READ_STEP;
  // With a limit of 10 and 4 bytes consumed, at most 7 are asked for. The inner minimum keeps the
  // subtraction from wrapping when a layer lowers the limit below what was already consumed; the
  // step is then 1, and never 0 in that case.
  if (limit_) step = std::min<std::size_t>(step, *limit_ - std::min<std::uint64_t>(consumed_, *limit_) + 1);
  auto piece = co_await source_->next(step);
  if (!piece) {
    failed_ = piece.error();
    co_return std::unexpected(*failed_);
  }
  if (!*piece) {
    finished_ = true;
    co_return Out(std::optional<std::string>());
  }
  // Counts what actually arrived, since a source may bring more than `step`.
  consumed_ += (*piece)->size();
  // A body of exactly the limit passes. The piece that crosses it is withheld, not cut to fit.
  if (limit_ && consumed_ > *limit_) {
    failed_ = BodyError::too_large;
    co_return std::unexpected(*failed_);
  }
  co_return piece;
}

// Collects whatever `next_chunk` has not yet handed out. On an error the part already gathered is
// dropped, so a caller never gets a shortened body as if it were whole.
asio::awaitable<std::expected<std::string, BodyError>> Body::read_all() {
  std::string all;
  if (auto declared = declared_length(); declared && (!limit_ || *declared <= *limit_)) {
    // The declared length is only a claim, so it reserves 16 MiB at most; a longer body grows as
    // its bytes arrive.
    all.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, 16 * 1024 * 1024)));
  }
  for (;;) {
    auto piece = co_await next_chunk();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) break;
    if (all.empty()) {
      // A body that comes in one piece is moved through without a copy.
      all = std::move(**piece);
    } else {
      all.append(**piece);
    }
  }
  co_return all;
}

// ---------------------------------------------------------------------------
// Request

Request::Request(Method method, std::string target) : method_(method) { set_target(std::move(target)); }

// Going through `set_method` means "GET" becomes `Method::get`, while an unlisted name such as
// "PURGE" is kept as text.
Request::Request(std::string method_name, std::string target) {
  set_method(std::move(method_name));
  set_target(std::move(target));
}

void Request::set_method(std::string name) {
  // The lookup must come before `name` is moved from below.
  method_ = method_of(name);
  if (method_ == Method::other) {
    other_method_ = std::move(name);
  } else {
    other_method_.clear();
  }
}

void Request::set_target(std::string target) {
  target_ = std::move(target);
  // For "/a/b?x=1" this is 4; without a "?" it is the full length, so the whole target is the
  // path.
  path_end_ = std::min(target_.find('?'), target_.size());
  // `path()` is cut from `target_` at `path_end_`, so both must be set before this.
  decoded_path_ = DecodedPath::read(path());
}

std::string_view Request::query() const {
  // "/a" and "/a?" both give an empty query; `has_query` tells them apart.
  if (path_end_ >= target_.size()) return {};
  return std::string_view(target_).substr(path_end_ + 1);
}

// The latest match wins: a router called by another router adds its own
// parameters after those of the outer one.
std::optional<std::string_view> Request::find_param(std::string_view name) const {
  for (auto it = params_.rbegin(); it != params_.rend(); ++it) {
    if (it->name == name) return std::string_view(it->value);
  }
  return std::nullopt;
}

// An absent parameter and an empty one look the same here; `find_param` distinguishes them.
std::string_view Request::param(std::string_view name) const { return find_param(name).value_or(std::string_view()); }

std::optional<std::string_view> Request::raw_param(std::string_view name) const {
  // Searches from the end like `find_param`, so the raw and decoded forms come from the same
  // match.
  for (auto it = params_.rbegin(); it != params_.rend(); ++it) {
    if (it->name == name) return std::string_view(it->raw);
  }
  return std::nullopt;
}

}  // namespace net
