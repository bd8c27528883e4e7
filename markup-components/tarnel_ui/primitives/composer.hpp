#pragma once

// The message box of a session: a form with a textarea, a row of chips and
// controls, optional voice and interrupt buttons, the send button and a
// status line, in four states. Its behaviour in the browser belongs to the
// page script, which finds it by the classes written here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "markup/markup.hpp"

namespace tarnel_ui::primitives::composer {

using markup::Markup;

enum class State : std::uint8_t { Ready, Growing, Executing, Asleep };

struct Chip {
  std::string label{};
  std::optional<Markup> leading{};
  std::optional<Markup> trailing{};
  bool accent = false;
};

struct Props {
  std::string action{};  // the form's action address
  std::string method = "post";
  std::string name = "message";  // the textarea's field name
  std::string placeholder{};
  std::string value{};  // the draft already in the box
  std::vector<Chip> chips{};
  std::vector<Markup> controls{};                 // each drawn as a control chip
  std::vector<Markup> tools{};                    // further buttons, as they are
  std::string send_label = "Send";                // also the wake button's text when asleep
  std::optional<std::string> interrupt_label{};   // shown while executing
  std::optional<std::string> secondary_action{};  // the form the interrupt button submits
  std::optional<std::string> kbd{};               // key hint inside the send button
  std::optional<Markup> status{};
  std::optional<std::string> aria_label{};
  std::optional<Markup> prefix{};  // first inside the field (the sleep bar when asleep)
  bool voice = false;
  bool flat = false;
  bool icon_send = false;
  State state = State::Ready;
};

// The secondary form has this fixed id, so one page holds at most one
// composer with a secondary action.
Markup render(Props props);

}  // namespace tarnel_ui::primitives::composer
