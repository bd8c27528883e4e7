// The local proof: hex, the proof folder's name, the proof file's checks
// on real files with real modes, judging answers, and proofs against
// stand-in daemons (right, and each kind of wrong answer) with the marks a
// failure leaves.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "local_fixture.hpp"
#include "tessaline_web/local/proof.hpp"

namespace local_fixture {
namespace {
using namespace std::chrono_literals;

constexpr const char* HEX64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* NONCE = "0123456789abcdef0123456789abcdef";

local::Secret secret_of(std::string_view hex) {
  local::Secret s{};
  const auto bytes = local::unhex(hex);
  std::copy(bytes->begin(), bytes->end(), s.begin());
  return s;
}

void write_file(const std::string& path, std::string_view text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

TEST(LocalProofLabel, IsTheStandInDaemonsByteForByte) {
  EXPECT_EQ(local::LOCAL_PROOF_LABEL, test_support::LOCAL_PROOF_LABEL);
  // And the proof value the same as the daemon computes.
  const auto secret = secret_of(HEX64);
  const std::string raw(reinterpret_cast<const char*>(secret.data()), secret.size());
  const auto mine = local::proof_value(secret, MACHINE_M, 3116, NONCE);
  EXPECT_TRUE(local::verify(
      secret, MACHINE_M, 3116, NONCE, *local::unhex(test_support::local_proof(raw, MACHINE_M, 3116, NONCE))));
  EXPECT_EQ(std::vector<std::uint8_t>(mine.begin(), mine.end()),
            *local::unhex(test_support::local_proof(raw, MACHINE_M, 3116, NONCE)));
}

TEST(LocalProofHex, ReadsEvenDigitsOfEitherCase) {
  EXPECT_EQ(local::unhex(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(local::unhex("00fFa9"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa9}));
  for (const char* bad : {"0", "abc", "0g", " 00", "00 ", "+1"}) EXPECT_EQ(local::unhex(bad), std::nullopt) << bad;
}

TEST(LocalProofFolder, ComesFromTheVariableThenHome) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    Vars vars;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {{{"TESSALINE_LOCAL_PROOF_DIR", "/p"}, {"HOME", "/home/m"}}, "/p"},
      {{{"TESSALINE_LOCAL_PROOF_DIR", ""}, {"HOME", "/home/m"}}, "/home/m/.morvane-agent/local-proof"},
      {{{"HOME", "/home/m"}}, "/home/m/.morvane-agent/local-proof"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto folder = local::proof_folder([&](const char* name) -> std::optional<std::string> {
      if (auto it = c.vars.find(name); it != c.vars.end()) return it->second;
      return std::nullopt;
    });
    EXPECT_EQ(folder, c.folder);
  }
}

class ProofFileTest : public ::testing::Test {
 protected:
  ProofFileTest() { ::mkdir(dir.c_str(), 0700); }

  // The reason, "secret", or "no file".
  std::string outcome() const {
    const auto read = local::read_secret(dir, 3116);
    if (std::holds_alternative<local::Secret>(read)) return "secret";
    if (std::holds_alternative<local::NoProofFile>(read)) return "no file";
    return std::get<std::string>(read);
  }

  TempFolder temp;
  const std::string dir = temp.path() + "/proofs";
  const std::string file = dir + "/3116";
};

TEST_F(ProofFileTest, HoldsSixtyFourHexDigitsBetweenWhiteSpace) {
  const std::string not64 = "the proof file " + file + " does not hold 64 hex characters";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(HEX64) + "\n", "secret"},
      {"  \t" + std::string(HEX64) + "\r\n\n", "secret"},
      {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", "secret"},
      {std::string(HEX64).substr(1), not64},
      {std::string(HEX64) + "0", not64},
      {std::string(HEX64).substr(2) + "zz", not64},
      {std::string(HEX64).substr(0, 32) + " " + std::string(HEX64).substr(32), not64},
      {"", not64},
      {std::string(300, '0'), "the proof file " + file + " is 300 bytes; one holds 64 hex characters"},
  };
  for (const auto& [text, expected] : cases) {
    write_file(file, text, 0600);
    EXPECT_EQ(outcome(), expected) << text;
  }
  write_file(file, std::string(HEX64) + "\n", 0600);
  EXPECT_EQ(std::get<local::Secret>(local::read_secret(dir, 3116)), secret_of(HEX64));
  write_file(file, "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", 0400);
  EXPECT_EQ(std::get<local::Secret>(local::read_secret(dir, 3116)), secret_of(HEX64));
}

TEST_F(ProofFileTest, TheFolderAndFileMustBeThisAccountsAndClosedToOthers) {
  const std::string folder_reason = "the proof folder " + dir + " is not a folder only its owner can enter (mode 0700)";
  const std::string file_reason = "the proof file " + file + " is not a plain file only its owner can read (mode 0600)";
  write_file(file, HEX64, 0600);

  struct Case {
    mode_t folder;
    mode_t file;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{0700, 0600, "secret"},
                                         {0500, 0400, "secret"},
                                         {0750, 0600, folder_reason},
                                         {0701, 0600, folder_reason},
                                         {0700, 0640, file_reason},
                                         {0700, 0604, file_reason}}) {
    ::chmod(dir.c_str(), c.folder);
    ::chmod(file.c_str(), c.file);
    EXPECT_EQ(outcome(), c.expected) << std::oct << c.folder << " " << c.file;
  }
  ::chmod(dir.c_str(), 0700);
  ::chmod(file.c_str(), 0600);

  // A link in place of the file, even to a good one.
  const std::string elsewhere = temp.path() + "/elsewhere";
  write_file(elsewhere, HEX64, 0600);
  ::unlink(file.c_str());
  ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
  EXPECT_EQ(outcome(), file_reason);
  ::unlink(file.c_str());

  // A FIFO in place of the file is refused without blocking.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(outcome(), file_reason);
  ::unlink(file.c_str());

  EXPECT_EQ(outcome(), "no file");

  // A link in place of the folder, to a good folder.
  const std::string real = temp.path() + "/real";
  ::mkdir(real.c_str(), 0700);
  write_file(real + "/3116", HEX64, 0600);
  ::rmdir(dir.c_str());
  ASSERT_EQ(::symlink(real.c_str(), dir.c_str()), 0);
  EXPECT_EQ(outcome(), folder_reason);
  ::unlink(dir.c_str());
  EXPECT_EQ(outcome(), "no file");  // no folder at all
}

TEST_F(ProofFileTest, AFileOfAnotherAccountIsRefusedWhateverItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  write_file(file, HEX64, 0600);
  ASSERT_EQ(::chown(file.c_str(), ::getuid() + 4242, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(outcome(), "the proof file " + file + " or its folder belongs to another account");
  ASSERT_EQ(::chown(file.c_str(), ::getuid(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(dir.c_str(), ::getuid() + 4242, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(outcome(), "the proof file " + file + " or its folder belongs to another account");
}

TEST(LocalProofAnswer, IsJudgedOverTheMachineTextAsGiven) {
  const auto secret = secret_of(HEX64);
  const std::string raw(reinterpret_cast<const char*>(secret.data()), secret.size());
  const std::string lower = MACHINE_M;
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto proof_over = [&](const std::string& machine) { return test_support::local_proof(raw, machine, 3116, NONCE); };
  auto body = [](const std::string& machine, const std::string& port, const std::string& proof) {
    return R"({"machine":")" + machine + R"(","port":)" + port + R"(,"proof":")" + proof + R"("})";
  };
  const std::string machine_reason = "the answer names machine ";
  const std::string mismatch = "the proof does not match this port's proof file";
  const std::string no_proof = "the answer carries no proof";
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {body(lower, "3116", proof_over(lower)), std::nullopt},
      {body(upper, "3116", proof_over(upper)), std::nullopt},
      {body("{" + upper + "}", "3116", proof_over("{" + upper + "}")), std::nullopt},
      {body(upper, "3116", proof_over(lower)), mismatch},
      {body(lower, "3116", proof_over(lower).substr(2)), mismatch},
      {body(lower, "3116", proof_over(lower).substr(1)), no_proof},
      {body(lower, "3116", "zz"), no_proof},
      {R"({"machine":")" + lower + R"(","port":3116,"proof":7})", no_proof},
      {body(lower, R"("3116")", proof_over(lower)),
       R"(the answer names port "3116", not 3116 (a daemon on another port answered))"},
      {body(lower, "3116.5", proof_over(lower)),
       "the answer names port 3116.5, not 3116 (a daemon on another port answered)"},
      {body(lower, "3117", proof_over(lower)),
       "the answer names port 3117, not 3116 (a daemon on another port answered)"},
      {R"({"machine":")" + lower + R"("})",
       "the answer names port (no port member), not 3116 (a daemon on another port answered)"},
      {body(MACHINE_N, "3116", proof_over(MACHINE_N)), machine_reason + MACHINE_N + ", not " + MACHINE_M},
      {R"({"port":3116})", machine_reason + "no readable machine id, not " + MACHINE_M},
      {R"({"machine":"not an id","port":3116})", machine_reason + "no readable machine id, not " + MACHINE_M},
      {"[1,2]", machine_reason + "no readable machine id, not " + MACHINE_M},
      {"{\"machine\":", "the proof answer is not JSON"},
      {"", "the proof answer is not JSON"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local::judge_answer(c.body, secret, local_id(MACHINE_M), 3116, NONCE), c.reason) << c.body;
  }
}

TEST(LocalProofNonce, IsAFreshVersionFourUuidInLowerHex) {
  const auto a = local::draw_nonce();
  const auto b = local::draw_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*a)[12], '4');
  EXPECT_NE(std::string("89ab").find((*a)[16]), std::string::npos);
}

// The warning of a failed proof, if one was logged for the port.
std::optional<std::string> proof_warning(const test_support::LogCapture& logs, Port port) {
  for (const std::string& line : logs.lines_of("tessaline_web::local")) {
    if (line.find("did not prove it is this machine's Tessaline daemon") != std::string::npos &&
        line.find("port=" + std::to_string(port)) != std::string::npos) {
      return line;
    }
  }
  return std::nullopt;
}

TEST_F(LocalTest, ADaemonThatReadsItsProofFileProvesItself) {
  auto& m = daemon(MACHINE_M);
  EXPECT_TRUE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), m.port())));
  m.set_proof_answer(test_support::ProofAnswer::upper_machine);
  EXPECT_TRUE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), m.port())));
  EXPECT_FALSE(local_daemons->refused().get(key_for(MACHINE_M), now()));
  EXPECT_TRUE(logs.lines_of("tessaline_web::local").empty());
}

TEST_F(LocalTest, EveryWrongProofAnswerRefusesThePortForSixtySeconds) {
  using test_support::ProofAnswer;
  struct Case {
    ProofAnswer answer;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {ProofAnswer::wrong_machine,
       "cause: the answer names machine 00000000-0000-4000-8000-00000000dead, not " + std::string(MACHINE_M)},
      {ProofAnswer::port_as_string, "(a daemon on another port answered)"},
      {ProofAnswer::odd_hex, "cause: the answer carries no proof; fix:"},
      {ProofAnswer::oversized, "cause: the proof request answered HTTP 200 ("},
  };
  for (const Case& c : cases) {
    auto& d = daemon(MACHINE_M);
    d.set_proof_answer(c.answer);
    local_daemons->found().insert(key_for(MACHINE_M), d.port(), now() + 60s);
    local_daemons->answered().insert(key_for(MACHINE_M), d.port(), now() + 2s);

    EXPECT_FALSE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), d.port())));
    EXPECT_FALSE(local_daemons->found().get(key_for(MACHINE_M), now()));
    EXPECT_FALSE(local_daemons->answered().get(key_for(MACHINE_M), now()));
    EXPECT_EQ(local_daemons->refused().get(key_for(MACHINE_M), now()), d.port());
    const auto warning = proof_warning(logs, d.port());
    ASSERT_TRUE(warning) << static_cast<int>(c.answer);
    EXPECT_NE(warning->find(c.reason), std::string::npos) << *warning;
    EXPECT_NE(warning->find("the program on this port did not prove it is this machine's Tessaline daemon, so it "
                            "gets no pass and the machine is reached through Morvane; cause: "),
              std::string::npos);
    EXPECT_NE(warning->find("; fix: if this is the machine's own daemon, restart it as this macOS user so it writes a "
                            "new proof file; otherwise stop the program that holds the port"),
              std::string::npos);
    EXPECT_NE(warning->find("machine=" + std::string(MACHINE_M)), std::string::npos);
  }
  // The oversized answer's length is told exactly.
  const auto big = proof_warning(logs, daemons_list.back()->port());
  const auto at = big->find("answered HTTP 200 (");
  ASSERT_NE(at, std::string::npos) << *big;
  const std::size_t told = std::stoul(big->substr(at + 19));
  EXPECT_GT(told, local::PROOF_ANSWER_LIMIT);
  EXPECT_LT(told, 5000u);

  // The refusal lasts 60 s, and a look meanwhile passes the port over.
  const Port last = daemons_list.back()->port();
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {last}, local_id(MACHINE_M))), std::nullopt);
  clock->advance(60s);
  EXPECT_FALSE(local_daemons->refused().get(key_for(MACHINE_M), now()));
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {last}, local_id(MACHINE_M))), last);
}

// A refused port is passed over by looks only while its proof file stands
// as it did when the proof failed: a daemon that listens before it writes
// its file, or one that started again with a new file, is asked again at
// once, and must still prove itself.
TEST_F(LocalTest, ARefusedPortIsPassedOverOnlyWhileItsProofFileStandsAsItWas) {
  struct Case {
    std::string name;
    bool hide_file = false;                                               // the proof fails for a missing file
    test_support::ProofAnswer answer = test_support::ProofAnswer::right;  // else for this answer
    bool file_back = false;                                               // the hidden file is written
    bool file_touched = false;                                            // the file is written anew
    bool found_after = false;
  };
  const std::vector<Case> cases = {
      {.name = "missing, then written", .hide_file = true, .file_back = true, .found_after = true},
      {.name = "missing, still missing", .hide_file = true},
      {.name = "a wrong answer, the file as it was", .answer = test_support::ProofAnswer::wrong_machine},
      {.name = "a wrong answer, then a new file",
       .answer = test_support::ProofAnswer::wrong_machine,
       .file_touched = true,
       .found_after = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& d = daemon(MACHINE_M);
    const std::string hidden = d.proof_file() + ".late";
    if (c.hide_file) {
      ASSERT_EQ(::rename(d.proof_file().c_str(), hidden.c_str()), 0);
    }
    d.set_proof_answer(c.answer);
    EXPECT_FALSE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), d.port())));
    EXPECT_EQ(local_daemons->refused().get(key_for(MACHINE_M), now()), d.port());
    clock->advance(1s);
    if (c.file_back) {
      ASSERT_EQ(::rename(hidden.c_str(), d.proof_file().c_str()), 0);
    }
    if (c.file_touched) {
      const struct timespec other_time[2] = {{0, UTIME_OMIT}, {1, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, d.proof_file().c_str(), other_time, 0), 0);
    }
    const auto found = run(local_daemons->look_with(viewer(), PROBE, {d.port()}, local_id(MACHINE_M)));
    EXPECT_EQ(found.has_value(), c.found_after);
    if (c.found_after && c.answer == test_support::ProofAnswer::right) {
      EXPECT_TRUE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), d.port())));
    }
    daemons_list.clear();
    local_daemons->refused().remove(key_for(MACHINE_M));
  }
}

// A proof tells a daemon that started again since the last proof that held
// (a new proof file, or another port) from the same one proving again.
TEST_F(LocalTest, AProofOverANewProofFileTellsTheDaemonStartedAgain) {
  auto& d = daemon(MACHINE_M);
  const Uuid m = local_id(MACHINE_M);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, d.port())), local::Proof::proved);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, d.port())), local::Proof::proved);
  const struct timespec other_time[2] = {{0, UTIME_OMIT}, {2, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, d.proof_file().c_str(), other_time, 0), 0);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, d.port())), local::Proof::proved_anew);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, d.port())), local::Proof::proved);
  // Another daemon of the machine on another port.
  auto& e = daemon(MACHINE_M);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, e.port())), local::Proof::proved_anew);
  // A failed proof leaves the last proof that held as it was.
  e.set_proof_answer(test_support::ProofAnswer::odd_hex);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, e.port())), local::Proof::failed);
  e.set_proof_answer(test_support::ProofAnswer::right);
  EXPECT_EQ(run(local_daemons->prove_instance(viewer(), m, e.port())), local::Proof::proved);
}

TEST_F(LocalTest, NoProofFileOrNoFolderFailsTheProof) {
  auto& m = daemon(MACHINE_M);
  ASSERT_EQ(::unlink(m.proof_file().c_str()), 0);
  EXPECT_FALSE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), m.port())));
  EXPECT_EQ(local_daemons->refused().get(key_for(MACHINE_M), now()), m.port());
  auto warning = proof_warning(logs, m.port());
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("cause: no proof file exists for port " + std::to_string(m.port())), std::string::npos);

  // Without a folder nothing is asked at all: a port nobody listens on
  // fails for the folder, not for the request.
  make_daemons(std::nullopt);
  const Port closed = closed_port();
  EXPECT_FALSE(run(local_daemons->prove(viewer(), local_id(MACHINE_M), closed)));
  warning = proof_warning(logs, closed);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("cause: no proof folder could be named"), std::string::npos) << *warning;
}

TEST_F(LocalTest, ASilentDaemonFailsTheProofAtThreeSeconds) {
  auto& m = daemon(MACHINE_M);
  ASSERT_TRUE(run(m.set_fault(test_support::DaemonFault::silent)));
  const auto t0 = now();
  auto pending = start(local_daemons->prove(viewer(), local_id(MACHINE_M), m.port()));
  ASSERT_TRUE(clock->wait_for_sleeper_at(runtime::Clock::Instant::max()));  // the request reached the daemon
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 3s));                         // the request's own limit
  clock->advance(2999ms);
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_FALSE(pending.get());
  const auto warning = proof_warning(logs, m.port());
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("cause: the proof request failed: "), std::string::npos) << *warning;
}

}  // namespace
}  // namespace local_fixture
