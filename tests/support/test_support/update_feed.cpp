#include "test_support/update_feed.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "json/writer.hpp"
#include "test_pki/test_pki.hpp"

namespace test_support {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view MANIFEST_PATH = "/downloads/tessaline-desktop-latest.json";
// The most release bytes read and written at once, so a large file on disk is never held in memory
// whole.
constexpr std::size_t PIECE = 256 * 1024;

std::string blake2b(std::string_view bytes) {
  std::array<unsigned char, 64> out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), 64);
}

std::string blake2b_file(const std::filesystem::path& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  // The last read comes up short and ends the loop, so `gcount` and not the buffer size says how
  // much to hash. A file that fills its last piece exactly gets one more read of 0 bytes, which
  // adds nothing to the digest.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    EVP_DigestUpdate(ctx, piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, 64> out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(out.data()), 64);
}

// --- A test-only authority and a certificate for 127.0.0.1 ---

struct Pki {
  std::string ca;
  std::string cert;
  std::string key;
};

// The authority lives only for this call: its PEM is kept for clients to trust, and nothing more
// can be issued from it afterwards. The leaf names the IP addresses themselves, since clients
// connect by address and not by host name.
Pki make_pki() {
  const test_pki::Authority ca("Tessaline update feed test-only CA", 1);
  auto leaf = ca.issue("update feed on 127.0.0.1", "IP:127.0.0.1,IP:::1", 2);
  return Pki{ca.pem(), std::move(leaf.cert_pem), std::move(leaf.key_pem)};
}

}  // namespace

// --- minisign ---

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes
  // after them. For 5 bytes: 4 * (7 / 3) + 1 = 9 allocated, 8 returned, and the resize drops the
  // NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct MinisignKey::State {
  EVP_PKEY* key = nullptr;
  std::array<unsigned char, 8> id{};
  ~State() { EVP_PKEY_free(key); }

  // A plain Ed25519 signature over `message` as given; the prehashing is done by the callers,
  // which pass in a digest.
  std::string signature(std::string_view message) const {
    std::array<unsigned char, 64> sig{};
    std::size_t length = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest type stays null because Ed25519 hashes internally and OpenSSL accepts no separate
    // digest for it. For the same reason the message goes through the one-shot EVP_DigestSign and
    // not through updates.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig.data(), &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  }
};

MinisignKey::MinisignKey() : state_(std::make_unique<State>()) {
  state_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  RAND_bytes(state_->id.data(), static_cast<int>(state_->id.size()));
}

MinisignKey::~MinisignKey() = default;

std::string MinisignKey::public_key_text() const {
  std::array<unsigned char, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(state_->key, raw.data(), &length);
  std::string id_text;
  // The id is printed from its last byte to its first, as minisign shows it as a little-endian
  // number: stored bytes 01 02 03 04 05 06 07 08 read "0807060504030201". The encoded line below
  // keeps the stored order.
  for (auto it = state_->id.rbegin(); it != state_->id.rend(); ++it) id_text += fmt::format("{:02X}", *it);
  // The key line is 2 + 8 + 32 = 42 bytes before encoding: algorithm, key id, raw public key. The
  // algorithm is "Ed" for a key even when its signatures are prehashed and marked "ED".
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(state_->id.data()), state_->id.size());
  bytes.append(reinterpret_cast<const char*>(raw.data()), raw.size());
  return "untrusted comment: minisign public key " + id_text + "\n" + base64(bytes) + "\n";
}

// Encodes the whole two-line text, comment included, so the key line inside it ends up in Base64
// twice.
std::string MinisignKey::configured_key() const { return base64(public_key_text()); }

std::string MinisignKey::sign_digest(const std::string& digest, std::string_view trusted_comment) const {
  const std::string sig = state_->signature(digest);
  // "ED" tells a verifier that the signature covers the file's BLAKE2b-512 digest and not the file
  // itself. The id must be the public key's, since a verifier matches the two before checking.
  std::string line = "ED";
  line.append(reinterpret_cast<const char*>(state_->id.data()), state_->id.size());
  line += sig;
  // The second signature covers the first one's 64 raw bytes followed by the trusted comment,
  // without its "trusted comment: " label. Changing the comment's text, or moving it to another
  // signature, breaks this check.
  const std::string global = state_->signature(sig + std::string(trusted_comment));
  return "untrusted comment: signature from the stand-in world's release key\n" + base64(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

std::string MinisignKey::sign(std::string_view bytes, std::string_view trusted_comment) const {
  return sign_digest(blake2b(bytes), trusted_comment);
}

std::string MinisignKey::sign_file(const std::filesystem::path& file, std::string_view trusted_comment) const {
  return sign_digest(blake2b_file(file), trusted_comment);
}

// --- The feed ---

FeedOffer feed_offer_named(std::string_view name, bool* known) {
  static const std::array<std::pair<std::string_view, FeedOffer>, 8> NAMES = {
      {{"newer", FeedOffer::newer},
       {"equal", FeedOffer::equal},
       {"older", FeedOffer::older},
       {"missing", FeedOffer::missing},
       {"bad_json", FeedOffer::bad_json},
       {"no_length", FeedOffer::no_length},
       {"cut_body", FeedOffer::cut_body},
       {"bad_signature", FeedOffer::bad_signature}}};
  for (const auto& [word, offer] : NAMES) {
    if (word == name) {
      if (known != nullptr) *known = true;
      return offer;
    }
  }
  // An unknown word still returns `newer`, so a caller that must tell it from a real "newer" has
  // to pass `known`. Matching is exact, case included.
  if (known != nullptr) *known = false;
  return FeedOffer::newer;
}

// Has to be owned by a shared_ptr, since `accept_loop` calls shared_from_this for each connection.
// A connection under way thereby keeps the TLS context, key and release alive after the UpdateFeed
// is gone.
struct UpdateFeed::State : std::enable_shared_from_this<UpdateFeed::State> {
  State(asio::any_io_executor executor) : acceptor(executor), tls(asio::ssl::context::tls_server) {}

  tcp::acceptor acceptor;
  asio::ssl::context tls;
  Pki pki;
  MinisignKey key;
  std::string running;
  std::atomic<std::size_t> downloads{0};

  // Guards `offer`, `release` and `manifest`, which change while requests are served. `downloads`
  // is atomic instead and is read without it.
  mutable std::mutex mutex;
  FeedOffer offer = FeedOffer::equal;
  FeedRelease release;
  std::string manifest;
  std::string version;

  std::string root() const { return fmt::format("https://127.0.0.1:{}", acceptor.local_endpoint().port()); }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor completes the pending accept with an error, which is how the loop
      // ends; any other accept error ends it too.
      if (ec) co_return;
      asio::co_spawn(acceptor.get_executor(), serve(shared_from_this(), std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<State> self, tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), self->tls);
    auto [handshake] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshake) co_return;
    asio::streambuf head;
    auto [read, n] = co_await asio::async_read_until(stream, head, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (read) co_return;
    std::string text(asio::buffers_begin(head.data()),
                     asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(n));
    std::string path;
    // For "GET /a HTTP/1.1" the next space is at 6, so 6 - 4 = 2 characters give "/a". Any other
    // method leaves the path empty, which matches nothing and is answered with 404.
    if (text.starts_with("GET ")) path = text.substr(4, text.find(' ', 4) - 4);
    co_await self->answer(stream, path);
    auto [shutdown] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    (void)shutdown;
  }

  static std::string head(unsigned status, std::string_view type, std::optional<std::uint64_t> length) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nConnection: close\r\n",
                                  status,
                                  status == 200 ? "OK" : "Not Found",
                                  type);
    // Without a length the body must be sent in chunked framing, so the caller's choice here and
    // its way of writing the body have to agree.
    out += length ? fmt::format("Content-Length: {}\r\n", *length) : std::string("Transfer-Encoding: chunked\r\n");
    return out + "\r\n";
  }

  asio::awaitable<void> answer(asio::ssl::stream<tcp::socket>& stream, const std::string& path) {
    FeedOffer now;
    FeedRelease release;
    std::string manifest;
    {
      // Copied so that the lock is not held across a co_await, and so that a download under way
      // keeps the release it began with when `offer` is called meanwhile.
      std::lock_guard lock(mutex);
      now = offer;
      release = this->release;
      manifest = this->manifest;
    }
    // Takes the bytes by value so that they live in this coroutine's frame until the write is
    // done. False means the connection failed and the caller should stop.
    auto send = [&stream](std::string bytes) -> asio::awaitable<bool> {
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      (void)n;
      co_return !ec;
    };
    if (path == MANIFEST_PATH && now != FeedOffer::missing) {
      // The bad manifest is an object cut off after its first member. Its Content-Length is right
      // for what is sent, so only the JSON parsing fails and not the transfer.
      const std::string body = now == FeedOffer::bad_json ? std::string("{\"version\": \"1.0.2\",") : manifest;
      std::string answer = head(200, "application/json", body.size()) + body;
      co_await send(std::move(answer));
      co_return;
    }
    // `missing` turns away the release as well as the manifest. The 9 below is the length of "not
    // found" and must change with that text.
    if (path != "/downloads/" + release.file_name || now == FeedOffer::missing) {
      std::string answer = head(404, "text/plain", 9) + "not found";
      co_await send(std::move(answer));
      co_return;
    }
    // Counted before anything is sent, so a cut or abandoned download counts too; manifest
    // requests and 404 answers do not.
    ++downloads;
    const std::uint64_t size = release.file.empty()
                                   ? release.bytes.size()
                                   : static_cast<std::uint64_t>(std::filesystem::file_size(release.file));
    const bool chunked = now == FeedOffer::no_length;
    // Awaited values are named before they are tested (g++ 12).
    std::string start = head(200, "application/octet-stream", chunked ? std::nullopt : std::optional(size));
    const bool started = co_await send(std::move(start));
    if (!started) co_return;
    // A cut body stops at half its announced length.
    const std::uint64_t sent_size = now == FeedOffer::cut_body ? size / 2 : size;
    std::ifstream file;
    if (!release.file.empty()) file.open(release.file, std::ios::binary);
    std::string piece;
    // With 600000 bytes the pieces are 262144, 262144 and 75712. For `cut_body` the header still
    // announces 600000 while the loop stops at 300000. An empty release skips the loop.
    for (std::uint64_t at = 0; at < sent_size;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, sent_size - at));
      if (release.file.empty()) {
        piece.assign(release.bytes, static_cast<std::size_t>(at), take);
      } else {
        piece.resize(take);
        file.read(piece.data(), static_cast<std::streamsize>(take));
      }
      at += take;
      // The hexadecimal size counts the data alone, without the line ends: a full piece starts
      // with "40000". `at` has already moved on by the unframed size, so the framing does not
      // upset the position.
      if (chunked) piece = fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
      const bool sent = co_await send(std::move(piece));
      if (!sent) co_return;
    }
    // The zero-length chunk marks the end of the body; without it the client would take the
    // download for a broken one.
    if (chunked) {
      std::string last = "0\r\n\r\n";
      co_await send(std::move(last));
    }
  }
};

UpdateFeed::UpdateFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}

UpdateFeed::~UpdateFeed() {
  boost::system::error_code ignored;
  // Stops new connections only; those already accepted run on with their own hold on the state.
  // The error_code overload keeps the destructor from throwing.
  state_->acceptor.close(ignored);
}

std::expected<std::unique_ptr<UpdateFeed>, std::string> UpdateFeed::start(asio::any_io_executor executor,
                                                                          std::string running_version,
                                                                          std::uint16_t port) {
  auto state = std::make_shared<State>(executor);
  state->running = std::move(running_version);
  state->pki = make_pki();
  boost::system::error_code ec;
  // From here each step runs only if the one before it succeeded, so `ec` still holds the first
  // failure when it is reported.
  state->tls.use_certificate_chain(asio::buffer(state->pki.cert), ec);
  if (!ec) state->tls.use_private_key(asio::buffer(state->pki.key), asio::ssl::context::pem, ec);
  if (ec) return std::unexpected("the feed's certificate: " + ec.message());
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state->acceptor.open(endpoint.protocol(), ec);
  // Must come before the bind to have an effect; it lets a fixed port be taken again soon after an
  // earlier feed used it.
  if (!ec) state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("the feed cannot listen: " + ec.message());
  // The lambda's captured pointer is what keeps the state alive for the accept loop, which itself
  // uses only `this`.
  asio::co_spawn(
      executor, [state]() { return state->accept_loop(); }, asio::detached);
  std::unique_ptr<UpdateFeed> feed(new UpdateFeed(state));
  feed->offer(FeedOffer::equal);
  return feed;
}

// `equal` and `older` replace the version given in the release, in both the manifest and the
// trusted comment; the file name and bytes stay as passed.
void UpdateFeed::offer(FeedOffer offer, FeedRelease release) {
  std::string version = release.version;
  if (offer == FeedOffer::equal) version = state_->running;
  if (offer == FeedOffer::older) version = "0.9.0";
  const std::string comment = fmt::format("timestamp:1766000000\tfile:{}\tversion:{}", release.file_name, version);
  std::string signature;
  if (offer == FeedOffer::bad_signature) {
    // Signed with the right key and a matching comment, so the signature is well formed and its
    // key id fits: only the check against the downloaded bytes fails.
    signature = state_->key.sign("other bytes than the release", comment);
  } else if (!release.file.empty()) {
    signature = state_->key.sign_file(release.file, comment);
  } else {
    signature = state_->key.sign(release.bytes, comment);
  }
  std::string notes;
  json::append_escaped(notes, release.notes);
  // Both platforms get the same file and signature. The signature text has line breaks and a tab,
  // so it goes in as Base64, which needs no JSON escaping. Version and file name are inserted
  // unescaped, and `notes` has no quotes here, so the escaped text has to bring its own.
  const std::string manifest = fmt::format(
      "{{\"version\":\"{}\",\"notes\":{},\"pub_date\":\"2026-12-17T20:00:00Z\",\"platforms\":{{\"linux-x86_64\":"
      "{{\"url\":\"{}/downloads/{}\",\"signature\":\"{}\"}},\"linux-aarch64\":{{\"url\":\"{}/downloads/{}\","
      "\"signature\":\"{}\"}}}}}}",
      version,
      notes,
      state_->root(),
      release.file_name,
      base64(signature),
      state_->root(),
      release.file_name,
      base64(signature));
  // Taken only now, so that hashing and signing a large file does not hold up requests, which go
  // on getting the previous offer until the swap.
  std::lock_guard lock(state_->mutex);
  state_->offer = offer;
  state_->release = std::move(release);
  state_->manifest = manifest;
}

std::string UpdateFeed::manifest_url() const { return state_->root() + std::string(MANIFEST_PATH); }
std::string UpdateFeed::ca_pem() const { return state_->pki.ca; }
const MinisignKey& UpdateFeed::key() const { return state_->key; }
// Asked of the socket, so it gives the port the system picked when `start` was passed 0.
std::uint16_t UpdateFeed::port() const { return state_->acceptor.local_endpoint().port(); }
std::size_t UpdateFeed::downloads() const { return state_->downloads.load(); }

}  // namespace test_support
