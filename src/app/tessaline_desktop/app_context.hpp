#pragma once

// The application context: everything the application carries built in,
// fixed when the process starts and only read afterwards. There is no
// configuration file and no command-line option.
//
// It holds the product's identity, the windows declared up front (none: the
// windows are made in code), the security policy of the shell's own pages,
// the updater's settings, the application's own commands with their
// permissions, which view may call which command, and the table of the
// shell's own pages (brotli-compressed) with the digests of their scripts.
//
// The context is built on a thread of its own with an 8 MiB stack while the
// main thread waits (`build_on_startup_thread`): a failure there ends the
// process with status 101 before any window opens.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop {

// The identity every part of the application reads.
inline constexpr std::string_view PRODUCT_NAME = "Tessaline";
// The reverse-domain identifier: it names the data and log folders and
// begins the sign-in item's service name.
inline constexpr std::string_view APP_ID = "io.tessaline.desktop";
inline constexpr std::string_view PACKAGE_NAME = "tessaline-desktop";
inline constexpr std::string_view DESCRIPTION = TESSALINE_WORD_PRODUCT_HERE
    ": the Tessaline pages drawn on the " TESSALINE_WORD_COMPUTER ", signed in as the person";

// A semantic version without pre-release or build part.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// "1.0.1" → {1, 0, 1}; leading "v" characters are ignored; anything else
// (a part missing, a leading zero, a pre-release or build part) is refused.
std::expected<Version, std::string> parse_version(std::string_view text);

// The updater's settings: the only plug-in configuration of the context.
struct UpdaterSettings {
  // One address: https on the update host, "/downloads/tessaline-desktop-latest.json".
  std::vector<std::string> endpoints;
  // The minisign public key (152 base64 characters) that checks every download.
  std::string pubkey;
  // The signature's trusted comment must name the offered version in a
  // `version:` entry.
  bool require_signed_version = true;
};

// A permission the application declares for one of its commands.
struct Permission {
  std::string identifier;  // "allow-title-bar", "deny-title-bar", ...
  std::string command;
  bool allows = true;
};

// One file of the shell's own pages as the context keeps it.
struct ShellFile {
  std::string content_type;
  std::string compressed;  // brotli
  std::size_t size = 0;    // decompressed
};

// The files the build embeds, by path: the input of the context.
using ShellFileSources = std::map<std::string, std::string, std::less<>>;

struct AppContext {
  std::string product_name;
  Version version;
  std::string app_id;
  std::string package_name;
  std::string description;
  std::string authors;
  // Windows declared up front: none; every window is made in code.
  std::vector<std::string> windows;

  // One policy for every page of the shell's own.
  std::string content_security_policy;
  // The shell's file-access protocol: off, no paths.
  bool file_access = false;
  std::vector<std::string> file_access_paths;

  UpdaterSettings updater;

  // The application's own commands and their six permissions.
  std::vector<std::string> commands;
  std::vector<Permission> permissions;
  // command → the labels of the views that may call it (shell pages only).
  platform::CommandGrants grants;

  std::map<std::string, ShellFile, std::less<>> shell_files;
  // The application's icon (`APP_ICON`, a PNG of 256 by 256 pixels): the
  // windows' default icon and the About window's logo. Empty when the build
  // embedded none.
  std::string icon_png;
  // The policy's hash sources: each script's 'sha256-…' digest; each HTML
  // page's inline scripts (none).
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;
};

// The path of the application's icon among the embedded files.
inline constexpr std::string_view APP_ICON = "/app-icon.png";

// The shell's own pages as the build embeds them (`shell-pages/`).
ShellFileSources embedded_shell_files();

// Builds the context from the files; fails on a version that does not read.
std::expected<AppContext, std::string> build_app_context(const ShellFileSources& files);

// The table the window shell serves: each file decompressed, with the policy.
std::expected<platform::ShellPages, std::string> shell_pages_of(const AppContext& context);

// The content type of a shell file by its extension.
std::string_view content_type_of(std::string_view path);

// Why start-up could not go on, and the process's exit status.
struct StartFailure {
  std::string message;
  int status = 101;
};

// Runs `build` on a thread with an 8 MiB stack and waits for it. A thread
// that cannot be started gives "unable to create thread with 8MiB stack"
// and the system's error; a build that throws gives a line saying the
// context failed during creation; both with status 101.
std::expected<AppContext, StartFailure> build_on_startup_thread(
    const std::function<std::expected<AppContext, std::string>()>& build);

inline constexpr std::size_t STARTUP_STACK = 8 * 1024 * 1024;

}  // namespace tessaline_desktop
