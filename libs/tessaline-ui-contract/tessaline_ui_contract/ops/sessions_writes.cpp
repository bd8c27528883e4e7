#include "tessaline_ui_contract/ops/sessions_writes.hpp"

#include "tessaline_ui_contract/json/record_impl.hpp"

namespace tessaline_ui_contract::ops::sessions {

namespace {

constexpr const char* PAGE_REFUSED =
    "invalid value: expected a message page tagged \"seen\" with a context or \"unknown\" with a reason";

// The content a page's state word needs: a context record for "seen" (an
// object or its positional array), a reason text for "unknown".
bool content_fits(const std::string& state, const json::Value* content) {
  if (content == nullptr) return false;
  if (state == "seen") return content->as_object() != nullptr || content->as_array() != nullptr;
  if (state == "unknown") return content->as_string() != nullptr;
  return false;
}

}  // namespace

const char* check_message_page(const std::optional<json::Value>& page) {
  if (!page) return nullptr;
  if (page->as_object() != nullptr) {
    const json::Value* state = page->find("state");
    if (state == nullptr || state->as_string() == nullptr) return PAGE_REFUSED;
    const json::Value* content = page->find(*state->as_string() == "seen" ? "context" : "reason");
    return content_fits(*state->as_string(), content) ? nullptr : PAGE_REFUSED;
  }
  if (const auto* items = page->as_array()) {
    if (items->size() != 2 || (*items)[0].as_string() == nullptr) return PAGE_REFUSED;
    return content_fits(*(*items)[0].as_string(), &(*items)[1]) ? nullptr : PAGE_REFUSED;
  }
  return PAGE_REFUSED;
}

}  // namespace tessaline_ui_contract::ops::sessions

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::SessionCreateRequest);
TESSALINE_JSON_COMPILE(sessions::SessionAdoptRequest);
TESSALINE_JSON_COMPILE(sessions::SessionForkRequest);
TESSALINE_JSON_COMPILE(sessions::SessionRenameRequest);
TESSALINE_JSON_COMPILE(sessions::SessionPinRequest);
TESSALINE_JSON_COMPILE(sessions::SessionTagsEditRequest);
TESSALINE_JSON_COMPILE(sessions::HeldCancelRequest);
TESSALINE_JSON_COMPILE(sessions::ComposerSendRequest);
