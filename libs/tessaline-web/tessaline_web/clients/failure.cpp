/*
 * Turns a failure kind into what the web host logs and answers, by looking the kind up in one
 * constant table. The status, sentence and name all come from the kind's row, so a kind's texts
 * are changed in one place. `Config` differs: its debug text and page answer are built from the
 * stored field, because the row can't hold a text that varies.
 */
#include "tessaline_web/clients/failure.hpp"

#include "log_text/quoted.hpp"
#include "net/response.hpp"
#include "serve/answer.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "platform_words/words.hpp"

namespace tessaline_web::clients {

namespace {

struct KindRow {
  std::string_view name;
  std::uint16_t status;
  std::string_view sentence;
};

// Rows are found by position, so they must stand in the enum's order: `Slow` is 3 and picks the
// fourth row, 504. A kind added to the enum needs its row at the same place and `KIND_COUNT`
// raised with it.
constexpr std::array<KindRow, Failure::KIND_COUNT> KINDS{{
    {"Config", 500, ""},
    {"NotFound", 404, "Machine not found. Check the address or choose a machine you can access.\n"},
    {"Offline", 503, "Offline: this machine isn't reachable. It may be asleep or restarting. Try again.\n"},
    {"Slow", 504, "Slow: this machine took too long to answer. Try again.\n"},
    {"Refused", 403, "Refused: this machine did not accept your access. Check your access and try again.\n"},
    {"Unavailable", 502, "The service could not answer. Try again shortly.\n"},
    {"TooLarge", 502, "The machine's answer is too large. Try a smaller request.\n"},
    {"Private", 403, "This is another member's private machine. Ask its owner to share it with you.\n"},
    {"NotReachable",
     501,
     "This machine cannot be opened from " TESSALINE_WORD_DESKTOP_APP " yet. Open it in your browser at your "
     "organisation's Morvane address.\n"},
    {"OfflineExpired",
     503,
     "Morvane can't be reached from " TESSALINE_WORD_THIS_COMPUTER ". A machine on " TESSALINE_WORD_THIS_COMPUTER
     " stays open offline for up to 10 minutes after you last opened it online, and that time has run out. "
     "Check " TESSALINE_WORD_THIS_COMPUTER "'s connection and try again. "
     "(offline_pass_expired: no machine pass is held that is still valid)\n"},
}};

// There is no range check: the kind must be one of the enumerators, all below `KIND_COUNT`.
const KindRow& row(Failure::Kind kind) { return KINDS[static_cast<std::size_t>(kind)]; }

}  // namespace

Failure::Failure(Kind kind) : kind_(kind) {}

Failure Failure::config(std::string field) { return Failure(Config, std::move(field)); }

std::uint16_t Failure::status() const { return row(kind_).status; }

std::string_view Failure::sentence() const { return row(kind_).sentence; }

std::string Failure::debug() const {
  if (kind_ != Config) return std::string(row(kind_).name);
  std::string out = "Config(";
  log_text::append_quoted(out, field_);
  out.push_back(')');
  return out;
}

net::Response Failure::response() const {
  // The row's sentence for `Config` is empty, so the plain-text path below would answer with a
  // blank page.
  if (kind_ == Config) {
    return tessaline_ui_contract::serve::to_response(tessaline_ui_contract::PortError::config(field_).http_answer());
  }
  net::Response out = net::Response::text(status(), std::string(sentence()));
  out.headers().set("cache-control", "no-store");
  return out;
}

std::string_view kind_name(Failure::Kind kind) { return row(kind).name; }

}  // namespace tessaline_web::clients
