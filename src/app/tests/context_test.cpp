/*
 * Checks the values built into the application context, the shell pages packed in it and the
 * thread it is built on. The `AppContext` tests mostly read one context through `context()` and
 * compare it with literal values, the embedded files or the icon files in the source tree, so a
 * change to one of these has to be made on both sides. Small helpers decode base64, read a PNG's
 * header and load files. The last test calls `build_on_startup_thread` itself to check its stack
 * and its failure status.
 */
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <stdexcept>

#include <gtest/gtest.h>

#include "app_context_support.hpp"
#include <openssl/evp.h>

#include "tessaline_desktop/app_context.hpp"
#include "platform_words/words.hpp"
#include "source_tree/source_tree.hpp"

#include <fmt/format.h>

namespace {

using namespace tessaline_desktop;
using tessaline_desktop::platform::command_allowed;
using tessaline_desktop::platform::CommandCall;

// `EVP_DecodeBlock` writes 3 bytes for each 4 characters and counts padding as zero bytes, so the
// padding is taken off afterwards: "QQ==" decodes to 3 bytes, of which 2 are dropped, leaving "A".
// The buffer is sized with 3 bytes to spare. Text that does not decode gives an empty string,
// which the size checks of the callers then catch.
std::string decode64(std::string_view text) {
  std::string out(3 * text.size() / 4 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "";
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

using app_tests::context;

TEST(AppContext, Identity) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Tessaline");
  EXPECT_EQ(c.version, (Version{1, 0, 1}));
  EXPECT_EQ(c.app_id.size(), 20u);
  EXPECT_EQ(c.package_name, "tessaline-desktop");
  // The words come from macros and are joined with the text around them during compilation, so
  // each macro has to expand to a string literal.
  EXPECT_EQ(c.description,
            TESSALINE_WORD_PRODUCT_HERE ": the Tessaline pages drawn on the " TESSALINE_WORD_COMPUTER
                                        ", signed in as the person");
  EXPECT_EQ(c.authors, "");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.file_access);
  EXPECT_TRUE(c.file_access_paths.empty());
}

TEST(AppContext, VersionsReadAsThreeNumbers) {
  EXPECT_EQ(parse_version("1.0.1").value(), (Version{1, 0, 1}));
  // Leading `v` characters are skipped, even two of them.
  EXPECT_EQ(parse_version("vv2.10.0").value(), (Version{2, 10, 0}));
  // Exactly three plain numbers are accepted. Suffixes such as -beta and +build are refused
  // although semantic versioning allows them, and so is a leading zero, as in 01.0.1.
  for (const char* bad : {"1.0", "1.0.1.2", "1.0.1-beta", "1.0.1+build", "01.0.1", "1..1", "", "a.b.c"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(AppContext, PolicyAndUpdaterSettings) {
  const auto& c = context();
  // Compared as one complete text, so any change to the policy has to be repeated here. Everything
  // starts from 'none', and each later directive opens one kind of source.
  EXPECT_EQ(c.content_security_policy,
            "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
            "connect-src tessaline-shell: http://tessaline-shell.localhost; base-uri 'none'; form-action 'none'; "
            "frame-src 'none'; object-src 'none'");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/downloads/tessaline-desktop-latest.json"));
  EXPECT_TRUE(c.updater.require_signed_version);

  // The key: 152 base64 characters of two 56-character lines, the second
  // decoding to the Ed25519 tag, an 8-byte key id and a 32-byte key.
  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  std::string file = decode64(c.updater.pubkey);
  ASSERT_EQ(file.size(), 114u);
  // The decoded file is 56 characters, a newline, 56 characters and a newline, 114 bytes in all.
  // The newlines are therefore at 56 and 113, and the second line starts at 57. Its 56 characters
  // decode to 42 bytes, which is 2 + 8 + 32.
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  std::string key = decode64(std::string_view(file).substr(57, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppContext, CommandsAndTheirSixPermissions) {
  const auto& c = context();
  EXPECT_EQ(c.commands, (std::vector<std::string>{"title_bar", "settings", "pane"}));
  std::vector<std::string> names;
  for (const auto& p : c.permissions) names.push_back(p.identifier);
  // Each command gives an allow and a deny permission, in the order of the commands, with the
  // underscore of `title_bar` turned into a hyphen.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "allow-title-bar", "deny-title-bar", "allow-settings", "deny-settings", "allow-pane", "deny-pane"}));
}

TEST(AppContext, EachViewMayCallOnlyItsGrantedCommandsFromShellPages) {
  const auto& grants = context().grants;
  const std::string own = "tessaline-shell://app/title-bar.html";
  // Each view is tried with all six commands, so a grant too many fails as well as one missing.
  // The close command is granted to no view and must be refused throughout.
  const std::vector<std::string> commands = {"title_bar",
                                             "settings",
                                             "pane",
                                             "plugin:window|start_dragging",
                                             "plugin:window|internal_toggle_maximize",
                                             "plugin:window|close"};
  struct Case {
    std::string view;
    std::vector<std::string> allowed;
  };
  const std::vector<Case> cases = {
      {"title-bar", {"title_bar", "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}},
      {"pane-bar", {"pane", "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}},
      {"settings", {"settings"}},
      {"main", {}},
      {"pane", {}},
  };
  for (const auto& [view, allowed] : cases) {
    for (const auto& command : commands) {
      bool expected = std::ranges::find(allowed, command) != allowed.end();
      CommandCall call{.view = view, .page_url = own, .command = command, .payload = "null"};
      EXPECT_EQ(command_allowed(grants, call), expected) << view << " " << command;
      // A page from another origin in the same view gets nothing.
      call.page_url = "http://127.0.0.1:4000/tessalines/";
      EXPECT_FALSE(command_allowed(grants, call)) << view << " " << command;
    }
  }
}

TEST(AppContext, ShellPagesRoundTripWithTheirScriptDigests) {
  const auto& c = context();
  auto pages = shell_pages_of(c).value();
  auto files = embedded_shell_files();
  // Equal counts together with each embedded path being found mean that both tables hold the same
  // paths, with none left over on either side.
  ASSERT_EQ(pages.pages.size(), files.size());
  for (const auto& [path, bytes] : files) {
    ASSERT_TRUE(pages.pages.contains(path)) << path;
    EXPECT_EQ(pages.pages.at(path).bytes, bytes);
    // Compression may make a very small file larger, so up to 7 bytes of growth are allowed.
    EXPECT_LT(c.shell_files.at(path).compressed.size(), bytes.size() + 8);
  }
  EXPECT_EQ(pages.pages.at("/title-bar.html").content_type, "text/html");
  EXPECT_EQ(pages.pages.at("/title-bar.js").content_type, "text/javascript");
  EXPECT_EQ(pages.content_security_policy, c.content_security_policy);
  // One digest for each script file.
  const auto scripts = std::ranges::count_if(files, [](const auto& file) { return file.first.ends_with(".js"); });
  ASSERT_GE(scripts, 2);
  ASSERT_EQ(c.script_hashes.size(), static_cast<std::size_t>(scripts));
  for (const auto& hash : c.script_hashes) {
    EXPECT_TRUE(hash.starts_with("'sha256-"));
    // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters. With the 9 characters of
    // the quotes and prefix, the entry is 53 long.
    EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44);
  }
  // `at` throws for a page without an entry, so the page must be listed even though it has no
  // inline script.
  EXPECT_TRUE(c.inline_script_hashes.at("/title-bar.html").empty());
  EXPECT_TRUE(c.inline_script_hashes.at("/pane-bar.html").empty());
  EXPECT_EQ(pages.pages.at("/pane-bar.js").content_type, "text/javascript");
}

// The shell pages' sheets hide their text until their font has loaded, so
// the font is always in the table, a WOFF2 file served as one.
TEST(AppContext, ShellPagesAlwaysCarryTheirFont) {
  auto pages = shell_pages_of(context()).value();
  ASSERT_TRUE(pages.pages.contains("/inter-subset.woff2"));
  const auto& font = pages.pages.at("/inter-subset.woff2");
  EXPECT_TRUE(font.bytes.starts_with("wOF2"));
  EXPECT_EQ(font.content_type, "font/woff2");
}

// The shell's own pages name the keys of this system's keyboard: the
// Command key on macOS, Control elsewhere, where no page says "Mac" either.
TEST(AppContext, ShellPagesNameThisSystemsKeys) {
  const auto files = embedded_shell_files();
  // A reference into `files`, which is why the table is kept in a local variable for the whole
  // test.
  const std::string& bar = files.at("/pane-bar.html");
#if defined(__APPLE__)
  // The title contains `)"`, which would end a plain raw string early, so the literal uses `x` as
  // its delimiter.
  EXPECT_NE(bar.find(R"x(title="New tab (⌘T)")x"), std::string::npos);
#else
  EXPECT_NE(bar.find(R"x(title="New tab (Ctrl+T)")x"), std::string::npos);
  for (const auto& [path, bytes] : files) {
    if (!path.ends_with(".html")) continue;
    EXPECT_EQ(bytes.find("⌘"), std::string::npos) << path;
    EXPECT_EQ(bytes.find("Mac"), std::string::npos) << path;
  }
#endif
}

// A PNG's width and height from its header, or 0 by 0 when the bytes are
// not an RGBA PNG of 8 bits a channel.
std::pair<std::uint32_t, std::uint32_t> png_rgba_size(std::string_view png) {
  // The first 16 bytes of a PNG: its 8-byte signature, the header chunk's length of 13 and the
  // name IHDR. The length is passed explicitly because the text contains zero bytes, where it
  // would otherwise end.
  constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // The 26 bytes reach just past the last field read: width at 16, height at 20, bit depth at 24
  // and colour type at 25, where 6 means RGBA.
  if (png.size() < 26 || !png.starts_with(SIGNATURE) || png[24] != 8 || png[25] != 6) return {0, 0};
  // Reads four bytes with the highest first, so 00 00 01 00 gives 256. The cast to `unsigned char`
  // keeps a byte of 0x80 or more from turning negative and spoiling the higher bits.
  auto number = [&](std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(png[at + i]);
    return n;
  };
  return {number(16), number(20)};
}

// A file that cannot be opened gives an empty string instead of an error. The checks that use it
// then fail by themselves, for instance with a size of 0 by 0.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The icon the windows and the About window show is built in; the launcher
// entry a desktop lists names the same icon, which the tree ships at each
// size of the icon theme (and drawn, for any other size).
TEST(AppContext, CarriesTheIconThatTheLauncherEntryNames) {
  EXPECT_EQ(png_rgba_size(context().icon_png), (std::pair<std::uint32_t, std::uint32_t>{256, 256}));
  EXPECT_EQ(shell_pages_of(context()).value().pages.at(std::string(APP_ICON)).content_type, "image/png");

  const auto app = test_support::in_source_tree("src/app");
  const std::string entry = file_text(app / (std::string(APP_ID) + ".desktop"));
  // The newline on both sides makes each text match a complete line, so a longer name beginning
  // with the same words would not pass. The heading has none in front, as it may open the file.
  for (const std::string& line : std::vector<std::string>{"[Desktop Entry]\n",
                                                          "\nType=Application\n",
                                                          "\nName=Tessaline\n",
                                                          "\nExec=tessaline_desktop\n",
                                                          "\nIcon=" + std::string(APP_ID) + "\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line << " in\n" << entry;
  }
  const auto icons = app / "icons/hicolor";
  for (const std::uint32_t size : {32u, 48u, 128u, 256u}) {
    const auto name = fmt::format("{0}x{0}/apps/{1}.png", size, APP_ID);
    EXPECT_EQ(png_rgba_size(file_text(icons / name)), (std::pair{size, size})) << name;
  }
  // Byte for byte the same picture as the built-in one, so replacing the icon means changing both.
  EXPECT_EQ(file_text(icons / "256x256/apps" / (std::string(APP_ID) + ".png")), context().icon_png);
  EXPECT_TRUE(file_text(icons / "scalable/apps" / (std::string(APP_ID) + ".svg")).starts_with("<svg "));
}

TEST(StartupThread, BuildsOnAnEightMebibyteStackAndFailsWith101) {
  // Filled in on the startup thread, because the stack size can only be asked of the thread that
  // is running the build. It is read after the call has returned its result.
  std::size_t stack = 0;
  auto built = build_on_startup_thread([&]() -> std::expected<AppContext, std::string> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return build_app_context({});
  });
  ASSERT_TRUE(built.has_value());
  // At least the requested size, since the system may give a thread more than was asked for.
  EXPECT_GE(stack, STARTUP_STACK);

  // An exception must not leave the thread, where it would end the whole program. It comes back as
  // an error with status 101.
  auto thrown = build_on_startup_thread(
      []() -> std::expected<AppContext, std::string> { throw std::runtime_error("broken table"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().status, 101);
  EXPECT_NE(thrown.error().message.find("panicked during creation"), std::string::npos);

  // The path lacks its leading slash, so the build returns an error without throwing. That route
  // has to end in the same status as an exception.
  auto refused = build_on_startup_thread([] { return build_app_context({{"no-slash.html", "x"}}); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 101);
}

}  // namespace
