#include "tessaline_ui_contract/http/bundle.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "net/client.hpp"
#include "runtime/broadcast.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "log_text/log.hpp"

namespace tessaline_ui_contract::http {

namespace {

namespace phone = ops::phone;

std::shared_ptr<runtime::Clock> clock_of(const net::Client& client) {
  if (client.clock()) return client.clock();
  return std::make_shared<runtime::SystemClock>();
}

// The answer header naming the content encoding the machine's side used, as
// a word fit for a log line: printable ASCII and tabs only, else "none".
std::string encoding_word(const net::ClientHeaders& headers) {
  auto value = headers.get("x-tessaline-encoding");
  if (!value) return "none";
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return "none";
  }
  return std::string(*value);
}

// Runs one bundle and publishes its result. However the task ends (answered,
// given up, or dropped with its runtime) the cell ends, so no waiter is left
// waiting for it.
asio::awaitable<void> run_bundle(HttpPort port, std::vector<BundleRead> reads, std::chrono::milliseconds wait,
                                 net::Instant deadline, std::shared_ptr<runtime::Broadcast<Bundled>> result) {
  struct EndsCell {
    runtime::Broadcast<Bundled>& cell;
    ~EndsCell() { cell.close(); }
  } ends{*result};
  Bundled bundled = co_await port.bundle(std::move(reads), wait, deadline);
  result->set(std::move(bundled));
}

}  // namespace

Bundled Bundled::empty(std::size_t reads, bool unsupported) {
  Bundled out;
  out.answers.resize(reads);
  out.unsupported = unsupported;
  return out;
}

std::optional<std::size_t> Prefetch::claim(Op op, const json::Value& value) {
  // Object members are held sorted by key and integers apart from floats,
  // so plain equality is the document equality the match needs.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (!claimed_[i] && reads[i].first == op && reads[i].second == value) {
      claimed_[i] = true;
      return i;
    }
  }
  return std::nullopt;
}

std::size_t Prefetch::claimed() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(claimed_.begin(), claimed_.end(), true));
}

asio::awaitable<bool> Prefetched::unsupported() const {
  auto value = co_await prefetch_->result->wait();
  co_return value && value->unsupported;
}

std::shared_ptr<const Bundled> Prefetched::peek() const { return prefetch_->result->peek(); }

std::optional<std::string> bundle_address(const std::string& base, const std::string& key) {
  // "_bundle" resolved against a base whose path ends in "/": the base
  // followed by it, as long as the base carries no query or fragment.
  if (base.empty() || base.back() != '/' || base.find_first_of("?#") != std::string::npos) return std::nullopt;
  std::string url = base + "_bundle";
  if (!key.empty()) {
    url += "?k=";
    json::append_form_encoded(url, key);
  }
  return url;
}

std::string bundle_body(const std::vector<BundleRead>& reads, std::chrono::milliseconds wait) {
  phone::DoorBundle bundle;
  bundle.v = phone::BUNDLE_VERSION;
  bundle.reads.reserve(reads.size());
  for (const BundleRead& read : reads) bundle.reads.push_back(phone::DoorRead::of(read.op, read.query));
  bundle.wait_ms = static_cast<std::uint64_t>(std::max(wait, std::chrono::milliseconds(0)).count());
  return json::to_text(bundle);
}

Bundled read_bundle_answer(const std::vector<BundleRead>& reads, std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299) {
    if (status == 404 || status == 405 || status == 501) {
      auto error = json::from_text<PortError>(body);
      if (error && error->code == ErrorCode::unknown_op) return Bundled::empty(reads.size(), true);
    }
    return Bundled::empty(reads.size());
  }
  auto answer = json::from_text<phone::DoorBundleAnswer>(body);
  if (!answer || answer->answers.size() != reads.size()) return Bundled::empty(reads.size());
  Bundled out = Bundled::empty(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const phone::DoorAnswer& door = answer->answers[i];
    if (!phone::usable_answer(door, phone::DoorRead::of(reads[i].op, reads[i].query))) continue;
    out.answers[i] = MachineReply{door.status, phone::answer_bytes(door)};
  }
  return out;
}

Prefetched HttpPort::prefetch(std::vector<BundleRead> offered, std::chrono::milliseconds wait) {
  std::vector<BundleRead> reads;
  for (BundleRead& read : offered) {
    if (reads.size() == phone::BUNDLE_READS_MAX) break;
    if (phone::bundles(read.op)) reads.push_back(std::move(read));
  }
  wait = std::clamp(wait, std::chrono::milliseconds(0), BUNDLE_WAIT_LIMIT);

  const auto clock = clock_of(*client_);
  auto result = std::make_shared<runtime::Broadcast<Bundled>>(client_->executor());
  auto installed = std::make_shared<Prefetch>();
  installed->reads.reserve(reads.size());
  for (const BundleRead& read : reads) installed->reads.emplace_back(read.op, read.value);
  installed->claimed_.assign(reads.size(), false);
  installed->result = result;
  installed->gives_up_at = clock->now() + wait + BUNDLE_GRACE;
  // Calls that claimed reads of the bundle before keep it; its task goes on.
  prefetch_ = installed;

  if (reads.empty()) {
    // Nothing a bundle could carry: no request, and every call goes its way.
    result->set(Bundled{});
  } else {
    asio::co_spawn(
        client_->executor(), run_bundle(*this, std::move(reads), wait, installed->gives_up_at, result), asio::detached);
  }
  return Prefetched(std::move(installed));
}

asio::awaitable<std::optional<MachineReply>> HttpPort::prefetched(Op op, const json::Value& request,
                                                                  net::Instant deadline) const {
  const std::shared_ptr<Prefetch> prefetch = prefetch_;
  if (!prefetch || !is_get(op)) co_return std::nullopt;
  const std::optional<std::size_t> index = prefetch->claim(op, request);
  if (!index) co_return std::nullopt;

  // The wait for the bundle ends when its task gives up, and never after the
  // calling call's deadline; then the call sends its own request with what
  // is left of its time, or fails as slow when nothing is.
  const auto clock = clock_of(*client_);
  const auto until = std::min(prefetch->gives_up_at, deadline);
  auto got = co_await prefetch->result->wait_until(*clock, until);
  if (got.outcome != runtime::Broadcast<Bundled>::Outcome::value) co_return std::nullopt;
  if (*index >= got.value->answers.size()) co_return std::nullopt;
  co_return got.value->answers[*index];
}

asio::awaitable<Bundled> HttpPort::bundle(std::vector<BundleRead> reads, std::chrono::milliseconds wait,
                                          std::chrono::steady_clock::time_point deadline) const {
  const Bundled none = Bundled::empty(reads.size());
  auto url = bundle_address(base_, key_);
  if (!url) co_return none;

  net::ClientRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", authorization_, true);
  request.body = bundle_body(reads, wait);
  request.deadline = deadline;

  auto sent = co_await client_->send(std::move(request));
  if (!sent) co_return none;
  const auto status = static_cast<std::uint16_t>(sent->status);
  const std::string encoding = encoding_word(sent->headers);

  auto read = co_await sent->body.read_all(ANSWER_LIMIT, deadline);
  if (!read) co_return none;
  const std::string& bytes = *read;

  log_text::info("tessaline_web::machine_calls",
                 "door bundle",
                 {{"status", status}, {"reads", reads.size()}, {"bytes", bytes.size()}, {"encoding", encoding}});
  co_return read_bundle_answer(reads, status, bytes);
}

}  // namespace tessaline_ui_contract::http
