// The Subscriptions page: the key check, the add card, the free-route card,
// the list and the fixed limits card.

#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"

#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/hex.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::subscriptions {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
using contract::PortError;
using markup::Markup;

namespace {

// The last resort of check_key, used when the machine sends neither a key nor a sentence saying
// why.
constexpr std::string_view NO_KEY_YET = "This Tessaline has no key yet, so it cannot accept subscriptions.";

// The value of one URL-safe Base64 character, or -1.
int url_safe_value(char c) {
  // Capitals give 0 to 25, small letters 26 to 51 and digits 52 to 61, so 'b' gives 27. The
  // characters "+", "/" and "=" fall through to -1, which makes the decoder refuse the ordinary
  // alphabet and any padding.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The 32-byte digest becomes 64 lowercase hex characters. check_key compares them with the pin as
// plain text, so a pin in capitals would count as different.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return web_text::lower_hex(digest.data(), digest.size());
}

// The card header: an `h2` with this id and text, and beside it `extra`.
void card_header(markup::Builder& b, std::string_view id, std::string_view title, const Markup& extra = Markup()) {
  b.el("header").cls("subs-card__h").body([&] {
    // The section around each header names this id in its aria-labelledby, so the two must change
    // together.
    b.el("h2").attr("id", id).text(title);
    b.html(extra);
  });
}

void bad_note_paragraph(markup::Builder& b, std::string_view text) {
  b.el("p").cls("subs-note").cls("subs-note--bad").text(text);
}

// The words and state class of a subscription's status.
std::pair<std::string, std::string_view> state_of(const slice::Subscription& sub) {
  // A missing status reads as empty and, like any word not listed here, ends as "Unknown". The
  // machine's own sentence is used just for "limit" and "unavailable". The second value points at
  // a literal, so it may outlive `sub`, and row appends it to "subs-state--" to pick the colour
  // class.
  const std::string status = sub.status.value_or("");
  if (status == "ready") return {"Ready", "ok"};
  if (status == "limit") return {sub.status_human.value_or("At its limit"), "warn"};
  if (status == "unavailable") return {sub.status_human.value_or("Its login does not work"), "bad"};
  return {"Unknown", "none"};
}

// Joins the facts that are present and leaves out the rest. With an adder named Ana, no time, no
// fingerprint and 2 sessions the line is "Added by Ana · 2 sessions"; with no facts it is empty.
std::string facts_of(const slice::Subscription& sub, std::int64_t now) {
  std::string out;
  auto add = [&](std::string fact) {
    // The separator goes in before a fact once something is already there, so the line neither
    // starts nor ends with one.
    if (!out.empty()) out += " · ";
    out += fact;
  };
  if (sub.added_by && !sub.added_by->empty()) add("Added by " + *sub.added_by);
  if (sub.added_at) {
    // A time that cannot be put into words comes back as "unknown" and is dropped, as if none had
    // been sent.
    std::string words = request::local_time_words(*sub.added_at, now);
    if (words != "unknown") add(std::move(words));
  }
  if (sub.fingerprint) add("key " + *sub.fingerprint);
  // A count of zero adds nothing, the same as a missing count.
  if (sub.sessions && *sub.sessions == 1) add("1 session");
  if (sub.sessions && *sub.sessions >= 2) add(std::to_string(*sub.sessions) + " sessions");
  return out;
}

// One list item per subscription, with its name, facts, state and remove button. A subscription
// without a label goes by its id, in the visible name as well as in the confirm question and the
// button's spoken label.
Markup row(const slice::Subscription& sub, std::int64_t now) {
  const std::string name = sub.label.value_or(sub.id);
  const auto [words, state] = state_of(sub);
  // The id passes through base::segment because it becomes part of a path. The form's action and
  // the button's hx-post share this one address, so removal is posted to the same place with or
  // without the script.
  const std::string remove = base::href("subscriptions/_remove/" + base::segment(sub.id));
  return markup::build([&](markup::Builder& b) {
    b.el("li").cls("subs-row").attr("id", "sub-" + sub.id).body([&] {
      b.el("div").cls("subs-row__main").body([&] {
        b.el("strong").cls("subs-row__name").text(name);
        b.el("span").cls("subs-row__facts").text(facts_of(sub, now));
      });
      b.el("span").cls("subs-state").cls("subs-state--" + std::string(state)).body([&] {
        b.el("span").cls("subs-dot").attr("aria-hidden", "true").end();
        b.el("span").cls("subs-state__words").text(words);
      });
      b.el("form").cls("subs-row__act").attr("method", "post").attr("action", remove).body([&] {
        // With htmx the answer replaces the whole #subs-list element, outer tag included. An
        // answer that is to be swapped in must therefore bring its own element with that id, as
        // `list` draws it, or the next removal finds no target.
        b.el("button")
            .attr("type", "submit")
            .cls("xkr-btn")
            .cls("xkr-btn--danger")
            .cls("xkr-btn--md")
            .cls("subs-remove")
            .attr("hx-post", remove)
            .attr("hx-confirm",
                  "Remove " + name +
                      "? Its key is deleted from this Tessaline now, and sessions using it stop and move to another "
                      "subscription.")
            .attr("hx-target", "#subs-list")
            .attr("hx-swap", "outerHTML")
            .attr("aria-label", "Remove " + name)
            .text("Remove");
      });
    });
  });
}

// Takes nothing from the read, so the text is the same whatever the state of the key or the list.
// The sentences are promises to members about how keys are handled, and a change in that handling
// has to be matched here.
Markup limits_card() {
  return markup::build([&](markup::Builder& b) {
    b.el("section").cls("subs-card").cls("subs-limits").attr("aria-labelledby", "subs-limits-h").body([&] {
      card_header(b, "subs-limits-h", "Who can read these keys");
      b.el("ul").cls("subs-limit-list").body([&] {
        b.el("li").text(
            "Morvane keeps no copy in any database, log or vault. Only this Tessaline can open a key, and no page or "
            "list ever shows one again.");
        b.el("li").text(
            "A session running here can, with effort, read the key it runs on. In this version it could also read a "
            "key another session is using at that moment. It cannot read keys no session is using.");
        b.el("li").text("Morvane's sandbox host can, in principle, read this Tessaline's disk and memory.");
      });
      b.el("p").cls("subs-limits__rule").text("Add your key only to a Tessaline whose members you trust with it.");
    });
  });
}

Markup masthead() { return layout::masthead("Subscriptions", Markup(), Markup()); }

}  // namespace

// Whole seconds since the epoch, with the fraction cut off. The state's clock wins when there is
// one, which lets a caller fix the time that the rows' ages are measured from.
std::int64_t unix_now(const PageState& state) {
  const auto wall = state.clock ? state.clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
}

// Decodes unpadded URL-safe Base64, and gives nothing on a bad length, a foreign character or
// leftover bits that are not zero. "TWE" holds the values 19, 22 and 4: the second character
// completes byte 77, the third byte 97, and two zero bits remain, so the result is "Ma". "TWF"
// leaves 01 and is refused. Empty text decodes to an empty string.
std::optional<std::string> url_safe_base64_decoded(std::string_view text) {
  // Four characters make three bytes, and a tail of two or three makes one or two. A tail of one
  // carries 6 bits, too few for a byte, so no encoder produces that length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int value = url_safe_value(c);
    if (value < 0) return std::nullopt;
    // Bits already written out are not cleared. They move up and off the top of the unsigned
    // value, which is well defined, and the 0xff mask below keeps them out of the next byte. At
    // most 12 bits are still waiting at any time.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      // Taking off 8 first makes `held` the number of bits below the finished byte, which is just
      // the shift the next line needs.
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // The bits left over must be zero, so that one value has one text.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

// Weighs the key the machine sends against the fingerprint recorded for it, and add_box offers its
// form for Sealable alone. The order of the tests matters: a machine without a key is Keyless even
// when a pin is recorded, and a key without a pin is Unrecorded before anyone looks at whether it
// decodes.
KeyCheck check_key(const slice::SubscriptionsRead& read, const std::optional<std::string>& pin) {
  if (!read.public_key) {
    if (read.key_error && read.key_error->human) return Keyless{*read.key_error->human};
    return Keyless{std::string(NO_KEY_YET)};
  }
  // A SHA-256 digest in hex has 64 characters, so a pin of another length cannot be compared with
  // one and is treated as not recorded rather than as a mismatch.
  if (!pin || pin->size() != 64) return Unrecorded{};
  // Trimming comes first because the decoder refuses whitespace, and a trailing newline would
  // otherwise turn a good key into a mismatch.
  const auto bytes = url_safe_base64_decoded(web_text::trim_ascii_space(*read.public_key));
  // A key that does not decode, or decodes to another shape, gets the same result as a wrong one.
  // The 65 bytes asked for here take 87 characters of text. The size test also has to come before
  // the look at the first byte, which an empty result does not have.
  if (!bytes || bytes->size() != 65 || (*bytes)[0] != 4) return Mismatch{};
  // The digest covers the decoded bytes and not their Base64 text, so the recorded pin must have
  // been made from the raw key too.
  if (sha256_hex(*bytes) != *pin) return Mismatch{};
  // The key is passed on as the machine spelled it; the trimmed text served the check alone.
  return Sealable{*read.public_key, *pin};
}

// One card with four possible bodies, one for each result of check_key. The heading stays the
// same, so the card keeps its place on the page when no subscription can be taken.
Markup add_box(const KeyCheck& check, std::string_view instance_id, const std::optional<std::string>& added_by) {
  return markup::build([&](markup::Builder& b) {
    b.el("section").cls("subs-card").attr("aria-labelledby", "subs-add-h").body([&] {
      card_header(b, "subs-add-h", "Add a subscription");
      if (const auto* sealable = std::get_if<Sealable>(&check)) {
        // The data attributes are the way the key, its pin, the instance and the adder's name
        // reach the page script. Renaming one here means renaming it in the script as well.
        b.el("form")
            .attr("id", "subscription-add")
            .cls("subs-add")
            .attr("method", "post")
            .attr("action", base::href("subscriptions/_add"))
            .attr("autocomplete", "off")
            .attr("data-public-key", sealable->public_key)
            .attr("data-pin", sealable->pin)
            .attr("data-instance", instance_id)
            .attr("data-added-by", added_by)
            .attr("data-done", base::href("subscriptions"))
            .body([&] {
              b.el("ol").cls("subs-steps").body([&] {
                b.el("li").body([&] {
                  b.text("On your own computer, run ");
                  b.el("code").text("claude setup-token");
                  b.text(" and sign in with the Claude account you want to add.");
                });
                b.el("li").text(
                    "Paste everything it prints below. Only the token is kept, sealed in this browser before it is "
                    "sent.");
              });
              b.el("div").cls("subs-group").body([&] {
                b.el("label").cls("subs-label").attr("for", "sub-label").text("Name");
                b.el("input")
                    .attr("id", "sub-label")
                    .cls("subs-field")
                    .attr("type", "text")
                    .attr("name", "label")
                    .attr("maxlength", "60")
                    .attr("placeholder", "John's Max")
                    .flag("required")
                    .end();
              });
              b.el("div").cls("subs-group").body([&] {
                b.el("label").cls("subs-label").attr("for", "sub-pasted").text("What claude setup-token printed");
                // No name: a post without the script never carries the token.
                b.el("textarea")
                    .attr("id", "sub-pasted")
                    .cls("subs-paste")
                    .attr("rows", "4")
                    .attr("spellcheck", "false")
                    .attr("autocapitalize", "off")
                    .attr("autocorrect", "off")
                    .flag("required")
                    .attr("placeholder", "Paste the output here")
                    .end();
              });
              b.el("div").cls("subs-actions").body([&] {
                b.el("button").cls("btn").attr("type", "submit").text("Add subscription");
                // Starts hidden and empty. Being a polite live region from the outset, it lets a
                // screen reader announce text that is put in later.
                b.el("p")
                    .attr("id", "subscription-add-status")
                    .cls("subs-status")
                    .attr("role", "status")
                    .attr("aria-live", "polite")
                    .flag("hidden")
                    .end();
              });
              // With scripts off the form could still be sent, but without what was pasted, so the
              // reader is told here why it will not work.
              b.el("noscript").body([&] {
                bad_note_paragraph(b, "Adding a subscription needs JavaScript: the token is sealed in your browser.");
              });
            });
      } else if (std::holds_alternative<Unrecorded>(check)) {
        b.el("p")
            .cls("subs-note")
            .text(
                "Morvane has no key recorded for this Tessaline, so it cannot take subscriptions here. A Tessaline "
                "made "
                "with New sandboxed Tessaline on the Machines page can.");
      } else if (const auto* keyless = std::get_if<Keyless>(&check)) {
        // Either the machine's own sentence or the fixed one, as check_key chose.
        b.el("p").cls("subs-note").text(keyless->message);
      } else {
        // Mismatch is what is left of the four results. A further kind added to KeyCheck without a
        // branch above would land here and be announced as a mismatch.
        b.el("div").cls("subs-note").cls("subs-note--bad").attr("role", "alert").body([&] {
          b.el("p").text(
              "This Tessaline's key does not match the one Morvane recorded when it was connected, so this page will "
              "not send it a subscription. Do not add keys to it; tell whoever manages your Tessalines.");
        });
      }
    });
  });
}

// Drawn just when the machine names a free model and has no subscriptions, where a missing list
// counts as an empty one. In other cases the empty markup adds nothing to the page.
Markup free_route(const slice::SubscriptionsRead& read) {
  if (!read.free_model || (read.subscriptions && !read.subscriptions->empty())) return Markup();
  return markup::build([&](markup::Builder& b) {
    b.el("section").cls("subs-card").cls("subs-free").attr("aria-labelledby", "subs-free-h").body([&] {
      card_header(b, "subs-free-h", "Without a subscription");
      b.el("div").cls("subs-note").cls("subs-free__body").body([&] {
        b.el("p").body([&] {
          b.text("Until you add a subscription, sessions here run on ");
          b.el("strong").text(*read.free_model);
          b.text(". Add one and new sessions use it instead.");
        });
        b.el("p").text(
            "This is a trial route. OpenCode offers the model free for a limited time, with no end date and no "
            "published limits, so it may slow down or stop without notice.");
        b.el("p").text(
            "Your prompts and code: OpenCode's documentation says the model's provider keeps none of them and does "
            "not train on them. OpenCode has not documented what its own servers keep.");
      });
    });
  });
}

Markup list(const slice::SubscriptionsRead& read, std::int64_t now) {
  // A list that was not sent and an empty one are drawn alike. The code below reads through the
  // optional just where this is false, so both halves of the test are needed.
  const bool none = !read.subscriptions || read.subscriptions->empty();
  return markup::build([&](markup::Builder& b) {
    b.el("section").attr("id", "subs-list").cls("subs-card").attr("aria-labelledby", "subs-list-h").body([&] {
      // Stays empty when there are no subscriptions, so the header shows no count rather than a
      // zero.
      Markup count;
      if (!none) {
        count = markup::build([&](markup::Builder& c) {
          c.el("span").cls("subs-count").text(std::to_string(read.subscriptions->size()));
        });
      }
      card_header(b, "subs-list-h", "On this Tessaline", count);
      // The free model decides which empty text is true: with one, sessions already run on it;
      // without one, the reader is sent to the card above.
      if (none && read.free_model) {
        b.el("p")
            .cls("subs-empty")
            .text("No subscriptions yet. Sessions here run on the free model until you add one.");
      } else if (none) {
        b.el("p").cls("subs-empty").text("No subscriptions yet. Add one above and sessions here can run on it.");
      } else {
        b.el("ul").cls("subs-rows").body([&] {
          for (const auto& sub : *read.subscriptions) b.html(row(sub, now));
        });
      }
    });
  });
}

// The sentence for people stands in the open, and the line for agents is folded under "Details",
// where it can be copied without crowding the page.
Markup refusal(const PortError& error) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("subs-note").cls("subs-note--bad").attr("role", "alert").body([&] {
      b.el("p").text(error.lines.human);
      b.el("details").cls("err-details").body([&] {
        b.el("summary").body([&] {
          b.el("svg").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
            b.el("path").attr("d", "M8 5l5 5-5 5").end();
          });
          b.text("Details");
        });
        b.el("p").cls("err-body").text(error.lines.agent);
      });
    });
  });
}

// Page puts this directly above the list, next to the rows that the sentence is about. Unlike
// `refusal` it has no details to unfold, because the caller hands over a single sentence.
Markup removal_note(std::string_view sentence) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("subs-note").cls("subs-note--bad").attr("id", "subs-refused").attr("role", "alert").body([&] {
      b.el("p").text(sentence);
    });
  });
}

// Wraps a finished body in the site's layout and answers 200. A caller that reports a failure has
// to set the status afterwards.
Answer shell(const Markup& body) {
  const std::string statics = base::href("static");
  const Markup head = markup::build([&](markup::Builder& b) {
    b.el("link").attr("rel", "stylesheet").attr("href", assets::asset_href(statics, "subscriptions.css")).end();
    // Deferred scripts run once the document is parsed, so the add form already exists when this
    // one starts although its tag is in the head.
    b.el("script").flag("defer").attr("src", assets::asset_href(statics, "subscriptions.js")).end();
  });
  return Answer::html(200, layout::base_inner("Subscriptions", "subscriptions", body, head));
}

// The viewer's name, else the email, else nothing when the frame has no viewer. The fallback tests
// whether a name is set, not whether it has text, so an empty name is returned as it is.
std::optional<std::string> added_by_name(const request::Frame& frame) {
  if (!frame.viewer) return std::nullopt;
  if (frame.viewer->name) return frame.viewer->name;
  return frame.viewer->email;
}

// Asks the machine for the preferences, then for the subscriptions, and draws the page from both.
// `state` and `request` are references held across the waits, so the caller must keep them alive
// until the coroutine ends.
asio::awaitable<Answer> page(const PageState& state, const RequestView& request, std::optional<std::string> error) {
  slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) {
    const PortError& failed = prefs.error();
    // The rendering context is built from the preferences, so without them there is no page frame
    // to draw in, and the error goes out as bare markup with the failure's status.
    co_return Answer::html(failed.http_status(), accounts::error_markup(failed.lines.human, failed.lines.agent));
  }
  const request::Context ctx =
      request::Context::make(state.frame, request, state.frame.base.href("subscriptions"), std::move(*prefs));
  slice::Read read_ask{};
  auto read = co_await state.port->subscriptions_read(std::move(read_ask));
  const std::optional<std::string> added_by = added_by_name(state.frame);
  // The pin comes from the frame and the key from the machine's answer. The comparison means
  // something because the two arrive by different ways.
  const std::optional<std::string>& pin = state.frame.device_key_fingerprint;
  // All drawing happens inside this scope. The lambda is an ordinary function and cannot wait, so
  // anything more the page needs from the machine has to be read before this point.
  co_return ctx.sync_scope([&] {
    // Here the context exists, so the failure is shown inside the normal page, under its heading.
    // No card is drawn, since there is no key to check and no list to show.
    if (!read) {
      const Markup body = markup::build([&](markup::Builder& b) {
        b.el("div").cls("subs").body([&] {
          b.html(masthead());
          b.html(refusal(read.error()));
        });
      });
      Answer answer = shell(body);
      // Replaces the 200 that shell has set, so that the status tells of the failure as well as
      // the text.
      answer.status = read.error().http_status();
      return answers::domain(std::move(answer));
    }
    const KeyCheck check = check_key(*read, pin);
    const Markup body = markup::build([&](markup::Builder& b) {
      b.el("div").cls("subs").body([&] {
        b.html(masthead());
        b.html(add_box(check, read->instance_id.value_or(""), added_by));
        b.html(free_route(*read));
        // A sentence from the caller does not stop the rest: the current list still follows it,
        // and the answer stays 200.
        if (error) b.html(removal_note(*error));
        b.html(list(*read, unix_now(state)));
        b.html(limits_card());
      });
    });
    return shell(body);
  });
}

}  // namespace tessaline_ui::pages::subscriptions
