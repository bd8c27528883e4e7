#pragma once

// A demonstration machine for the chat page: a scripted port that holds one
// session ("demo") with turns, pictures, a held prompt and a goal, answering
// every read the chat page and its routes make, `count` times each. The
// browser tests open the chat page drawn from it over the contract, and the
// chat page benchmark reads it through the relay.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/clock.hpp"
#include "test_support/scripted_port.hpp"

namespace tessaline_ui::chat_machine {

// The picture every prompt picture of the session shows: a 1x1 PNG.
inline constexpr const char* PICTURE_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Scripts `count` answers of each read on `port`; the session has `turns`
// turns (the window holds them all).
void script(test_support::ScriptedPort& port, std::size_t count, std::uint64_t turns = 3);

// Scripts the head's actions on "demo": pins and answers to its cards are
// taken, its fork turns and context read; its card list reads the two
// cards twice, then the second alone (the first was answered); a rename is
// refused as taken and a delete finds no session.
void script_actions(test_support::ScriptedPort& port, std::size_t count);
// The session tabs' reads and the Settings save on "demo", `count` times:
// its settings with the machine's choices, a save that succeeds, and info
// facts of several kinds.
void script_tabs(test_support::ScriptedPort& port, std::size_t count);

}  // namespace tessaline_ui::chat_machine
