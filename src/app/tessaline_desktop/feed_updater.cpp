/*
 * Turns an update manifest into an installed program in three steps that pass values along: check
 * yields an Offer, download takes it and yields a Downloaded file, and install consumes that file.
 * The settings in options_ are shared by all three and never changed here. Until download
 * succeeds, a TemporaryFile owns the partial file and deletes it on every early return. After that
 * the path belongs to the caller, who passes it to install.
 */
#include "tessaline_desktop/feed_updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/minisign.hpp"
#include "net/client_url.hpp"
#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop::update {

namespace {

// Large pieces: fewer hand-overs between the connection and the hash.
constexpr std::size_t DOWNLOAD_PIECE = 1024 * 1024;

// Reads errno, so call it straight after the failing system call, before anything else can change
// that value.
std::string system_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The last segment of an address's path: the name the file was signed under.
std::string file_name_of(const web_text::web_url::Url& url) {
  const auto* segments = std::get_if<std::vector<std::string>>(&url.path);
  return segments == nullptr || segments->empty() ? std::string() : segments->back();
}

// Removes the file unless it was handed on.
class TemporaryFile {
 public:
  // Takes ownership of both the descriptor and the path.
  explicit TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      // The error_code overload does not throw, which matters in a destructor.
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  bool close() {
    // The descriptor is given up before closing, so the destructor cannot close the same number a
    // second time, even when close reports a failure.
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }
  // Leaves path_ empty, which is what tells the destructor to leave the file on disk.
  std::filesystem::path keep() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked: if 300,000 of 1,048,576 are taken, the loop goes on
  // with the remaining 748,576. An interrupted call is repeated, and any other error leaves errno
  // set for the caller's message.
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  // This key is looked up like any other, so read_manifest reports a missing download unless the
  // manifest has an entry of that very name.
  return "linux-unknown";
#endif
}

FeedSource feed_source(const std::string& configured_url, const std::string& configured_key,
                       const std::function<std::string(const char*)>& env) {
  FeedSource source{.manifest_url = configured_url, .public_key = configured_key, .ca_file = {}, .overridden = false};
  const std::string feed = env("TESSALINE_UPDATE_FEED");
  // A feed that is unset or unacceptable is not an error: the configured source comes back
  // unchanged, and the other two variables are not even read.
  if (feed.empty()) return source;
  auto url = web_text::web_url::parse(feed);
  if (!url || url->scheme != "https" || !url->host ||
      !net::is_loopback_literal(web_text::url_host::serialize(*url->host))) {
    return source;
  }
  source.manifest_url = url->href();
  source.overridden = true;
  // An empty key variable keeps the configured key, so an overridden feed is still checked against
  // some configured value.
  if (auto key = env("TESSALINE_UPDATE_PUBKEY"); !key.empty()) source.public_key = key;
  source.ca_file = env("TESSALINE_UPDATE_CA");
  return source;
}

// Has three outcomes: an error for a manifest that cannot be used, an empty optional when there is
// nothing newer, and an Offer otherwise.
std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text, const FeedOptions& options) {
  auto value = json::from_text<json::Value>(text);
  if (!value || value->as_object() == nullptr) {
    return std::unexpected(std::string("the update manifest is not a JSON object"));
  }
  const json::Value* version = value->find("version");
  if (version == nullptr || version->as_string() == nullptr) {
    return std::unexpected(std::string("the update manifest names no version"));
  }
  auto offered = parse_version(*version->as_string());
  if (!offered) return std::unexpected("the update manifest's version: " + offered.error());
  auto running = parse_version(options.running_version);
  if (!running) return std::unexpected("the running version: " + running.error());
  // Parts compare as numbers, so 1.0.10 is newer than 1.0.9, while an equal or older version gives
  // no offer. This comes before the platform lookup, so a manifest without an entry for this
  // platform is an error only when its version is newer.
  if (!(*offered > *running)) {
    return std::optional<Offer>();
  }
  const json::Value* platforms = value->find("platforms");
  const json::Value* entry = platforms != nullptr ? platforms->find(options.platform) : nullptr;
  if (entry == nullptr || entry->as_object() == nullptr) {
    return std::unexpected(fmt::format("the update manifest has no download for {}", options.platform));
  }
  const json::Value* url = entry->find("url");
  const json::Value* signature = entry->find("signature");
  if (url == nullptr || url->as_string() == nullptr || signature == nullptr || signature->as_string() == nullptr) {
    return std::unexpected(fmt::format("the download for {} lacks its url or signature", options.platform));
  }
  auto address = web_text::web_url::parse(*url->as_string());
  if (!address || address->scheme != "https") {
    return std::unexpected(std::string("the download's address is not an https address"));
  }
  Offer offer{.version = *version->as_string(),
              .current = options.running_version,
              .notes = std::nullopt,
              .url = address->href(),
              .signature = *signature->as_string()};
  // Notes are optional: when missing or not a string, they are left out and the offer still
  // stands.
  if (const json::Value* notes = value->find("notes"); notes != nullptr && notes->as_string() != nullptr) {
    offer.notes = *notes->as_string();
  }
  return std::optional<Offer>(std::move(offer));
}

FeedUpdater::FeedUpdater(net::Client client, FeedOptions options)
    : client_(std::move(client)), options_(std::move(options)) {}

asio::awaitable<std::expected<std::optional<Offer>, std::string>> FeedUpdater::check() {
  net::ClientRequest request;
  request.url = options_.manifest_url;
  request.headers.add("accept", "application/json");
  // One deadline is set for the request, and MANIFEST_CAP bounds how much of the body is taken
  // into memory.
  request.deadline = client_.clock()->now() + options_.manifest_limit;
  auto answer = co_await client_.fetch(std::move(request), MANIFEST_CAP);
  if (!answer) co_return std::unexpected("the update manifest could not be fetched: " + answer.error().describe());
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(fmt::format("the update manifest answered HTTP {}", answer->status));
  }
  co_return read_manifest(answer->body, options_);
}

// The offer is held by reference across every suspension, so the caller must keep it alive until
// the coroutine ends.
asio::awaitable<std::expected<Downloaded, std::string>> FeedUpdater::download(const Offer& offer, Progress progress) {
  // Everything the signature must say is read before a byte is fetched.
  auto key = read_configured_key(options_.public_key);
  if (!key) co_return std::unexpected(key.error());
  auto signature_text = decode_base64(offer.signature);
  if (!signature_text) co_return std::unexpected("the manifest's signature: " + signature_text.error());
  auto signature = read_signature(*signature_text);
  if (!signature) co_return std::unexpected(signature.error());
  // Comparing key ids only gives an early, clear message. The signature itself is checked after
  // the last byte, and so is the trusted comment that the next two comparisons read.
  if (signature->key_id != key->key_id) {
    co_return std::unexpected(fmt::format("the signature was made with key {}, not with the configured key {}",
                                          key_id_text(signature->key_id),
                                          key_id_text(key->key_id)));
  }
  auto address = web_text::web_url::parse(offer.url);
  if (!address || address->scheme != "https") {
    co_return std::unexpected(std::string("the download's address is not an https address"));
  }
  const std::string file_name = file_name_of(*address);
  if (trusted_entry(signature->trusted_comment, "file") != file_name) {
    co_return std::unexpected(fmt::format("the signature's trusted comment does not name the file {}", file_name));
  }
  // The texts are compared, not the parsed versions: an offer of "v1.2.0" needs "v1.2.0" in the
  // comment, and "1.2.0" would not match.
  if (options_.require_signed_version && trusted_entry(signature->trusted_comment, "version") != offer.version) {
    co_return std::unexpected(
        fmt::format("the signature's trusted comment does not name the version {}", offer.version));
  }

  // The file goes beside the program, so that the install is one rename.
  const auto folder = options_.installed.parent_path();
  std::string pattern = (folder / ".tessaline-update-XXXXXX").string();
  // mkostemp writes the chosen name into pattern, so the TemporaryFile below receives the real
  // path. Another folder might lie on another file system, where the rename in install would fail.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) co_return std::unexpected(system_error("the download has no place beside the program"));
  TemporaryFile file(pattern, fd);

  net::ClientRequest request;
  request.url = offer.url;
  request.max_piece = DOWNLOAD_PIECE;
  const auto& clock = client_.clock();
  request.deadline = clock->now() + options_.idle_limit;
  auto answer = co_await client_.send(std::move(request));
  if (!answer) co_return std::unexpected("the download failed: " + answer.error().describe());
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(fmt::format("the download answered HTTP {}", answer->status));
  }
  // Without an announced length, total is empty and only the running count below enforces the cap.
  const auto total = answer->body.announced_length();
  if (total && *total > options_.cap) {
    co_return std::unexpected(fmt::format("the download is larger than {} bytes", options_.cap));
  }
  Prehash hash;
  std::uint64_t received = 0;
  for (;;) {
    // The deadline is renewed for each piece, so a long download may far exceed idle_limit in
    // total as long as no single wait does.
    auto piece = co_await answer->body.next_piece(clock->now() + options_.idle_limit);
    if (!piece) co_return std::unexpected("the download failed: " + piece.error().describe());
    if (!*piece) break;
    const std::string& bytes = **piece;
    received += bytes.size();
    // Counted before hashing and writing, so the file never grows past the cap; a download of
    // exactly cap bytes is accepted.
    if (received > options_.cap) {
      co_return std::unexpected(fmt::format("the download is larger than {} bytes", options_.cap));
    }
    hash.update(bytes.data(), bytes.size());
    if (!write_all(file.fd(), bytes)) co_return std::unexpected(system_error("the download could not be written"));
    // Progress receives the size of this piece, not the sum so far.
    if (progress) progress(bytes.size(), total);
  }
  if (total && received != *total) {
    co_return std::unexpected(fmt::format("the download ended after {} of {} bytes", received, *total));
  }
  const auto digest = hash.finish();
  if (!hash.ok()) co_return std::unexpected(std::string("the BLAKE2b-512 hash is not available"));
  // The update:: qualifier is needed, since a plain check here would find the member function of
  // that name. The digest covers the same bytes that were written, so the file is not read again.
  if (auto checked = update::check(*key, *signature, digest); !checked) {
    co_return std::unexpected("the download's signature does not check: " + checked.error());
  }
  // The data is flushed before the file can be renamed over the program, or a power loss could
  // leave the new name on incomplete contents. If fsync fails, close is skipped and the destructor
  // does it.
  if (::fsync(file.fd()) != 0 || !file.close()) {
    co_return std::unexpected(system_error("the download could not be kept"));
  }
  co_return Downloaded{.file = file.keep(), .version = offer.version};
}

asio::awaitable<std::expected<void, std::string>> FeedUpdater::install(const Downloaded& downloaded) {
  // mkostemp creates the file readable and writable by its owner alone, so it needs execute
  // permission before it takes the program's place.
  if (::chmod(downloaded.file.c_str(), 0755) != 0) {
    // The message is built before the removal, which could overwrite errno.
    std::string failure = system_error("the new version could not be made runnable");
    std::error_code ignored;
    std::filesystem::remove(downloaded.file, ignored);
    co_return std::unexpected(failure);
  }
  // The rename swaps the name in one step, so the path holds either the old program or the new
  // one. A running process keeps using the old file.
  if (::rename(downloaded.file.c_str(), options_.installed.c_str()) != 0) {
    std::string failure = system_error("the new version could not replace the installed one");
    std::error_code ignored;
    std::filesystem::remove(downloaded.file, ignored);
    co_return std::unexpected(failure);
  }
  co_return std::expected<void, std::string>();
}

}  // namespace tessaline_desktop::update
