/*
 * Turns the shell's page files and the build settings into an AppContext, and turns that context
 * back into pages that can be served. build_app_context compresses each file and records its type,
 * script hashes, permissions and grants beside it; shell_pages_of later reads the stored files and
 * decompresses them. Errors travel as text in std::expected, and the first one ends the work with
 * no partial result. build_on_startup_thread runs a given builder on a thread with its own stack
 * size and turns error texts and exceptions alike into a StartFailure with status 101.
 */
#include "tessaline_desktop/app_context.hpp"
#include "build_stamp/build_stamp.hpp"
#include "web_text/base64.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace tessaline_desktop {

namespace {

// The update host and the release key are build settings.
#ifndef TESSALINE_UPDATE_HOST
#define TESSALINE_UPDATE_HOST "updates.tessaline.io"
#endif
#ifndef TESSALINE_UPDATE_PUBKEY
#define TESSALINE_UPDATE_PUBKEY                                                                  \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEY4QjVENjVCMDgzQTRFMEEKUldRS1Rqb0lXOWEx" \
  "K01Pb01tRlRBUnE2ZFZLQ2JxU0luSGd0NHBlNldCM2ZxdEhKT0U5OGdMOFAK"
#endif

// Accepts plain decimal digits without a leading zero, so "0" and "10" pass while "" and "01" are
// refused. A sign is refused too, and a number beyond 64 bits comes back from from_chars as an
// error instead of wrapping.
std::expected<std::uint64_t, std::string> version_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) {
    return std::unexpected(fmt::format("\"{}\" is not a version number", part));
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops quietly at the first character that is not a digit: "1-beta" yields 1 with
  // `end` at the "-". Comparing `end` with the end of the part is what refuses such a tail.
  if (error != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected(fmt::format("\"{}\" is not a version number", part));
  }
  return value;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  return web_text::base64_encoded(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Gives the quoted form a content security policy expects for a hash source. The digest covers the
// exact bytes passed in, so callers must hash the file as the web view will receive it, not its
// compressed form.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, length) + "'";
}

// The context is built at every start, before the window: the quality
// is one of brotli's fast ones. Over the shell's 163 KB the highest (11)
// took 150-290 ms of the start on one core, 5 takes 3 ms for 1.3 % more
// bytes (the font and the icon, two thirds of the input, are compressed
// already).
constexpr int SHELL_FILE_QUALITY = 5;

std::expected<std::string, std::string> compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // `size` goes in as the room in `out` and comes back as the bytes written, hence the resize
  // after the call.
  std::size_t size = out.size();
  if (BrotliEncoderCompress(SHELL_FILE_QUALITY,
                            BROTLI_DEFAULT_WINDOW,
                            BROTLI_MODE_GENERIC,
                            bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
    return std::unexpected(std::string("brotli refused a shell page"));
  }
  out.resize(size);
  return out;
}

// Relies on `file.size` being the length before compression. Data that unpacks to more does not
// fit the buffer and fails the call; data that unpacks to less succeeds there and is caught by the
// size comparison.
std::expected<std::string, std::string> decompress(const ShellFile& file) {
  std::string out(file.size, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(file.compressed.size(),
                              reinterpret_cast<const std::uint8_t*>(file.compressed.data()),
                              &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.size) {
    return std::unexpected(std::string("a shell page does not decompress"));
  }
  return out;
}

std::string content_security_policy() {
  // 'self' is the shell's own page origin; connect-src allows only the
  // command channel (the shell's scheme and the http origin it serves it under).
  return fmt::format(
      "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
      "connect-src {}: http://{}.localhost; "
      "base-uri 'none'; form-action 'none'; frame-src 'none'; object-src 'none'",
      platform::SHELL_SCHEME,
      platform::SHELL_SCHEME);
}

}  // namespace

// Strips every leading "v", then cuts one number off the front per round. "v1.0.1" leaves "1.0.1",
// then "0.1", then "1", and gives {1, 0, 1}.
std::expected<Version, std::string> parse_version(std::string_view text) {
  while (text.starts_with('v')) {
    text.remove_prefix(1);
  }
  std::uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) {
      return std::unexpected(fmt::format("\"{}\" is not a version of three numbers", text));
    }
    auto part = version_part(text.substr(0, dot));
    if (!part) {
      return std::unexpected(part.error());
    }
    parts[i] = *part;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

// The match is on the ending and is case-sensitive, so "/a.JS" gets the fallback type.
// build_app_context compares the result to decide which files get a script hash, so the JavaScript
// and HTML strings here must stay equal to the ones tested there.
std::string_view content_type_of(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type types[] = {{".html", "text/html"},
                                   {".css", "text/css"},
                                   {".js", "text/javascript"},
                                   {".woff2", "font/woff2"},
                                   {".svg", "image/svg+xml"},
                                   {".png", "image/png"}};
  for (const auto& type : types) {
    if (path.ends_with(type.extension)) {
      return type.content_type;
    }
  }
  return "application/octet-stream";
}

std::expected<AppContext, std::string> build_app_context(const ShellFileSources& files) {
  AppContext context;
  context.product_name = std::string(PRODUCT_NAME);
  // The project's version, stamped at build time (1.0.1).
  auto version = parse_version(build_stamp::version());
  if (!version) {
    return std::unexpected(version.error());
  }
  context.version = *version;
  context.app_id = std::string(APP_ID);
  context.package_name = std::string(PACKAGE_NAME);
  context.description = std::string(DESCRIPTION);
  context.content_security_policy = content_security_policy();

  context.updater.endpoints = {
      fmt::format("https://{}/downloads/tessaline-desktop-latest.json", TESSALINE_UPDATE_HOST)};
  context.updater.pubkey = TESSALINE_UPDATE_PUBKEY;
  context.updater.require_signed_version = true;

  context.commands = {"title_bar", "settings", "pane"};
  // Each command gets an allow and a deny permission. The command keeps its underscore while the
  // permission name takes a hyphen: "title_bar" gives "allow-title-bar" and "deny-title-bar".
  for (const auto& [command, name] : std::initializer_list<std::pair<const char*, const char*>>{
           {"title_bar", "title-bar"}, {"settings", "settings"}, {"pane", "pane"}}) {
    context.permissions.push_back(Permission{fmt::format("allow-{}", name), command, true});
    context.permissions.push_back(Permission{fmt::format("deny-{}", name), command, false});
  }
  // Pairs a command with the labels it is granted to. "title-bar" must stay the same text as
  // TITLE_BAR_VIEW. Dragging and maximizing are granted to both bars, but not to "settings".
  context.grants = {
      {"title_bar", {"title-bar"}},
      {"settings", {"settings"}},
      {"pane", {"pane-bar"}},
      {"plugin:window|start_dragging", {"pane-bar", "title-bar"}},
      {"plugin:window|internal_toggle_maximize", {"pane-bar", "title-bar"}},
  };

  for (const auto& [path, bytes] : files) {
    if (!path.starts_with('/')) {
      return std::unexpected(fmt::format("shell page path \"{}\" does not begin with /", path));
    }
    auto compressed = compress(bytes);
    if (!compressed) {
      return std::unexpected(compressed.error());
    }
    // The icon is kept here uncompressed as well as among the shell files, so it can be used
    // without a decompression.
    if (path == APP_ICON) {
      context.icon_png = bytes;
    }
    std::string_view type = content_type_of(path);
    context.shell_files.emplace(
        path, ShellFile{.content_type = std::string(type), .compressed = std::move(*compressed), .size = bytes.size()});
    // Hashes the original `bytes`, which are also what shell_pages_of restores, so the hash
    // matches the script as served.
    if (type == "text/javascript") {
      context.script_hashes.push_back(sha256_source(bytes));
    } else if (type == "text/html") {
      // The pages hold no inline script.
      context.inline_script_hashes.emplace(path, std::vector<std::string>{});
    }
  }
  return context;
}

// The reverse of the compression in build_app_context. The pages own their decompressed bytes and
// the context is left unchanged; one file that fails to unpack fails the whole set.
std::expected<platform::ShellPages, std::string> shell_pages_of(const AppContext& context) {
  platform::ShellPages pages;
  pages.content_security_policy = context.content_security_policy;
  for (const auto& [path, file] : context.shell_files) {
    auto bytes = decompress(file);
    if (!bytes) {
      return std::unexpected(bytes.error());
    }
    pages.pages.emplace(path, platform::ShellPage{.content_type = file.content_type, .bytes = std::move(*bytes)});
  }
  return pages;
}

namespace {

// Shared between the starting thread and the startup thread. `build` is borrowed, and `result`
// begins as an empty failure only because it needs some value until run_startup_work replaces it.
struct StartupWork {
  const std::function<std::expected<AppContext, std::string>()>* build;
  std::expected<AppContext, StartFailure> result = std::unexpected(StartFailure{});
};

// Catches everything, because an exception leaving a thread's start function would end the process
// before the failure could be reported. Each path through it sets `result`.
void* run_startup_work(void* data) {
  auto* work = static_cast<StartupWork*>(data);
  try {
    auto built = (*work->build)();
    if (built) {
      work->result = std::move(*built);
    } else {
      work->result = std::unexpected(StartFailure{
          fmt::format("the generated application context failed during creation: {}", built.error()), 101});
    }
  } catch (const std::exception& failure) {
    work->result = std::unexpected(StartFailure{
        fmt::format("the generated application context panicked during creation: {}", failure.what()), 101});
  } catch (...) {
    work->result = std::unexpected(StartFailure{"the generated application context panicked during creation", 101});
  }
  return nullptr;
}

}  // namespace

// Blocks the caller until the builder has finished, so it gains stack room, not parallel work.
std::expected<AppContext, StartFailure> build_on_startup_thread(
    const std::function<std::expected<AppContext, std::string>()>& build) {
  StartupWork work{&build};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, STARTUP_STACK);
  pthread_t thread{};
  // The pthread calls return their error code instead of setting errno, so one variable carries
  // the first failure. If the stack size is refused, no thread is created and nothing may be
  // joined.
  if (error == 0) {
    error = pthread_create(&thread, &attributes, run_startup_work, &work);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(
        StartFailure{fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)), 101});
  }
  // The join must come before `result` is read and before this function returns: the thread writes
  // into `work`, which lives on this stack.
  pthread_join(thread, nullptr);
  return std::move(work.result);
}

}  // namespace tessaline_desktop
