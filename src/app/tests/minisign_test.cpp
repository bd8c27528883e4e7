// The update signature checks against minisign's own verdicts: a table of
// changes to a signed file or its signature, each judged by the check here
// and (when the `minisign` tool is installed) by `minisign -V -H` on a key
// pair and signature it makes afresh. Without the tool the same table runs
// on a key, file and signatures that minisign made once, kept below.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "tessaline_desktop/minisign.hpp"

namespace {

using namespace tessaline_desktop::update;

// Made by minisign 0.11: `minisign -G -W`, then
// `minisign -S -t "file:f.bin<TAB>version:1.0.2" -m f.bin` (and `-l` for the
// legacy form, another key pair for OTHER_SIG).
constexpr std::string_view FILE_BYTES = "Tessaline update fixture\n";
// Two lines as minisign writes them: a free comment, then the key in Base64. The id at the end of
// the comment is the one KeysAndCommentsRead expects from the parsed key.
constexpr std::string_view PUBLIC_KEY =
    "untrusted comment: minisign public key D99EF752F8305B8F\n"
    "RWSPWzD4Uvee2ftSsHwDy4FGqnLiSFUi80yaKi0uHKyAxcVS5ul7XyFj\n";
// Four lines, counted from 0 in the table below: untrusted comment, file signature, trusted
// comment, and the global signature, which covers the file signature and the trusted comment.
constexpr std::string_view GOOD_SIG =
    "untrusted comment: signature from minisign secret key\n"
    "RUSPWzD4Uvee2XMNvJRMED2UXpejaFGHHFaiI+SvvX4+d4iJkyzGj1V6ckjwyhUaJCMAatRzUXAQUR+MqpvnY6g3WwPRJFBQNww=\n"
    "trusted comment: file:f.bin\tversion:1.0.2\n"
    "0CN9qKUP8mVX5MSAxl+jXhczSg5L21DOeIwVMclx2Pe1ps8ivIEqomlx9y5pzM1+tEqmqo6WyrUGFYGMRpVHBg==\n";
// Made with the same key and comment as GOOD_SIG, so its form is the sole reason to refuse it.
constexpr std::string_view LEGACY_SIG =
    "untrusted comment: signature from minisign secret key\n"
    "RWSPWzD4Uvee2SwHcELMXv+Qsrtq8Z4k+HeZl1y2RLabkoqGmhyPDjpxyFr0OJ+yvoOXP2Hfg66qOAwtP3VK2Bs+rmBg/UAPLAc=\n"
    "trusted comment: file:f.bin\tversion:1.0.2\n"
    "LDJIwfH2Hu4E/NrUKUcuApZiU1ugEzd955Z9/fCkPApmXCrDjiqNq742yBVgFvjHRENLot7YA+5ZFXbVk2CsAQ==\n";
// Correct in itself, but PUBLIC_KEY does not belong to the key that made it.
constexpr std::string_view OTHER_SIG =
    "untrusted comment: signature from minisign secret key\n"
    "RUSCqy4jzO/O3AaLX+A3vL+lMHPnHeWt0PPSkIk+JET/FXzosqviv+DPoF4xyX4N7SN/58mGCvxRxBROrOY9iSwz7j6aPMqvKQg=\n"
    "trusted comment: file:f.bin\tversion:1.0.2\n"
    "7+QFLp1piDz3LeKF4tA2wZNhk8mYFezeLpooYUnR2o7gUH0MiWykUWvoPeG6QZTtAHJsfm1TzvDtbMAX78jzAg==\n";

// One signed release: the file, its signatures and the key that checks them.
struct Signed {
  std::string file;
  std::string public_key;
  std::string sig;
  std::string legacy_sig;
  std::string other_sig;  // the same file signed with another key
};

// Replaces line `n` (from 0) of `text`.
std::string with_line(std::string text, std::size_t n, const std::function<std::string(std::string)>& change) {
  // Splits into lines without their newlines and writes each back with one, so the result always
  // ends in a newline: "a\nb\n" is two lines, not three. Asking for a line that is not there
  // throws from at().
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  lines.at(n) = change(lines.at(n));
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// One change and the verdict it must lead to. The change edits copies of the file and signature in
// place; the release is passed read-only for rows that swap in another of its signatures.
struct Row {
  std::string name;
  std::function<void(std::string& file, std::string& sig, const Signed& release)> change;
  bool passes;
};

// Built once on first use and shared by both tests that walk it. Rows work from the release they
// are given and hold no fixed signature, so they suit the kept release and a freshly signed one
// alike.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"as signed", [](auto&, auto&, auto&) {}, true},
      {"a flipped byte in the file", [](std::string& file, auto&, auto&) { file[3] ^= 0x01; }, false},
      {"one byte more in the file", [](std::string& file, auto&, auto&) { file += "x"; }, false},
      {"edited trusted comment",
       [](auto&, std::string& sig, auto&) {
         // The file signature still matches here; it is the global signature that no longer fits
         // the comment.
         sig = with_line(sig, 2, [](std::string) { return std::string("trusted comment: file:f.bin\tversion:9.9.9"); });
       },
       false},
      {"edited untrusted comment",
       [](auto&, std::string& sig, auto&) {
         // No signature covers this line, so any text may follow its prefix.
         sig = with_line(sig, 0, [](std::string) { return std::string("untrusted comment: anything at all"); });
       },
       true},
      {"a flipped bit in the global signature",
       [](auto&, std::string& sig, auto&) {
         sig = with_line(sig, 3, [](std::string line) {
           // Always a real change: 'A' becomes 'B' and anything else becomes 'A'. Writing 'A'
           // unconditionally would leave a fresh signature untouched whenever it already had one
           // there. The line stays valid Base64, so the refusal has to come from the check and not
           // from decoding.
           line[5] = line[5] == 'A' ? 'B' : 'A';
           return line;
         });
       },
       false},
      {"signed with another key", [](auto&, std::string& sig, const Signed& r) { sig = r.other_sig; }, false},
      {"CRLF line ends",
       [](auto&, std::string& sig, auto&) {
         std::string out;
         for (char c : sig) {
           // Puts a carriage return before each newline, so every line now ends in both and the
           // reader has to drop the extra character.
           if (c == '\n') out += '\r';
           out += c;
         }
         sig = out;
       },
       true},
      {"no final newline", [](auto&, std::string& sig, auto&) { sig.pop_back(); }, true},
      {"broken Base64",
       [](auto&, std::string& sig, auto&) {
         sig = with_line(sig, 1, [](std::string line) {
           // An asterisk is outside the Base64 alphabet, so this row fails in reading, before any
           // hash is made.
           line[10] = '*';
           return line;
         });
       },
       false},
      {"legacy form", [](auto&, std::string& sig, const Signed& r) { sig = r.legacy_sig; }, false},
  };
  return table;
}

// The whole check as one yes or no. A key or signature that cannot be read counts as a refusal,
// the same as one that does not match, because the tool's exit status is likewise used only as
// pass or fail. The signature is checked against the hash of the file, not its bytes.
bool ours(const Signed& release, const std::string& file, const std::string& sig) {
  auto key = read_public_key(release.public_key);
  auto signature = read_signature(sig);
  if (!key || !signature) return false;
  Prehash hash;
  hash.update(file.data(), file.size());
  return check(*key, *signature, hash.finish()).has_value();
}

TEST(Minisign, KeptSignaturesJudgedRowByRow) {
  const Signed kept{std::string(FILE_BYTES),
                    std::string(PUBLIC_KEY),
                    std::string(GOOD_SIG),
                    std::string(LEGACY_SIG),
                    std::string(OTHER_SIG)};
  for (const auto& row : rows()) {
    // Fresh copies for each row, so one row's damage does not reach the next.
    std::string file = kept.file;
    std::string sig = kept.sig;
    row.change(file, sig, kept);
    EXPECT_EQ(ours(kept, file, sig), row.passes) << row.name;
  }
}

TEST(Minisign, KeysAndCommentsRead) {
  auto key = read_public_key(PUBLIC_KEY);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "D99EF752F8305B8F");
  auto sig = read_signature(GOOD_SIG);
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "file:f.bin\tversion:1.0.2");
  EXPECT_EQ(trusted_entry(sig->trusted_comment, "version"), "1.0.2");
  EXPECT_EQ(trusted_entry(sig->trusted_comment, "file"), "f.bin");
  // Entry names are matched whole, so a mere beginning of "version" finds nothing.
  EXPECT_EQ(trusted_entry(sig->trusted_comment, "vers"), std::nullopt);
  // Entries are parted by tabs, and a name ends at its first colon: "file:a:b" is the name file
  // with the value a:b.
  EXPECT_EQ(trusted_entry("timestamp:1\tfile:a:b", "file"), "a:b");
  // The configuration's form: the two-line text, Base64-encoded again (152
  // characters for minisign's own key comment).
  constexpr std::string_view CONFIGURED =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDk5RUY3NTJGODMwNUI4RgpSV1NQV3pENFV2ZWUyZnRTc0h3RHk0R"
      "kdxbkxpU0ZVaTgweWFLaTB1SEt5QXhjVlM1dWw3WHlGago=";
  auto configured = read_configured_key(CONFIGURED);
  ASSERT_TRUE(configured.has_value()) << configured.error();
  // Both forms must lead to the same key, whichever reader was used.
  EXPECT_EQ(configured->key, key->key);
  // The legacy form is refused on reading, with advice for whoever signs, so it never gets as far
  // as a check.
  EXPECT_EQ(read_signature(LEGACY_SIG).error(),
            "the signature is in the legacy form, which signs the whole file: sign the update with the prehashed "
            "form");
}

TEST(Minisign, Base64IsStrict) {
  EXPECT_EQ(decode_base64("TWFu").value(), "Man");
  EXPECT_EQ(decode_base64("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64("TQ==").value(), "M");
  // Covers a length that is not a multiple of four, misplaced or excess padding, a newline, and
  // the URL alphabet's '-'. TR== differs from TQ== only in bits that padding leaves unused: Q is
  // 010000 and R is 010001, and those last four bits must be zero.
  for (const char* bad : {"", "TWF", "TW=u", "T===", "TWF\n", "TR==", "TWF=TWFu", "TW-u"}) {
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
  }
}

#ifdef TESSALINE_MINISIGN
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Goes through the shell with the tool's output discarded. Callers compare the result with 0
// alone, which means the command succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A fresh key pair and signatures made by the tool, then every row judged
// by the tool and by the check here: they must agree, and agree with the
// table.
TEST(Minisign, AgreesWithTheToolOnEveryRow) {
  const std::string minisign = TESSALINE_MINISIGN;
  // mkdtemp fills in the name in this array, so dir is copied from it only afterwards.
  char folder_template[] = "/tmp/tessaline-minisign-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::string dir = folder_template;
  // -W makes a key without a password; otherwise the tool would stop to ask for one.
  ASSERT_EQ(run(minisign + " -G -W -p " + dir + "/k.pub -s " + dir + "/k.key"), 0);
  ASSERT_EQ(run(minisign + " -G -W -p " + dir + "/o.pub -s " + dir + "/o.key"), 0);
  write_file(dir + "/f.bin", "a release of Tessaline, as bytes\n");
  // The single quotes make the shell pass the comment, tab included, as one argument.
  const std::string comment = " -t 'file:f.bin\tversion:1.0.2'";
  ASSERT_EQ(run(minisign + " -S -s " + dir + "/k.key -m " + dir + "/f.bin -x " + dir + "/good.sig" + comment), 0);
  ASSERT_EQ(run(minisign + " -S -l -s " + dir + "/k.key -m " + dir + "/f.bin -x " + dir + "/legacy.sig" + comment), 0);
  ASSERT_EQ(run(minisign + " -S -s " + dir + "/o.key -m " + dir + "/f.bin -x " + dir + "/other.sig" + comment), 0);
  // Filled in the order of Signed's fields. They are all strings, so a swapped pair would still
  // compile.
  const Signed fresh{read_file(dir + "/f.bin"),
                     read_file(dir + "/k.pub"),
                     read_file(dir + "/good.sig"),
                     read_file(dir + "/legacy.sig"),
                     read_file(dir + "/other.sig")};
  for (const auto& row : rows()) {
    std::string file = fresh.file;
    std::string sig = fresh.sig;
    row.change(file, sig, fresh);
    // The changed copies get names of their own. The signed comment still says f.bin, and the
    // unchanged row passes all the same, so the tool does not compare that name with the file it
    // is given.
    write_file(dir + "/m.bin", file);
    write_file(dir + "/m.sig", sig);
    // -H accepts prehashed signatures only, which is why the tool refuses the legacy row as well.
    const bool tool = run(minisign + " -V -H -q -p " + dir + "/k.pub -x " + dir + "/m.sig -m " + dir + "/m.bin") == 0;
    EXPECT_EQ(tool, row.passes) << "minisign on: " << row.name;
    // Compared with the tool's verdict and not the table's, so a failure here shows a disagreement
    // between the two checks even if the table itself is mistaken.
    EXPECT_EQ(ours(fresh, file, sig), tool) << row.name;
  }
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
