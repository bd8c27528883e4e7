#pragma once

// The title bar's machine list: the web host asks its own machine list page
// for its plain-text form, in the process and through the same guard and
// layers as the window's requests, and reads the answer into menu entries
// or into a failure with a sentence for the person and a line for agents.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/host.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;

// One entry of the title bar's machine menu.
struct Machine {
  std::string id;    // the machine id exactly as the answer's line wrote it
  std::string name;  // the name, white space trimmed, never empty

  bool operator==(const Machine&) const = default;
};

// Why the list could not be given.
struct MachineListError {
  std::string human;  // one sentence for the person
  std::string agent;  // one line for agents and logs, its reason code first

  bool operator==(const MachineListError&) const = default;
};

using MachineList = std::expected<std::vector<Machine>, MachineListError>;

// The most of the list page's answer that is read.
inline constexpr std::size_t MACHINE_LIST_MAX_BYTES = 262'144;

// The rows of the list page's plain text: one line per machine, the id, a
// tab, the name. Lines that make no machine are skipped.
std::vector<Machine> machine_rows(std::string_view text);

// Judges the list page's answer: its status, whether it carried
// `x-tessaline-offline`, and its body (already within the size limit).
MachineList judge_machine_list(unsigned status, bool offline, std::string_view body);

// Asks the machine list page ("GET /tessalines/", `accept: text/plain`)
// through the host's own router and reads its answer. No time limit of its
// own, no retry.
asio::awaitable<MachineList> list_machines(host::Own own);

}  // namespace tessaline_desktop::signin
