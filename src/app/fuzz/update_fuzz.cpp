// Fuzz target: a hostile update feed through the manifest reader, the
// minisign signature and public key readers and the trusted comment's
// entries. The first byte picks what the rest is: a manifest (whose offer's
// signature is then read and checked as a download's would be), a signature
// file, or a public key in its text or configured (Base64) form. A manifest
// may offer only a newer version at an https address; nothing may check
// against a key it was not made with. A violation aborts with the input.
//
// Built with g++ under the address and undefined-behaviour sanitizers and
// libFuzzer by scripts/fuzz-parsers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tessaline_desktop/feed_updater.hpp"
#include "tessaline_desktop/minisign.hpp"
#include "web_text/web_url.hpp"

namespace {

namespace update = tessaline_desktop::update;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// A key whose secret half nobody has: no signature may check against it.
const update::PublicKey& key() {
  static const update::PublicKey made = [] {
    update::PublicKey k;
    for (std::size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    k.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    return k;
  }();
  return made;
}

void check_signature(std::string_view input, std::string_view text) {
  auto signature = update::read_signature(text);
  if (!signature) return;
  (void)update::trusted_entry(signature->trusted_comment, "file");
  (void)update::trusted_entry(signature->trusted_comment, "version");
  update::PublicKey other = key();
  other.key_id = signature->key_id;
  if (update::check(other, *signature, update::Digest{})) fail("a signature checked against a foreign key", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view text = input.substr(1);
  switch (data[0] % 4) {
    case 0: {
      update::FeedOptions options;
      options.running_version = "1.0.1";
      options.platform = "linux-x86_64";
      auto offer = update::read_manifest(text, options);
      if (!offer || !*offer) return 0;
      auto url = web_text::web_url::parse((*offer)->url);
      if (!url || url->scheme != "https") fail("a manifest offered a download that is not https", input);
      if ((*offer)->version == options.running_version) fail("a manifest offered the running version", input);
      auto signature = update::decode_base64((*offer)->signature);
      if (signature) check_signature(input, *signature);
      return 0;
    }
    case 1: check_signature(input, text); return 0;
    case 2: (void)update::read_public_key(text); return 0;
    default: (void)update::read_configured_key(text); return 0;
  }
}
