// The browser-pane long-poll: the request with its command results, the
// answer with its commands, and how each writes an absent value.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "refusal_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"

namespace {

using namespace tessaline_ui_contract::ops::browser;
using json::ErrorKind;
using record_checks::check;
using refusal_checks::read_as;

// The same value goes into the record and into the expected texts, which are spliced around it.
// Its length is no rule of the format, since rows below also read a link of "l".
constexpr const char* LINK = "5f1c0d7a9b2e4c6d8e0f1a2b3c4d5e6f";

// Writing and reading are both covered, because a request that carries no results and no wait has
// several input spellings but one written form. The two required keys remain in every case.
TEST(BrowserLink, AnEmptyDoneListAndNoWaitAreLeftOut) {
  BrowserLink link{"c", LINK, {}, std::nullopt};
  const std::string bare = std::string(R"({"channel":"c","link":")") + LINK + R"("})";
  EXPECT_EQ(json::to_text(link), bare);

  // The expected text below spells this constant out as 8000, so a change to LINK_WAIT_MS has to
  // be matched there.
  link.wait_ms = LINK_WAIT_MS;
  // The values fill the fields by position: id, ok, url, title, then text, png_base64 and error.
  // The last three are absent here, so their keys must not show up inside the done entry.
  link.done.push_back(
      BrowserDone{"1", true, "https://example.org/", "Example", std::nullopt, std::nullopt, std::nullopt});
  // The std::string wrapper is needed because two character pointers cannot be added. The keys
  // must come out as channel, link, done, wait_ms, even though wait_ms was set before done was
  // filled.
  EXPECT_EQ(json::to_text(link),
            std::string(R"({"channel":"c","link":")") + LINK +
                R"(","done":[{"id":"1","ok":true,"url":"https://example.org/","title":"Example"}],)"
                R"("wait_ms":8000})");

  // Each row pairs an input with the text expected after it is read and written again. Key order
  // is free on input, an unknown key such as "pane" is dropped, and a done that is null or []
  // disappears. A record may also be a list in field order, with trailing optional fields left
  // off, as the nested ["2",false] shows. A wait_ms of 0 is a value, not an absence, so it is
  // written.
  check<BrowserLink>({
      {R"({"channel":"c","link":"l"})", R"({"channel":"c","link":"l"})"},
      {R"({"link":"l","channel":"c","done":[],"wait_ms":null})", R"({"channel":"c","link":"l"})"},
      {R"({"channel":"c","link":"l","done":null,"pane":"left"})", R"({"channel":"c","link":"l"})"},
      {R"(["c","l",[["2",false]],0])", R"({"channel":"c","link":"l","done":[{"id":"2","ok":false}],"wait_ms":0})"},
      {R"({"channel":"c","link":"l","done":[{"id":"3","ok":false,"error":"Blocked.\n\n[policy] private address"}]})",
       R"({"channel":"c","link":"l","done":[{"id":"3","ok":false,"error":"Blocked.\n\n[policy] private address"}]})"},
  });
  // A missing done and an empty one write the same text, so the fields are looked at directly:
  // done must be an empty list, while wait_ms must have no value rather than 0.
  auto read = json::from_text<BrowserLink>(R"({"channel":"c","link":"l"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->done.empty());
  EXPECT_EQ(read->wait_ms, std::nullopt);
}

// Unlike a BrowserCommand, which writes null for each absent optional field, a BrowserDone leaves
// the key out.
TEST(BrowserDone, OnlyIdAndOkAreWrittenWhenNothingElseIsKnown) {
  const BrowserDone bare{"7", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(bare), R"({"id":"7","ok":true})");
  // This text has every field in written order, so it can serve below both as an input and as the
  // expected output. Adjacent raw strings join into one literal.
  const char* full = R"({"id":"8","ok":true,"url":"https://example.org/a","title":"A","text":"Typed into #q.",)"
                     R"("png_base64":"iVBORw0KGgo=","error":"e"})";
  // An explicit null reads as absent and is not written back. The list form needs all seven values
  // in the order of the keys in the full text, and comes back as an object.
  check<BrowserDone>({
      {R"({"ok":true,"id":"7","url":null,"title":null,"text":null,"png_base64":null,"error":null})",
       R"({"id":"7","ok":true})"},
      {full, full},
      {R"(["8",true,"https://example.org/a","A","Typed into #q.","iVBORw0KGgo=","e"])", full},
  });
}

// Absent commands are written as null instead of being dropped, so the answer has both keys even
// when there is nothing to run.
TEST(BrowserLinked, CommandsAreNullWhenNoneAndEveryCommandKeyIsWritten) {
  EXPECT_EQ(json::to_text(BrowserLinked{"c", std::nullopt}), R"({"channel":"c","commands":null})");
  // Only id is required on input; the other five keys are filled with null on output. That is why
  // the object and the one-element list below share this expected text.
  const char* only_id = R"({"id":"1","action":null,"url":null,"target":null,"text":null,"submit":null})";
  check<BrowserCommand>({
      {R"({"id":"1"})", only_id},
      {R"(["1"])", only_id},
      {R"({"id":"1","action":null,"unknown":[1,2]})", only_id},
      {R"({"id":"2","action":"type","target":"#q","text":"tessaline","submit":true})",
       R"({"id":"2","action":"type","url":null,"target":"#q","text":"tessaline","submit":true})"},
      // An action outside the five words reads; the pane runner answers it.
      {R"({"id":"3","action":"download"})",
       R"({"id":"3","action":"download","url":null,"target":null,"text":null,"submit":null})"},
  });
  // No commands and an empty list are two different states: a missing key and null both come back
  // as null, but [] stays []. Replacing the optional list with a plain one would lose that
  // difference.
  check<BrowserLinked>({
      {R"({"channel":"c"})", R"({"channel":"c","commands":null})"},
      {R"({"channel":"c","commands":null})", R"({"channel":"c","commands":null})"},
      {R"({"channel":"c","commands":[]})", R"({"channel":"c","commands":[]})"},
      {R"({"channel":"c","commands":[{"id":"1","action":"open_url","url":"https://example.org/"}]})",
       R"({"channel":"c","commands":[{"id":"1","action":"open_url","url":"https://example.org/","target":null,)"
       R"("text":null,"submit":null}]})"},
  });
}

// The action is kept as text and turned into a BrowserAction only on request, so an unknown word
// gives no kind instead of failing the read.
TEST(BrowserCommand, ActionWords) {
  BrowserCommand c{"1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(c.action_kind(), std::nullopt);
  // The match is exact. "Click" fails on case, "click " on its trailing space, and the empty text
  // gives no kind, just as an absent action does.
  const std::pair<const char*, std::optional<BrowserAction>> rows[] = {
      {"open_url", BrowserAction::open_url},
      {"read_page", BrowserAction::read_page},
      {"click", BrowserAction::click},
      {"type", BrowserAction::type},
      {"screenshot", BrowserAction::screenshot},
      {"Click", std::nullopt},
      {"click ", std::nullopt},
      {"", std::nullopt},
  };
  // One command is reused with its action overwritten, so action_kind has to follow the current
  // text on each call.
  for (const auto& [word, action] : rows) {
    c.action = word;
    EXPECT_EQ(c.action_kind(), action) << word;
  }
}

// The kind of a refusal is part of what is tested, so a reader that refuses the right input for a
// different reason still fails.
TEST(BrowserRecords, BadInputIsRefusedByKind) {
  using refusal_checks::Refusal;
  // Some rows also name the field at fault; for a bad nested record that is the inner field, such
  // as "id", not "done". A number out of range (-1) is invalid_value, but a fraction or a quoted
  // number is invalid_type. In list form a wrong count is invalid_length: ["c"] is too short for
  // two required fields, and five values are too many for four. A repeated key is refused even
  // when both values are equal.
  refusal_checks::check_refusals({
      {"BrowserLink", read_as<BrowserLink>, R"({"link":"l"})", ErrorKind::missing_field, "channel"},
      {"BrowserLink", read_as<BrowserLink>, R"({"channel":"c"})", ErrorKind::missing_field, "link"},
      {"BrowserLink",
       read_as<BrowserLink>,
       R"({"channel":"c","link":"l","link":"m"})",
       ErrorKind::duplicate_field,
       "link"},
      {"BrowserLink", read_as<BrowserLink>, R"({"channel":"c","link":"l","wait_ms":-1})", ErrorKind::invalid_value},
      {"BrowserLink", read_as<BrowserLink>, R"({"channel":"c","link":"l","wait_ms":8000.5})", ErrorKind::invalid_type},
      {"BrowserLink", read_as<BrowserLink>, R"({"channel":"c","link":"l","wait_ms":"8000"})", ErrorKind::invalid_type},
      {"BrowserLink",
       read_as<BrowserLink>,
       R"({"channel":"c","link":"l","done":[{"ok":true}]})",
       ErrorKind::missing_field,
       "id"},
      {"BrowserLink",
       read_as<BrowserLink>,
       R"({"channel":"c","link":"l","done":[{"id":"1"}]})",
       ErrorKind::missing_field,
       "ok"},
      {"BrowserLink",
       read_as<BrowserLink>,
       R"({"channel":"c","link":"l","done":{"id":"1","ok":true}})",
       ErrorKind::invalid_type},
      {"BrowserLink", read_as<BrowserLink>, R"(["c"])", ErrorKind::invalid_length},
      {"BrowserLink", read_as<BrowserLink>, R"(["c",7])", ErrorKind::invalid_type},
      {"BrowserLink", read_as<BrowserLink>, R"(["c","l",[],1,2])", ErrorKind::invalid_length},
      {"BrowserLink", read_as<BrowserLink>, R"({"channel":"c","link":"l"}})", ErrorKind::trailing},
      {"BrowserDone", read_as<BrowserDone>, R"({"id":"1","ok":"true"})", ErrorKind::invalid_type},
      {"BrowserDone", read_as<BrowserDone>, R"({"id":"1","ok":null})", ErrorKind::invalid_type},
      {"BrowserDone", read_as<BrowserDone>, R"({"id":"1","ok":true,"ok":true})", ErrorKind::duplicate_field, "ok"},
      {"BrowserDone", read_as<BrowserDone>, R"({"id":"1","ok":true,"png_base64":[]})", ErrorKind::invalid_type},
      {"BrowserCommand", read_as<BrowserCommand>, R"({"action":"click"})", ErrorKind::missing_field, "id"},
      {"BrowserCommand", read_as<BrowserCommand>, R"({"id":1})", ErrorKind::invalid_type},
      {"BrowserCommand", read_as<BrowserCommand>, R"({"id":"1","submit":"yes"})", ErrorKind::invalid_type},
      {"BrowserCommand", read_as<BrowserCommand>, R"({"id":"1","target":3})", ErrorKind::invalid_type},
      {"BrowserCommand", read_as<BrowserCommand>, R"(["1",null,null,null,null,null,null])", ErrorKind::invalid_length},
      {"BrowserLinked", read_as<BrowserLinked>, R"({"commands":[]})", ErrorKind::missing_field, "channel"},
      {"BrowserLinked",
       read_as<BrowserLinked>,
       R"({"channel":"c","commands":[{"id":"1"},{"url":"u"}]})",
       ErrorKind::missing_field,
       "id"},
      {"BrowserLinked", read_as<BrowserLinked>, R"({"channel":"c","commands":{}})", ErrorKind::invalid_type},
      {"BrowserLinked",
       read_as<BrowserLinked>,
       R"({"channel":"c","channel":"c"})",
       ErrorKind::duplicate_field,
       "channel"},
  });
}

// The uncut texts are valid, so what is refused here is the cut itself.
TEST(BrowserRecords, TextsCutShortAreRefused) {
  using refusal_checks::check_cut_short;
  // The text mixes nested records, escapes, a literal and a final number, giving cuts many kinds
  // of places to fall.
  check_cut_short("BrowserLink",
                  read_as<BrowserLink>,
                  R"({"channel":"c","link":"l","done":[{"id":"1","ok":false,"error":"No.\n\n[x] y"}],"wait_ms":8000})");
  check_cut_short("BrowserLinked",
                  read_as<BrowserLinked>,
                  R"({"channel":"c","commands":[{"id":"1","action":"type","target":"#q","text":"a","submit":false}]})");
}

}  // namespace
