#pragma once

// Whether a session waits for the person, why, and how urgently: the class of
// a session (`Standing::judge`), the reason word that travels in JSON
// (`NeedsReason`), the test for texts about sign-in, money, credentials or
// security (`weighty`), and the attention order the session lists sort by.
// Everything here is pure: no state, no input or output, no failure.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline_ui_contract::attention {

// Why a session waits for the person, in wire order.
enum class NeedsReason : std::uint8_t {
  approval,  // the agent waits for the person to allow or deny a tool
  decision,  // the agent replied and waits for a decision
  question,  // the agent replied with a question
  limit,     // the session hit a usage limit
  error,     // the session stopped on an error
};

constexpr auto json_words(NeedsReason) {
  return std::to_array<std::string_view>({"approval", "decision", "question", "limit", "error"});
}

// The attention class of a session. The first five classes are waiting ones
// and share their order with `NeedsReason`; `other` is a last turn that ended
// in a state these rules do not name, `nothing` a session that does not wait.
class Standing {
 public:
  enum Class : std::uint8_t { approval, decision, question, limit, error, other, nothing };

  // Implicit both ways, so that `Standing::approval` is a Standing and a
  // Standing can be switched on.
  constexpr Standing(Class c) : class_(c) {}
  constexpr operator Class() const { return class_; }

  // Classes a session from four facts of its summary row: the machine's
  // `needs_you` flag, its `attention` word for the last turn, and the
  // agent's `ask` with its `ask_kind`. Words are compared byte for byte.
  static Standing judge(bool needs_you, std::optional<std::string_view> attention, std::optional<std::string_view> ask,
                        std::optional<std::string_view> ask_kind);

  // The reason of a waiting class; none for `other` and `nothing`.
  constexpr std::optional<NeedsReason> reason() const {
    if (class_ >= other) return std::nullopt;
    return static_cast<NeedsReason>(class_);
  }

  constexpr bool waiting() const { return class_ < other; }

 private:
  Class class_;
};

// True when the text mentions sign-in, money, credentials or security: after
// Unicode lower-casing it contains "sign-in", "sign in", "$", "€" or "£", or
// one of its words (runs of Unicode letters and digits) is a listed word or
// begins with a listed prefix.
bool weighty(std::string_view text);

// The place of a session in the attention order, lower first: 0 approval,
// 1 a decision whose ask is weighty, 2 limit, 3 error, 4 a question or any
// other decision. None for a session that does not wait. Ties are the
// lists' own to break.
std::optional<std::uint8_t> attention_rank(Standing standing, std::optional<std::string_view> ask);

// True when the text holds nothing but Unicode white space (the empty text
// included).
bool blank(std::string_view text);

}  // namespace tessaline_ui_contract::attention
