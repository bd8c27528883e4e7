#include "tessaline_web/local/listeners.hpp"
#include "web_text/integer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessaline_web::local {

namespace {

bool is_daemon_command(std::string_view command) {
  return std::ranges::find(DAEMON_COMMANDS, command) != std::end(DAEMON_COMMANDS);
}

template <class T>
std::optional<T> number_in(std::string_view text, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The white-space separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

// A whole small file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The numeric entries of a folder (process ids, descriptor numbers).
std::vector<std::string> numeric_entries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (web_text::all_decimal_digits(name)) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

// The executable's file name. The kernel adds " (deleted)" to the link of
// an executable that was removed or replaced while it ran; the name is the
// same program's.
std::optional<std::string> command_of(const std::string& process) {
  auto link = read_link(process + "/exe");
  if (!link) return std::nullopt;
  std::string_view path = *link;
  if (path.ends_with(" (deleted)")) path.remove_suffix(std::strlen(" (deleted)"));
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

// The real user id: the first number of the "Uid:" line.
std::optional<std::uint32_t> uid_of(const std::string& process) {
  const auto status = read_file(process + "/status");
  if (!status) return std::nullopt;
  std::string_view text = *status;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.starts_with("Uid:")) {
      const auto fields = words(line.substr(4));
      if (fields.empty()) return std::nullopt;
      return number_in<std::uint32_t>(fields.front());
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

bool listeners_are_ours(const std::vector<Listener>& listeners, std::uint32_t uid) {
  std::size_t counted = 0;
  for (const Listener& listener : listeners) {
    if (!listener.command && !listener.uid) continue;
    ++counted;
    const bool ours = listener.command && is_daemon_command(*listener.command) && listener.uid == uid;
    if (!ours) return false;
  }
  return counted > 0;
}

std::vector<ListeningSocket> listening_sockets(std::string_view table, std::uint16_t port) {
  static constexpr std::string_view LISTEN = "0A";
  std::vector<ListeningSocket> out;
  bool header = true;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (std::exchange(header, false)) continue;
    const auto fields = words(line);
    if (fields.size() < 10 || fields[3] != LISTEN) continue;
    const std::string_view local = fields[1];
    const auto colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    const auto local_port = number_in<std::uint16_t>(local.substr(colon + 1), 16);
    if (!local_port || *local_port != port) continue;
    const auto uid = number_in<std::uint32_t>(fields[7]);
    const auto inode = number_in<std::uint64_t>(fields[9]);
    // Inode 0 is a socket on its way out; nobody holds it any more.
    if (!uid || !inode || *inode == 0) continue;
    out.push_back(ListeningSocket{*inode, *uid});
  }
  return out;
}

std::optional<std::uint64_t> socket_inode(std::string_view link) {
  if (!link.starts_with("socket:[") || !link.ends_with("]")) return std::nullopt;
  return number_in<std::uint64_t>(link.substr(8, link.size() - 9));
}

std::expected<std::vector<Listener>, std::string> ProcListenerLookup::read(std::uint16_t port) const {
  return read_in(root_, port);
}

std::expected<std::vector<Listener>, std::string> ProcListenerLookup::read_in(const std::string& root,
                                                                              std::uint16_t port) {
  // Socket inode to its owner, from both tables.
  std::map<std::uint64_t, std::uint32_t> sockets;
  bool any_table = false;
  for (const char* name : {"/net/tcp", "/net/tcp6"}) {
    const auto table = read_file(root + name);
    // A kernel without IPv6 has no tcp6 table; one of the two must be there.
    if (!table) continue;
    any_table = true;
    for (const ListeningSocket& socket : listening_sockets(*table, port)) sockets.emplace(socket.inode, socket.uid);
  }
  if (!any_table) return std::unexpected("the kernel's TCP tables (" + root + "/net/tcp) could not be read");
  if (sockets.empty()) return std::vector<Listener>{};

  std::vector<Listener> out;
  std::set<std::uint64_t> held;
  for (const std::string& pid : numeric_entries(root)) {
    const std::string process = root + "/" + pid;
    bool holds = false;
    for (const std::string& fd : numeric_entries(process + "/fd")) {
      const auto link = read_link(process + "/fd/" + fd);
      if (!link) continue;
      const auto inode = socket_inode(*link);
      if (!inode || !sockets.contains(*inode)) continue;
      held.insert(*inode);
      holds = true;
    }
    if (holds) out.push_back(Listener{command_of(process), uid_of(process)});
  }
  // Sockets no visible process holds: their owner alone, never ours.
  for (const auto& [inode, uid] : sockets) {
    if (!held.contains(inode)) out.push_back(Listener{std::nullopt, uid});
  }
  return out;
}

ProcListenerLookup::ProcListenerLookup(std::string root)
    : root_(std::move(root)), pool_(std::make_shared<runtime::BlockingPool>(POOL_THREADS, POOL_QUEUE)) {}

asio::awaitable<std::expected<std::vector<Listener>, std::string>> ProcListenerLookup::listeners(std::uint16_t port) {
  using Answer = std::expected<std::vector<Listener>, std::string>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Answer)>;
  auto answer = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  // The job holds the channel; a job dropped unrun (the pool stopped)
  // closes it, which ends the wait. A sent answer stays for the waiter.
  struct Job {
    std::shared_ptr<Channel> answer;
    bool sent = false;
    ~Job() {
      if (answer && !sent) answer->close();
    }
  };
  auto job = std::make_shared<Job>();
  job->answer = answer;
  const bool queued = pool_->try_submit([job, root = root_, port] {
    // A waiter that stopped waiting closed the channel: nothing to read for.
    if (!job->answer->is_open()) return;
    job->sent = job->answer->try_send(boost::system::error_code{}, read_in(root, port));
  });
  job.reset();
  if (!queued) co_return std::unexpected(std::string("the listener lookup is busy"));
  auto [ec, found] = co_await answer->async_receive(asio::as_tuple(asio::use_awaitable));
  answer->close();
  if (ec) co_return std::unexpected(std::string("the listener lookup was dropped"));
  co_return std::move(found);
}

}  // namespace tessaline_web::local
