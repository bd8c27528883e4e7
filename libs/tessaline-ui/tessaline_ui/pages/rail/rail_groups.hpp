#pragma once

// The rail's groups below Needs you: Pinned first, then six groups by what
// a family is doing (Idle, Background, Busy, Observing, Asleep, Closed). A
// family is in the group of its most active member; a family that waits
// for the person is left out (Needs you draws it).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"
#include "tessaline_ui/pages/rail/rail_piece.hpp"
#include "tessaline_ui/pages/rail/rail_tree.hpp"

namespace tessaline_ui::pages::rail {

// The status groups in drawing order.
enum class Group : std::uint8_t { Idle, Background, Busy, Observing, Asleep, Closed };

// The group of one session by its status and background record.
Group group_of(const Session& session);
// Replaces `group` by the session's own group when that one is more active,
// then walks the session's family.
void family_group(const Session& session, const Children& children, std::size_t depth, Group& group);

// The Pinned block and the status groups of the shown sessions (the
// narrowed list, in the machine's order), without the waiting families.
// Needs a rendering scope.
Piece render_groups_without_waiting(const std::vector<Session>& shown, std::optional<std::string_view> selected,
                                    const Narrow& narrow, const Facts& facts, Mode mode, const Have& have);

}  // namespace tessaline_ui::pages::rail
