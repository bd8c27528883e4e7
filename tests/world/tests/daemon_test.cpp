// A stand-in daemon as the desktop's discovery meets it: the capabilities
// probe refused with the machine's marker, the local proof keyed by the
// port's proof file, /api/info for a pass, and the faults a test can put it
// in, seen through HttpPort.

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "json/json.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "world_support.hpp"
#include "test_support/spawned.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using test_support::DaemonFault;

// Kept whole because the 401 test cuts exactly 36 characters from the error text, the length of
// this id with its four hyphens, and compares them with it.
const std::string STUDIO_ID = "3f2a9c1e-6b7d-4e8f-a1b2-c3d4e5f60718";
// 32 lowercase hex digits, the shape the daemon accepts. The malformed nonces in the proof test
// are variations on this value.
const std::string NONCE = "00112233445566778899aabbccddeeff";

// Reads in binary mode so the byte count is exact, which the 65-byte check on the proof file
// relies on. A file that can't be opened yields an empty string, not an error.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives a top-level member as text, so strings and unsigned numbers can both be compared with
// plain strings: a port sent as the number 8080 comes back as "8080". Text that doesn't parse, a
// missing key and a value of another type all come back empty.
std::string member(const std::string& body, std::string_view key) {
  auto value = json::value_of_text(body);
  if (!value) return {};
  const json::Value* m = value->find(key);
  if (m == nullptr) return {};
  if (const std::string* s = m->as_string()) return *s;
  if (auto n = m->as_u64()) return std::to_string(*n);
  return {};
}

// The proof as the desktop computes it: HMAC-SHA256 over the label, the
// machine text, the port and the nonce, keyed by the file's 32 bytes.
std::string expected_proof(const std::string& secret_hex, const std::string& machine, std::uint16_t port,
                           const std::string& nonce) {
  std::string key;
  // Turns two hex digits into one byte, so "0f" becomes 15 and 64 digits become a 32-byte key. The
  // bound i + 1 < size leaves out an odd last digit. std::stoi throws if a pair doesn't start with
  // a hex digit.
  for (std::size_t i = 0; i + 1 < secret_hex.size(); i += 2) {
    key.push_back(static_cast<char>(std::stoi(secret_hex.substr(i, 2), nullptr, 16)));
  }
  // The port goes in as decimal text, so 8080 adds four characters, not two bytes. The label,
  // machine and port each end in a newline and the nonce doesn't; one byte of difference changes
  // the whole proof.
  const std::string message =
      std::string("tessaline local daemon proof v1:\n") + machine + "\n" + std::to_string(port) + "\n" + nonce;
  // Sized for the largest digest OpenSSL offers; HMAC writes the real size to length, 32 for
  // SHA-256, so the loop below yields 64 hex digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(),
       key.data(),
       static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()),
       message.size(),
       mac.data(),
       &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[mac[i] >> 4]);
    out.push_back(HEX[mac[i] & 0xf]);
  }
  return out;
}

class DaemonTest : public WorldTest {
 protected:
  net::ClientHeaders bearer(std::string_view pass) {
    net::ClientHeaders h;
    h.add("authorization", "Bearer " + std::string(pass), true);
    return h;
  }
};

TEST_F(DaemonTest, ACredentialItDoesNotTakeIsRefusedWithTheMachinesMarker) {
  auto daemon = serve(machine(STUDIO));
  const std::string url = daemon->root() + "/ui-data/v1/capabilities";

  net::ClientHeaders probe;
  probe.add("x-tessaline-token", "eyJhbGciOiJub25lIn0.e30.AA", true);
  struct Case {
    std::string what;
    net::ClientHeaders headers;
  };
  net::ClientHeaders twice = bearer(PASS);
  // The same valid pass a second time: each header alone would be accepted, so this case shows
  // that the repetition itself is refused.
  twice.add("authorization", "Bearer " + std::string(PASS), true);
  const std::vector<Case> refused = {
      {"the probe credential", probe},
      {"no credential", {}},
      {"another pass", bearer("not-the-pass")},
      {"the pass twice", twice},
  };
  for (const Case& c : refused) {
    auto [status, body] = fetch("GET", url, c.headers);
    EXPECT_EQ(status, 401u) << c.what;
    const std::string error = member(body, "error");
    const auto marker = error.find("for tessaline:");
    // Must stop the test here: with npos the sum marker + 14 below would wrap round to 13 and
    // substr would read an unrelated part of the text.
    ASSERT_NE(marker, std::string::npos) << c.what << ": " << body;
    // 14 is the length of "for tessaline:", so the 36 characters taken start right after the
    // colon.
    EXPECT_EQ(error.substr(marker + 14, 36), STUDIO_ID) << c.what;
  }
  auto [status, body] = fetch("GET", url, bearer(PASS));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(member(body, "daemon_version"), "1.0.1");
}

TEST_F(DaemonTest, TheLocalProofIsAnHmacKeyedByThePortsOwnProofFile) {
  auto studio = serve(machine(STUDIO));
  auto laptop = serve(machine(LAPTOP));

  struct stat folder_info {};
  // lstat doesn't follow links, so a symbolic link to a suitable folder would fail the S_ISDIR
  // check below.
  ASSERT_EQ(::lstat((folder.path() + "/local-proof").c_str(), &folder_info), 0);
  EXPECT_TRUE(S_ISDIR(folder_info.st_mode));
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);

  for (const auto* daemon : {studio.get(), laptop.get()}) {
    EXPECT_EQ(daemon->proof_file(), folder.path() + "/local-proof/" + std::to_string(daemon->port()));
    struct stat info {};
    ASSERT_EQ(::lstat(daemon->proof_file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());
    const std::string text = file_text(daemon->proof_file());
    // 64 hex digits and a newline. It is an ASSERT because back() and the substr below need the
    // text to be there.
    ASSERT_EQ(text.size(), 65u);
    EXPECT_EQ(text.back(), '\n');
    const std::string secret = text.substr(0, 64);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

    // No credential is sent for the proof.
    auto [status, body] = fetch("GET", daemon->root() + "/api/local-proof?nonce=" + NONCE);
    ASSERT_EQ(status, 200u) << body;
    EXPECT_EQ(member(body, "machine"), daemon->machine_id());
    EXPECT_EQ(member(body, "port"), std::to_string(daemon->port()));
    EXPECT_EQ(member(body, "proof"), expected_proof(secret, daemon->machine_id(), daemon->port(), NONCE));
  }
  // Each port has a secret of its own.
  EXPECT_NE(file_text(studio->proof_file()), file_text(laptop->proof_file()));

  // In turn: no query, an empty nonce, uppercase digits, 31 digits instead of 32, and a query
  // without a nonce.
  for (const std::string bad : {"",
                                "?nonce=",
                                "?nonce=00112233445566778899AABBCCDDEEFF",
                                "?nonce=00112233445566778899aabbccddeef",
                                "?other=1"}) {
    auto [status, body] = fetch("GET", studio->root() + "/api/local-proof" + bad);
    EXPECT_EQ(status, 400u) << bad;
  }

  // Copied first, since the daemon can't be asked for its path once reset() has let go of it.
  const std::string path = studio->proof_file();
  studio.reset();
  struct stat gone {};
  EXPECT_NE(::lstat(path.c_str(), &gone), 0) << "the proof file outlived its daemon";
}

TEST_F(DaemonTest, AProofFolderOthersCanEnterIsRefusedAtStart) {
  const std::string open_folder = folder.path() + "/open";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  // mkdir's mode is cut down by the process umask: under 077 the folder would come out as 0700 and
  // the refusal wouldn't be tested. chmod sets 0755 regardless.
  ASSERT_EQ(::chmod(open_folder.c_str(), 0755), 0);
  test_support::DaemonOptions options;
  options.proof_folder = open_folder;
  options.clock = clock;
  auto started = test_support::StandInDaemon::start(rt.executor(), machine(STUDIO), options);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("mode 0700"), std::string::npos) << started.error();
  // The refusal must come before any proof file is written.
  EXPECT_TRUE(std::filesystem::is_empty(open_folder));
}

TEST_F(DaemonTest, ApiInfoNamesTheVersionToAPassOnly) {
  auto daemon = serve(machine(LAPTOP));
  auto [status, body] = fetch("GET", daemon->root() + "/api/info", bearer(PASS));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(member(body, "version"), "1.0.0");
  auto refused = fetch("GET", daemon->root() + "/api/info");
  EXPECT_EQ(refused.first, 401u);
}

TEST_F(DaemonTest, APassCheckReplacesTheGivenPasses) {
  auto daemon = serve(machine(STUDIO));
  daemon->set_pass_check([](std::string_view pass) { return pass == "minted-by-the-platform"; });
  // The default pass worked until the check was set; now the check alone decides, so it is
  // refused.
  auto old = run(port_to(*daemon).capabilities(slice::Read{}));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().code, ErrorCode::refused);
  EXPECT_TRUE(run(port_to(*daemon, "minted-by-the-platform").capabilities(slice::Read{})));
}

// The world's pass check asks the platform, whose answers read the daemon's
// fault: a check that reads it itself shows the check runs without the
// daemon's lock held (with it held, the request never got its answer).
TEST_F(DaemonTest, APassCheckMayAskTheDaemonItGuards) {
  auto daemon = serve(machine(STUDIO));
  // A plain pointer, because the daemon holds the check and the test keeps ownership of the
  // daemon.
  const test_support::StandInDaemon* guarded = daemon.get();
  daemon->set_pass_check(
      [guarded](std::string_view pass) { return guarded->fault() == DaemonFault::none && pass == "minted"; });
  EXPECT_TRUE(run(port_to(*daemon, "minted").capabilities(slice::Read{})));
  auto refused = run(port_to(*daemon).capabilities(slice::Read{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::refused);
}

TEST_F(DaemonTest, FaultsAreSeenThroughTheMachineClient) {
  auto daemon = serve(machine(STUDIO));
  const auto port = port_to(*daemon);
  // Starts the call without waiting for it, so the test is free to move the clock while the call
  // is pending. run() would wait here for an answer that needs that movement.
  auto call = [&] { return test_support::spawn_future(rt.executor(), port.capabilities(slice::Read{})); };

  // Refusing: the contract's refusal.
  ASSERT_TRUE(run(daemon->set_fault(DaemonFault::refusing)));
  auto refused = run(port.capabilities(slice::Read{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::refused);

  // Slow: the answer comes once the daemon's wait is over, within the
  // client's limit of 15 seconds.
  ASSERT_TRUE(run(daemon->set_fault(DaemonFault::slow)));
  daemon->set_slow_delay(5s);
  auto slow = call();
  // Advance only once the daemon is asleep. If the clock moved first, the daemon would set its
  // wake time 5 seconds after the new time and the call would stay pending.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 5s));
  clock->advance(5s);
  EXPECT_TRUE(take(slow));

  // Silent: nothing comes, and the client's own limit ends the call.
  ASSERT_TRUE(run(daemon->set_fault(DaemonFault::silent)));
  auto silent = call();
  // The sleeper with no end is the daemon holding the request, so the silence tested is that of a
  // daemon that was reached. The next wait is for the client's own limit.
  ASSERT_TRUE(clock->wait_for_sleeper_at(runtime::Clock::Instant::max()));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 15s));
  clock->advance(15s);
  auto timed_out = take(silent);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, ErrorCode::slow);

  // Gone: the port is closed; back, it answers on the same port.
  const std::uint16_t before = daemon->port();
  ASSERT_TRUE(run(daemon->set_fault(DaemonFault::gone)));
  auto gone = run(port.capabilities(slice::Read{}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::offline);
  ASSERT_TRUE(run(daemon->set_fault(DaemonFault::none)));
  EXPECT_EQ(daemon->port(), before);
  EXPECT_TRUE(run(port.capabilities(slice::Read{})));
  run(daemon->stop());
}

}  // namespace
