/*
 * Folds a machine's status word into one of three phone states, builds the line for a permission
 * request, and holds the compiled JSON code for both kinds of value.
 */
#include "tessaline_ui_contract/ops/person.hpp"

#include <utility>
#include <vector>

#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::phone {

std::optional<PersonStatus> person_status_from_machine(std::string_view machine_status) {
  struct Fold {
    std::string_view word;
    PersonStatus status;
  };
  // Each word appears once, so the order of rows does not affect the result; "compacting" gives
  // working, while "Busy" matches no row.
  static constexpr Fold folds[] = {
      {"busy", PersonStatus::working},
      {"working", PersonStatus::working},
      {"starting", PersonStatus::working},
      {"requesting", PersonStatus::working},
      {"compacting", PersonStatus::working},
      // A running session that waits for nothing the person asked is idle.
      {"idle", PersonStatus::idle},
      {"running", PersonStatus::idle},
      {"observing", PersonStatus::idle},
      {"historical", PersonStatus::idle},
      {"closed", PersonStatus::asleep},
      {"asleep", PersonStatus::asleep},
      {"sleeping", PersonStatus::asleep},
  };
  for (const Fold& fold : folds) {
    if (fold.word == machine_status) return fold.status;
  }
  // An unknown word stays distinct from idle, so the caller must handle the empty result.
  return std::nullopt;
}

PersonMessage PersonMessage::approval_line(std::string request_id, std::optional<std::string> tool,
                                           ApprovalState state) {
  PersonMessage line;
  // The id must be built before `request_id` is moved into the reference below; "r7" gives "a:r7"
  // here and stays "r7" there.
  line.id = "a:" + request_id;
  line.kind = PersonKind::approval;
  line.approval = ApprovalRef{std::move(request_id), std::move(tool), state};
  return line;
}

}  // namespace tessaline_ui_contract::ops::phone

// The readers and writers of this family's records, compiled once here.
namespace phone = tessaline_ui_contract::ops::phone;
TESSALINE_JSON_COMPILE(phone::ApprovalRef);
TESSALINE_JSON_COMPILE(phone::PersonMessage);
// The header has no extern declaration for this list or the two optionals below, only for their
// element types.
TESSALINE_JSON_COMPILE(std::vector<phone::PersonMessage>);
TESSALINE_JSON_COMPILE(std::optional<phone::ApprovalRef>);
TESSALINE_JSON_COMPILE(std::optional<phone::PersonStatus>);
TESSALINE_JSON_COMPILE(phone::PersonKind);
TESSALINE_JSON_COMPILE(phone::PersonStatus);
TESSALINE_JSON_COMPILE(phone::PersonControl);
TESSALINE_JSON_COMPILE(phone::ApprovalState);
