// The session's address and the checks of its head's facts.

#include "tessaline_ui/pages/session_head/session_head.hpp"

#include <utility>

#include "json/date_time.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::pages::session_head {

namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace live = contract::ops::live;

// The checks here all fail with this one value, so a caller learns that a fact was absent but not
// which one. The first text is for people and the second for agents, and refused_page passes the
// two on separately.
contract::PortError missing_facts() {
  return contract::PortError{
      contract::ErrorCode::refused,
      {"This machine sent an incomplete session record, so this session page can't be shown. Update the Tessaline "
       "on that machine, then reload this page.",
       "missing_facts; cause: sessions/head returned no session, status, project folder, tags, fork facts, family, "
       "permissions, cost or context, or a permission card without its tool, input or interaction flag; fix: update "
       "the machine's Tessaline so sessions/head sends every fact"}};
}

// There are three outcomes. With all fields absent it succeeds with no fact, with both head total
// and turn count it gives the fact, and any other mix is refused. A head total of 0.80 with 4
// turns gives {0.80, 4}, while a total_usd of 1.20 alone is refused.
contract::Result<std::optional<session_views::CostFact>> cost(const live::LiveCost& record) {
  if (!record.total_usd && !record.head_total_usd && !record.turn_count)
    return std::optional<session_views::CostFact>();
  if (record.head_total_usd && record.turn_count)
    return session_views::CostFact{*record.head_total_usd, *record.turn_count};
  return std::unexpected(missing_facts());
}

// An absent `used` is a normal answer and gives an empty fact, but `used` without `measured` is
// refused. The window and the model are passed on as they came, present or not.
contract::Result<std::optional<session_views::ContextFact>> context(const live::LiveContext& record) {
  if (!record.used) return std::optional<session_views::ContextFact>();
  if (!record.measured) return std::unexpected(missing_facts());
  return session_views::ContextFact{*record.used, record.window, record.model, *record.measured};
}

// The status must be present and also be a word that rail::parse_status accepts. An absent
// needs_you counts as false, and of the background only its presence is kept.
contract::Result<Relative> relative(const sessions::SessionRow& row) {
  if (!row.status) return std::unexpected(missing_facts());
  auto status = rail::parse_status(*row.status);
  if (!status) return std::unexpected(missing_facts());
  return Relative{row.channel, row.background.has_value(), row.needs_you.value_or(false), *status};
}

// The three required fields are tested before the first dereference. The others are moved across
// unchecked, so a card without a description or a blocked path is still drawn.
contract::Result<Permission> permission(live::PermissionFact fact) {
  if (!fact.tool_name || !fact.input || !fact.requires_user_interaction) return std::unexpected(missing_facts());
  Permission out;
  out.request_id = std::move(fact.request_id);
  out.tool_name = std::move(*fact.tool_name);
  out.description = std::move(fact.description);
  out.decision_reason = std::move(fact.decision_reason);
  out.blocked_path = std::move(fact.blocked_path);
  out.agent_id = std::move(fact.agent_id);
  out.input = std::move(*fact.input);
  out.requires_user_interaction = *fact.requires_user_interaction;
  return out;
}

namespace session_facts_impl {

// An RFC 3339 time as an instant (offsets applied), or none.
std::optional<std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>> instant(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto read = json::read_date_time(*text);
  if (!read) return std::nullopt;
  // A pair compares its first member first, so the seconds decide and the fraction only breaks
  // ties: 10:00:00.5 comes after 10:00:00.
  return std::pair{read->seconds, read->fraction};
}

// The family row that started the session: the one named by the parent
// id, else the first created strictly before the session.
const sessions::SessionRow* parent_row(const std::vector<sessions::SessionRow>& family, const sessions::SessionRow& own,
                                       const std::optional<std::string>& wanted) {
  // A wanted id is final. When no row carries it there is no parent, and the creation times are
  // not tried.
  if (wanted) {
    for (const auto& row : family) {
      if (row.id == *wanted) return &row;
    }
    return nullptr;
  }
  const auto own_time = instant(own.created_at);
  if (!own_time) return nullptr;
  // The first match in list order wins, not the nearest in time. For a session created at 12:00
  // and rows at 13:00, 11:00 and 11:30, the row at 11:00 is returned. Rows without a readable time
  // are passed over, and an equal time does not count.
  for (const auto& row : family) {
    const auto time = instant(row.created_at);
    if (time && *time < *own_time) return &row;
  }
  return nullptr;
}

}  // namespace session_facts_impl

contract::Result<Head> Head::from_read(sessions::SessionHead read, std::optional<std::string> parent_hint) {
  if (!read.session || !read.fork || !read.family) return std::unexpected(missing_facts());
  Head head;
  const sessions::SessionRow& own = *read.session;

  // The family: the parent row, then everyone else as children.
  const std::optional<std::string>& wanted = read.parent_id ? read.parent_id : parent_hint;
  // The result points into read.family and is compared by address below, so that vector must not
  // change before the loop ends. The hint counts only when the read itself has no parent id.
  const sessions::SessionRow* parent = session_facts_impl::parent_row(*read.family, own, wanted);
  for (const auto& row : *read.family) {
    // The session's own row is skipped before its status is checked. It therefore never becomes
    // its own parent or child, even when the parent id names it.
    if (row.id == own.id) continue;
    auto kin = relative(row);
    // One relative without a usable status refuses the whole head instead of leaving a gap in the
    // family.
    if (!kin) return std::unexpected(std::move(kin.error()));
    if (&row == parent) {
      head.started_by = std::move(*kin);
    } else {
      head.children.push_back(std::move(*kin));
    }
  }

  if (!read.permissions) return std::unexpected(missing_facts());
  head.permissions.reserve(read.permissions->size());
  for (auto& fact : *read.permissions) {
    // Each card's strings are moved out of the read, so read.permissions must not be used after
    // this loop.
    auto card = permission(std::move(fact));
    if (!card) return std::unexpected(std::move(card.error()));
    head.permissions.push_back(std::move(*card));
  }

  head.channel = std::move(read.channel);
  head.renamed_to = std::move(read.renamed_to);

  if (!own.status) return std::unexpected(missing_facts());
  auto status = rail::parse_status(*own.status);
  if (!status) return std::unexpected(missing_facts());
  head.status = *status;
  if (!own.project_dir) return std::unexpected(missing_facts());
  head.project_dir = *own.project_dir;
  head.worktree_branch = own.worktree_branch;
  head.parent_channel = own.parent_channel;
  if (!own.tags) return std::unexpected(missing_facts());
  head.tags = *own.tags;
  head.account = own.account;
  head.provider_account = own.provider_account;
  head.pinned = own.pinned_at.has_value();
  head.fork_turn = own.fork_turn;
  head.fork.transcript_bytes = read.fork->transcript_bytes;
  head.fork.settings_model = read.fork->settings_model;
  if (!read.fork->has_transcript || !read.fork->suggested_fork_name) return std::unexpected(missing_facts());
  head.fork.no_transcript = !*read.fork->has_transcript;
  head.fork.suggested_fork_name = *read.fork->suggested_fork_name;

  if (!read.cost) return std::unexpected(missing_facts());
  // The qualifier is needed: inside this member function a plain `cost` would find the field of
  // Head, not the function. The same holds for `context` below.
  auto cost_fact = session_head::cost(*read.cost);
  if (!cost_fact) return std::unexpected(std::move(cost_fact.error()));
  head.cost = std::move(*cost_fact);

  if (!read.context) return std::unexpected(missing_facts());
  auto context_fact = session_head::context(*read.context);
  if (!context_fact) return std::unexpected(std::move(context_fact.error()));
  head.context = std::move(*context_fact);
  // An empty optional does not equal false, so this is true only when the machine said measured =
  // false and sent no usage. With both absent it stays false.
  head.context_not_shown = !read.context->used && read.context->measured == false;

  // This move has to come after the last use of `own`, which is a reference into read.session.
  head.session = std::move(*read.session);
  head.can_answer = read.can_answer;
  head.resumable = read.resumable;
  return head;
}

}  // namespace tessaline_ui::pages::session_head
