#pragma once

// The stand-in world's update feed: an https server on 127.0.0.1 with a
// certificate from a test-only authority made at start, serving the update
// manifest at "/downloads/tessaline-desktop-latest.json" and the release it
// names, signed in minisign's prehashed form with a key made at start.
//
// What it offers is one of the `FeedOffer` cases, changeable while it runs:
// a newer, equal or older version; a 404; a manifest that is not JSON; a
// download without a length, one cut short, or one whose signature does
// not match it. A release is either bytes given in memory or a file on
// disk streamed in pieces (the benchmark's large file).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace test_support {

namespace asio = boost::asio;

// An Ed25519 key in minisign's formats.
class MinisignKey {
 public:
  MinisignKey();
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // The two-line public key text, and its Base64 (the configuration's form).
  std::string public_key_text() const;
  std::string configured_key() const;
  // A prehashed signature file for a file with this BLAKE2b-512 digest.
  std::string sign_digest(const std::string& digest, std::string_view trusted_comment) const;
  std::string sign(std::string_view bytes, std::string_view trusted_comment) const;
  std::string sign_file(const std::filesystem::path& file, std::string_view trusted_comment) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string base64(std::string_view bytes);

enum class FeedOffer : std::uint8_t {
  newer,          // a newer version, signed right
  equal,          // the running version
  older,          // an older one
  missing,        // the manifest answers 404
  bad_json,       // the manifest is not JSON
  no_length,      // a newer version sent without Content-Length (chunked)
  cut_body,       // a newer version whose body ends early
  bad_signature,  // a newer version signed over other bytes
};

struct FeedRelease {
  std::string version = "1.0.2";
  std::string file_name = "tessaline-desktop-1.0.2-linux-x86_64";
  std::string notes;
  // The release: `bytes`, or the file at `file` when set.
  std::string bytes;
  std::filesystem::path file;
};

class UpdateFeed {
 public:
  // Listens on 127.0.0.1 (port 0: the system picks).
  static std::expected<std::unique_ptr<UpdateFeed>, std::string> start(asio::any_io_executor executor,
                                                                       std::string running_version,
                                                                       std::uint16_t port = 0);
  ~UpdateFeed();

  // What it offers now; the release is signed once here.
  void offer(FeedOffer offer, FeedRelease release = {});

  std::string manifest_url() const;
  std::string ca_pem() const;
  const MinisignKey& key() const;
  std::uint16_t port() const;
  // Requests answered so far, by path.
  std::size_t downloads() const;

  struct State;

 private:
  explicit UpdateFeed(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

FeedOffer feed_offer_named(std::string_view name, bool* known);

}  // namespace test_support
