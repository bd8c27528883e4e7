#pragma once

// The person's side of an agent's actions in the browser pane: the question
// a step puts to the person and its one-shot answer (`Gate`), the sites the
// person always allowed (`Sites`, kept in browser-agent-sites.json), the site
// of an address by the public suffix list (`site_of`), and the small tests
// the steps and the navigation handlers build on, with the two passes that
// let one exact address through the navigation checks.
//
// Pages on the platform domain are never always-allowed: every action there
// asks. The platform domain is one configured value, passed in.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web_text/web_url.hpp"

namespace tessaline_desktop::pane::sites {

using web_text::web_url::Url;

// What the person chose, with its value inside the program.
enum class Answer : std::uint8_t {
  allow_once = 0,    // "allow-once"
  always_allow = 1,  // "always-allow"
  deny = 2,          // "deny"
  stop = 3,          // the bar's Stop, a newer question, the sign-in change
};

// What one step needs from the person.
struct Free {  // no question
  bool operator==(const Free&) const = default;
};
struct Site {  // ask about this site; "always allow" keeps it
  std::string site;
  bool operator==(const Site&) const = default;
};
struct Morvane {            // a page on the platform domain: ask every time, never keep
  std::uint8_t action = 0;  // 0 open, 1 read, 2 picture, 3 click, 4 type
  bool operator==(const Morvane&) const = default;
};
struct Outside {  // ask about this host for this one action; never kept
  std::string host;
  std::string address;
  std::uint8_t verb = 0;  // 0 open, 1 click, 2 type
  bool operator==(const Outside&) const = default;
};
using Ask = std::variant<Free, Site, Morvane, Outside>;

// The outside question for an address: its host (lower case, trailing dots
// removed) and its full text. An address without a host gives "no site".
std::optional<Outside> ask_for(const Url& address, std::uint8_t verb);

// The question handed to the bar.
struct Question {
  std::string site;  // for a platform question, the platform domain
  std::string channel;
  std::optional<Outside> ask;
  std::uint64_t id = 0;
  std::optional<std::uint8_t> action;  // for a platform question
  bool operator==(const Question&) const = default;
};

// The sending end of one question's answer. Dropped without sending, it
// counts as stop.
class AnswerSender {
 public:
  virtual ~AnswerSender() = default;
  virtual void send(Answer answer) = 0;
};

// The one open question of the process.
class Gate {
 public:
  // Opens a question: takes the next id (the first is 1) and answers stop
  // to the question that was open, if any.
  std::uint64_t open(std::string site, std::unique_ptr<AnswerSender> sender);
  // Gives the answer to the open question when its id matches, and answers
  // that question's site; otherwise changes nothing.
  std::optional<std::string> answer(std::uint64_t id, Answer answer);
  // Answers stop to the open question, if any, and closes it.
  void stop();
  // Closes the question with this id if it is still the open one (a newer
  // question stays).
  void close(std::uint64_t id);
  // The open question's id.
  std::optional<std::uint64_t> open_id() const;

 private:
  struct Pending {
    std::uint64_t id = 0;
    std::string site;
    std::unique_ptr<AnswerSender> sender;
  };
  std::mutex next_mutex_;  // taken before pending_mutex_
  std::uint64_t next_ = 0;
  mutable std::mutex pending_mutex_;
  std::optional<Pending> pending_;
};

// The always-allowed sites and their file.
struct Sites {
  std::optional<std::filesystem::path> path;  // none when the folder is not known
  std::set<std::string> allowed;              // byte order
  std::uint64_t forgotten = 0;

  // Reads the file: every string of "allowed" as it stands; other elements
  // and duplicates dropped; a missing, unreadable or malformed file is an
  // empty list.
  static Sites load(std::optional<std::filesystem::path> path);
  // The allowed sites in byte order, without the platform domain.
  std::vector<std::string> list(std::string_view platform_domain) const;
  // Writes the file whole: a temporary file in the same folder, flushed to
  // disk and renamed over the old one, so that a crash leaves the old list or
  // the new one, never a part. The folder is made (and kept) readable by the
  // user alone. A failure is logged; the list in memory stays.
  bool save() const;
  // Keeps a site (never the platform domain) and saves.
  void allow(const std::string& site, std::string_view platform_domain);
  // Empties the list and removes the file (or, when it cannot be removed,
  // writes an empty list over it).
  void forget_all();
};

// The file's text: {"allowed":[...]} compact, in byte order.
std::string sites_text(const std::set<std::string>& allowed);

// The outcome of a question once applied (`settle`).
enum class Settled : std::uint8_t { go_on, deny, stop, no_answer };

// The list's file, in the application's configuration folder.
inline constexpr std::string_view SITES_FILE = "browser-agent-sites.json";

// The process's list (`SITES`): absent until start-up loads the file.
class SiteList {
 public:
  // Start-up: loads the file; a forget asked for before runs at once.
  void load(std::optional<std::filesystem::path> path);
  bool loaded() const;
  // How often the list was forgotten; nothing while none is loaded.
  std::optional<std::uint64_t> forgotten() const;
  // The allowed sites, or nothing while none is loaded.
  std::optional<std::vector<std::string>> list(std::string_view platform_domain) const;
  bool allowed(std::string_view site) const;
  // Applies the person's outcome (none: no answer within the time) to the
  // list, given the count `forgotten` read before asking.
  Settled settle(const Ask& ask, std::optional<Answer> outcome, std::optional<std::uint64_t> forgotten_before,
                 std::string_view platform_domain);
  // Removes one site and saves.
  void remove(std::string_view site);
  // The sign-in changed: forgets the list now, or as soon as it is loaded.
  void forget();

 private:
  mutable std::mutex mutex_;
  std::optional<Sites> sites_;
  bool forget_on_load_ = false;
};

// The address whose site counts: the inner address of a blob address (when
// it is http or https), else the address itself.
std::optional<Url> web_address(const Url& address);

// The site of an address: an IP address itself, else its registrable domain
// by the public suffix list (an unlisted last label counts as the suffix; a
// name that is itself a suffix is its own site). Nothing without a host.
std::optional<std::string> site_of(const Url& address);
std::optional<std::string> site_of(std::string_view address);
// The site of a host name or address text.
std::optional<std::string> site_of_host(std::string_view host);

// A text for showing in a question: at most 300 characters, longer ones cut
// with "… (N characters in all)".
std::string address_shown(std::string_view text);

// The first of shown, committed and finished that is on the platform
// domain; otherwise shown.
std::optional<Url> fence_page(const std::optional<Url>& shown, const std::optional<Url>& committed,
                              const std::optional<Url>& finished, std::string_view platform_domain);

// Whether the page moved under a step.
bool moved(const Ask& ask, const std::optional<Url>& before, const std::optional<Url>& after,
           std::string_view platform_domain);

// Leave for one navigation on the platform domain.
struct MorvanePass {
  std::string address;  // in full
  std::string host;     // ASCII lower case
  bool used = false;

  static std::optional<MorvanePass> make(const Url& address);
  // Spends the pass on a navigation of its tab: the exact address once, then
  // its host.
  bool spend(const Url& address);
};

// Leave for a tab held on the platform domain to load one page off it.
struct OutsidePass {
  std::string address;
  std::optional<std::string> site;
  bool used = false;

  static OutsidePass make(const Url& address);
};

// Whether a load may go on in a tab (held: on the platform domain, acted on
// by an agent); may mark the pass used.
bool outside_load_allowed(const Url& address, bool held, OutsidePass* pass, std::string_view platform_domain);

}  // namespace tessaline_desktop::pane::sites
