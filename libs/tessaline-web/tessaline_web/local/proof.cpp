#include "tessaline_web/local/proof.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "json/json.hpp"
#include "tessaline_web/clients/records.hpp"
#include "web_text/hex.hpp"
#include "web_text/random.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::local {

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string os_error(int error) { return std::strerror(error); }

}  // namespace

std::optional<std::string> proof_folder(const std::function<std::optional<std::string>(const char*)>& variable) {
  if (auto dir = variable("TESSALINE_LOCAL_PROOF_DIR"); dir && !dir->empty()) return *dir;
  if (auto home = variable("HOME"); home && !home->empty()) return *home + "/.morvane-agent/local-proof";
  return std::nullopt;
}

std::optional<std::string> proof_folder_from_environment() {
  return proof_folder([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

ProofFileMark proof_file_mark(const std::optional<std::string>& folder, std::uint16_t port) {
  if (!folder) return {};
  const std::string file = *folder + "/" + std::to_string(port);
  struct stat info {};
  if (::fstatat(AT_FDCWD, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return ProofFileMark{true,
                       static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::int64_t>(info.st_size),
                       static_cast<std::int64_t>(info.st_mtim.tv_sec),
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                       static_cast<std::int64_t>(info.st_ctim.tv_sec),
                       static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = web_text::hex_value(text[i]);
    const int low = web_text::hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

std::variant<Secret, NoProofFile, std::string> read_secret(const std::string& folder, std::uint16_t port) {
  const std::string file = folder + "/" + std::to_string(port);

  // The folder itself, not what a link there points at: O_PATH opens a
  // link as a link, whose type then fails the folder check.
  const Descriptor dir(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    if (errno == ENOENT) return NoProofFile{};
    return "the proof folder " + folder + " could not be read: " + os_error(errno);
  }
  struct stat folder_info {};
  if (::fstat(dir.fd, &folder_info) != 0) {
    return "the proof folder " + folder + " could not be read: " + os_error(errno);
  }
  if (!S_ISDIR(folder_info.st_mode) || (folder_info.st_mode & 077) != 0) {
    return "the proof folder " + folder + " is not a folder only its owner can enter (mode 0700)";
  }

  // The file, opened through the folder just judged, never through a link;
  // O_NONBLOCK keeps a FIFO from holding the open.
  const std::string name = std::to_string(port);
  const Descriptor fd(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT) return NoProofFile{};
    if (errno == ELOOP) return "the proof file " + file + " is not a plain file only its owner can read (mode 0600)";
    return "the proof file " + file + " could not be read: " + os_error(errno);
  }
  struct stat file_info {};
  if (::fstat(fd.fd, &file_info) != 0) return "the proof file " + file + " could not be read: " + os_error(errno);
  if (!S_ISREG(file_info.st_mode) || (file_info.st_mode & 077) != 0) {
    return "the proof file " + file + " is not a plain file only its owner can read (mode 0600)";
  }
  const uid_t me = ::getuid();
  if (folder_info.st_uid != me || file_info.st_uid != me) {
    return "the proof file " + file + " or its folder belongs to another account";
  }
  if (file_info.st_size > static_cast<off_t>(PROOF_FILE_LIMIT)) {
    return "the proof file " + file + " is " + std::to_string(file_info.st_size) +
           " bytes; one holds 64 hex characters";
  }

  // Read at most one byte past the limit: a file that grew after the check
  // is refused like a large one.
  std::string text;
  char buffer[PROOF_FILE_LIMIT + 1];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer - text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "the proof file " + file + " could not be read: " + os_error(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > PROOF_FILE_LIMIT) {
      return "the proof file " + file + " is " + std::to_string(text.size()) + " bytes; one holds 64 hex characters";
    }
  }
  const auto bytes = unhex(web_text::trim_ascii_space(text));
  Secret secret{};
  if (!bytes || bytes->size() != secret.size()) {
    return "the proof file " + file + " does not hold 64 hex characters";
  }
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  return secret;
}

std::array<std::uint8_t, 32> proof_value(const Secret& secret, std::string_view machine, std::uint16_t port,
                                         std::string_view nonce) {
  std::string message(LOCAL_PROOF_LABEL);
  message += machine;
  message += '\n';
  message += std::to_string(port);
  message += '\n';
  message += nonce;
  std::array<std::uint8_t, 32> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(),
       secret.data(),
       static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()),
       message.size(),
       mac.data(),
       &length);
  OPENSSL_cleanse(message.data(), message.size());
  return mac;
}

bool verify(const Secret& secret, std::string_view machine, std::uint16_t port, std::string_view nonce,
            const std::vector<std::uint8_t>& proof) {
  const auto expected = proof_value(secret, machine, port, nonce);
  if (proof.size() != expected.size()) return false;
  return CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

std::optional<std::string> draw_nonce() {
  const auto id = web_text::random_uuid();
  if (!id) return std::nullopt;
  return web_text::lower_hex(id->data(), id->size());
}

std::optional<std::string> judge_answer(std::string_view body, const Secret& secret, const Uuid& machine,
                                        std::uint16_t port, std::string_view nonce) {
  const auto value = json::from_text<json::Value>(body);
  if (!value) return "the proof answer is not JSON";

  const json::Value* machine_member = value->find("machine");
  const std::string* machine_text = machine_member != nullptr ? machine_member->as_string() : nullptr;
  const auto named = machine_text != nullptr ? clients::parse_any_uuid(*machine_text) : std::nullopt;
  if (!named || *named != machine) {
    const std::string got = named ? boost::uuids::to_string(*named) : std::string("no readable machine id");
    return "the answer names machine " + got + ", not " + boost::uuids::to_string(machine);
  }

  const json::Value* port_member = value->find("port");
  const auto port_number = port_member != nullptr ? port_member->as_u64() : std::nullopt;
  if (!port_number || *port_number != port) {
    const std::string got = port_member != nullptr ? json::to_text(*port_member) : std::string("(no port member)");
    return "the answer names port " + got + ", not " + std::to_string(port) + " (a daemon on another port answered)";
  }

  const json::Value* proof_member = value->find("proof");
  const std::string* proof_text = proof_member != nullptr ? proof_member->as_string() : nullptr;
  const auto proof = proof_text != nullptr ? unhex(*proof_text) : std::nullopt;
  if (!proof) return "the answer carries no proof";

  if (!verify(secret, *machine_text, port, nonce, *proof)) return "the proof does not match this port's proof file";
  return std::nullopt;
}

}  // namespace tessaline_web::local
