#pragma once

// The hosted Machines page: the body (`machines`) with its rows' state lines
// (`state_line`) and the reach notice (`reach_notice`), and the whole HTML
// document the hosted machine pages stand in (`document`). The classes, ids
// and data attributes are the contract with `machines.css` and the page's
// three scripts (`islands/machine-pane.js`, `islands/machine-share.js`,
// `islands/machine-reach.js`).
//
// Every function is pure apart from reading the rendering context (for the
// addresses of embedded files: `document` always, `machines` and
// `reach_notice` when the view has a reach address), and writes its markup
// in one pass, without white space between elements; every text is escaped.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/states.hpp"

namespace tessaline_ui::states {

// Why the organisation's machines could not be read: the sentence for the
// person and the agent line.
struct MachinesFailed {
  std::string human;
  std::string agent;
};

// The machines that were read, in the order to show, and the chosen one.
struct MachinesListed {
  std::vector<Machine> machines;
  std::optional<std::string> current;  // the chosen machine's id
};

// Everything the Machines page needs.
struct MachinesView {
  // The chosen machine's sessions, already drawn; the pane script loads
  // them when absent.
  std::optional<markup::Markup> sessions;
  // The address of the Machines page itself.
  std::string list_href;
  // The address of Connect a machine.
  std::string connect_href;
  // The failure, or the machines.
  std::variant<MachinesFailed, MachinesListed> outcome;
  // The reach notice shown above the list.
  std::optional<std::string> notice;
  // The address of the reach answer; turns on the live reach words.
  std::optional<std::string> reach_src;
  // On a phone, show the chosen machine's pane instead of the list.
  bool pane = false;
};

// A machine's state line; `current` for the chosen row (its empty session
// count slot).
markup::Markup state_line(const Machine& machine, bool current);

// The reach notice box and the reach script; empty without a notice and a
// reach address.
markup::Markup reach_notice(const MachinesView& view);

// The body of the Machines page.
markup::Markup machines(const MachinesView& view);

// The whole HTML document of the hosted machine pages around `body`,
// titled "{title} · Tessaline". Needs a rendering scope.
markup::Markup document(std::string_view title, const markup::Markup& body);

}  // namespace tessaline_ui::states
