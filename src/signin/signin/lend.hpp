#pragma once

// Lending the browser pane to the agent of the open chat's session. While a
// chat is open, one lend loop asks that session's machine for the agent's
// next browser commands, checks each, hands it to the pane and sends the
// pane's report back with its next ask. The loop asks through an `Asker`;
// the application's (`machine_asker`) goes straight to the machine through
// the host's `Direct` way: the desk's sign-in checked by the page router's
// sign-in layers, then the phone relay's own steps for "browser/link".
//
// `Follow` holds which chat the pane is lent to. Every wait of a loop runs
// on the injected clock; ending a loan cancels its loop on the loop's own
// strand, so the cancellation never races the loop's own work.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/direct.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"
#include "web_text/web_url.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;
using tessaline_ui_contract::ops::browser::BrowserCommand;
using tessaline_ui_contract::ops::browser::BrowserDone;
using tessaline_ui_contract::ops::browser::BrowserLink;
using tessaline_ui_contract::ops::browser::BrowserLinked;

// The browser pane an agent may drive. The application's pane carries each
// command out (on the main thread, asking the person where its rules say
// so) and reports failures inside the `BrowserDone`.
class BrowserPane {
 public:
  virtual ~BrowserPane() = default;
  // Runs one checked command for the session; the report of the command.
  // Cancelling the wait abandons the command.
  virtual asio::awaitable<BrowserDone> run(std::string session, BrowserCommand command) = 0;
  // The address an "open_url" command may open, or the phrase that reads
  // after "the address is". Default: the contract's address policy for
  // agents; a pane whose own policy counts more addresses public (the
  // end-to-end tests' loopback pages) answers with that policy.
  virtual std::expected<web_text::web_url::Url, std::string> may_open(std::string_view address) const;
};

// A chat the pane may be lent to: the machine id text as the page path
// wrote it, and the session id, percent-decoded.
struct Chat {
  std::string machine;
  std::string session;

  bool operator==(const Chat&) const = default;
};

// The chat a page path shows: "/tessalines/{machine}" and the chat page's
// route as the pages' router finds it (with or without a trailing "/");
// nothing for any other page.
std::optional<Chat> chat_of(std::string_view path);

// The command as the pane may run it (an "open_url" address replaced by the
// address policy's form), or the refusal reported instead.
std::expected<BrowserCommand, BrowserDone> checked(BrowserCommand command);
// The same, with the pane's own address policy for "open_url".
std::expected<BrowserCommand, BrowserDone> checked(BrowserCommand command, const BrowserPane& pane);

// Why one ask gave no `BrowserLinked`.
struct AskFailure {
  enum class Kind : std::uint8_t {
    not_lent,    // the machine does not lend this session the pane (403, 404, 426, 501 or their codes)
    ask_failed,  // anything else
  };
  Kind kind = Kind::ask_failed;
  std::string line;

  bool operator==(const AskFailure&) const = default;
};

// Judges the relay's answer: a 2xx `BrowserLinked`, or the failure.
std::expected<BrowserLinked, AskFailure> judge_ask(unsigned status, std::string_view body);

// One ask of the machine's "browser/link": the machine id text as the page
// path wrote it, and the record to send.
using Asker =
    std::function<asio::awaitable<std::expected<BrowserLinked, AskFailure>>(std::string machine, BrowserLink link)>;

// The application's asker: each ask through the host's direct way, its
// refusals judged as the relay's answers (`judge_ask`).
Asker machine_asker(host::Direct direct);

// The pause after `failures` failed asks in a row: 2, 4, 8, 16, then 30 s.
std::chrono::seconds ask_back_off(std::uint32_t failures);

// What one lend loop holds.
struct LendLoop {
  Asker ask;
  std::shared_ptr<BrowserPane> pane;
  std::string machine;
  std::string session;
  std::string link;  // this loan's name, 32 lower-case hex digits
  std::shared_ptr<runtime::Clock> clock;
};

// The lend loop; runs until it is cancelled and never ends on its own.
asio::awaitable<void> run(LendLoop loop);

// 32 lower-case hex digits from 16 bytes of the system's random device, or
// the device's error text.
std::expected<std::string, std::string> link_name();

// Which chat the browser pane is lent to, with the task that holds the loan.
class Follow {
 public:
  Follow() = default;
  ~Follow();
  Follow(const Follow&) = delete;
  Follow& operator=(const Follow&) = delete;

  // Moves the loan: the same chat with a live loop keeps it; anything else
  // ends the current loop (cancelled at its next wait) and, for a chat,
  // spawns a new one on `executor` with a new link name. Never fails to its
  // caller; called from any thread.
  void set(asio::any_io_executor executor, const Asker& ask, const std::shared_ptr<BrowserPane>& pane,
           std::optional<Chat> chat, std::shared_ptr<runtime::Clock> clock);

  // The chat of the current loan, and its link name (for tests and logs).
  std::optional<Chat> chat() const;
  std::optional<std::string> link() const;

  struct Task;

 private:
  struct Loan {
    Chat chat;
    std::string link;
    std::shared_ptr<Task> task;
  };

  mutable std::mutex mutex_;
  std::optional<Loan> loan_;
};

}  // namespace tessaline_desktop::signin
