/*
 * Works out the derived fields of the phone answers from a heartbeat time, a capabilities
 * handshake and a session's standing, and compiles the records' JSON code. For a handshake, the
 * feature flags come first, and the update verdict and its sentence follow from them. No state is
 * kept between calls, and the current time is passed in.
 */
#include "tessaline_ui_contract/ops/phone_api.hpp"

#include "json/record_impl.hpp"
#include "tessaline_ui_contract/op.hpp"

namespace tessaline_ui_contract::ops::phone {

bool heartbeat_online(std::optional<std::chrono::system_clock::time_point> last,
                      std::chrono::system_clock::time_point now) {
  if (!last) return false;
  // A heartbeat from the future has no age yet.
  return now < *last + HEARTBEAT_FRESH;
}

PhoneFeatures PhoneFeatures::of(const slice::Capabilities& capabilities) {
  PhoneFeatures f;
  // Another major returns before any operation is looked up, so the flags stay false and
  // `needs_update()` is true.
  if (capabilities.contract_major != slice::Capabilities::CONTRACT_MAJOR) return f;
  f.sessions = capabilities.offers(Op::SessionsSummary);
  f.transcript = capabilities.offers(Op::SessionsTranscript);
  f.message = capabilities.offers(Op::SessionsEventFull);
  f.events = capabilities.offers(Op::LivePageEvents);
  f.prompt = capabilities.offers(Op::LivePrompt);
  f.stop = capabilities.offers(Op::LiveInterrupt);
  f.approvals = capabilities.offers(Op::LivePermissions);
  f.answer = capabilities.offers(Op::LiveAnswer);
  f.watch = capabilities.offers(Op::SessionsWatch);
  f.seen = capabilities.offers(Op::SessionsSeen);
  return f;
}

PhoneCapabilities PhoneCapabilities::of(std::string machine, const slice::Capabilities& capabilities) {
  PhoneCapabilities out;
  out.machine = std::move(machine);
  // Copied whatever the contract major, so a machine with every flag false can still show its
  // version.
  out.version = capabilities.daemon_version;
  out.features = PhoneFeatures::of(capabilities);
  // Must follow the flags: lacking only `stop` leaves this false, lacking `prompt` makes it true.
  out.needs_update = out.features.needs_update();
  if (out.needs_update) out.human = std::string(NEEDS_UPDATE_HUMAN);
  return out;
}

// Overwrites all four fields, so calling it again on a row leaves no stale reason or rank.
void PhoneSession::set_standing(attention::Standing standing, std::optional<std::string_view> ask) {
  needs_you = standing.waiting();
  reason = standing.reason();
  rank = attention::attention_rank(standing, ask);
  unread = standing == attention::Standing::other;
}

}  // namespace tessaline_ui_contract::ops::phone

// The readers and writers of this family's records, compiled once here.
namespace phone = tessaline_ui_contract::ops::phone;
TESSALINE_JSON_COMPILE(phone::PhoneMachine);
TESSALINE_JSON_COMPILE(phone::PhoneMachines);
TESSALINE_JSON_COMPILE(phone::PhoneFeatures);
TESSALINE_JSON_COMPILE(phone::PhoneCapabilities);
TESSALINE_JSON_COMPILE(phone::PhoneSession);
TESSALINE_JSON_COMPILE(phone::PhoneSessions);
TESSALINE_JSON_COMPILE(phone::PhoneSessionsChanged);
TESSALINE_JSON_COMPILE(phone::PhoneApproval);
TESSALINE_JSON_COMPILE(phone::PhoneApprovals);
