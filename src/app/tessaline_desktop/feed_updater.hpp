#pragma once

// The updater the application uses: it reads the update manifest over
// https (format: docs/update-manifest.md), offers a version only when it is
// newer than the running one, streams the download to a file beside the
// installed program under a size cap while hashing it, checks both minisign
// signatures and the trusted comment before anything is kept, and installs
// by renaming the checked file over the program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "net/client.hpp"
#include "tessaline_desktop/update.hpp"

namespace tessaline_desktop::update {

// The most a download may hold.
inline constexpr std::uint64_t DOWNLOAD_CAP = 512ull * 1024 * 1024;
// The most the manifest may hold.
inline constexpr std::size_t MANIFEST_CAP = 1024 * 1024;

// This build's entry in the manifest's `platforms`, such as "linux-x86_64".
std::string platform_key();

struct FeedOptions {
  // https address of the manifest.
  std::string manifest_url;
  // The configured public key (the Base64 of its two-line text form).
  std::string public_key;
  // The running version, such as "1.0.1".
  std::string running_version;
  // The installed program the update replaces.
  std::filesystem::path installed;
  std::string platform = platform_key();
  std::uint64_t cap = DOWNLOAD_CAP;
  // The manifest's whole exchange, and the longest wait for a piece of the download.
  std::chrono::seconds manifest_limit{30};
  std::chrono::seconds idle_limit{60};
  // The trusted comment must name the offered version (`version:`).
  bool require_signed_version = true;
};

// Where the feed is and what checks it: the configured manifest address and
// key, unless `TESSALINE_UPDATE_FEED` names an https manifest on this
// computer (127.0.0.1, ::1): the stand-in world's feed. Only with such a
// feed do `TESSALINE_UPDATE_PUBKEY` (a key in the configuration's form)
// and `TESSALINE_UPDATE_CA` (a PEM file of authorities trusted beside the
// system's) apply; otherwise every override is ignored.
struct FeedSource {
  std::string manifest_url;
  std::string public_key;
  std::string ca_file;  // empty: the system's store alone
  bool overridden = false;
};
FeedSource feed_source(const std::string& configured_url, const std::string& configured_key,
                       const std::function<std::string(const char*)>& env);

// An offer read from the manifest's text; nothing when it is not newer.
std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text, const FeedOptions& options);

class FeedUpdater final : public Updater {
 public:
  FeedUpdater(net::Client client, FeedOptions options);

  asio::awaitable<std::expected<std::optional<Offer>, std::string>> check() override;
  asio::awaitable<std::expected<Downloaded, std::string>> download(const Offer& offer, Progress progress) override;
  asio::awaitable<std::expected<void, std::string>> install(const Downloaded& downloaded) override;

 private:
  net::Client client_;
  FeedOptions options_;
};

}  // namespace tessaline_desktop::update
