/*
 * Bounds, reads and writes the page a message was written on. A context is measured by its written
 * JSON, and one over the bound is replaced by a reason. The shared tagging helpers read and write
 * the state word, while `state()` casts the variant's index, so `PageState` and the alternatives
 * must keep one order.
 */
#include "tessaline_ui_contract/ops/link_context.hpp"

#include <utility>

#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/link_tagging.hpp"

namespace tessaline_ui_contract::ops::link {

namespace {

constexpr std::string_view PAGE_EXPECTING = "a message page object with a \"state\", or [state, member]";
constexpr std::string_view SEEN_LENGTH = "struct variant MessagePage::Seen with 1 element";
constexpr std::string_view UNKNOWN_LENGTH = "struct variant MessagePage::Unknown with 1 element";

}  // namespace

std::size_t written_size(const PageContext& context) { return json::to_text(context).size(); }

MessagePage MessagePage::checked(PageContext context) {
  // Exactly 16384 bytes still gives `Seen`, 16385 gives `Unknown`. The measuring stands before the
  // move below, which takes the context's contents.
  if (written_size(context) > PAGE_CONTEXT_MAX_BYTES) {
    return MessagePage{Unknown{std::string(PAGE_TOO_LARGE)}};
  }
  return MessagePage{Seen{std::move(context)}};
}

void MessagePage::json_read(json::Reader& r, MessagePage& out) {
  // The callback serves the array form, where the one member after the state word is read by
  // position.
  tagging::read_tagged<PageState>(
      r, out.data, "state", PAGE_EXPECTING, [](std::size_t state, json::Reader& array, Data& data) {
        if (static_cast<PageState>(state) == PageState::seen) {
          Seen seen;
          tagging::read_fields_in_array(array, seen, 1, SEEN_LENGTH);
          data = std::move(seen);
        } else {
          Unknown unknown;
          tagging::read_fields_in_array(array, unknown, 1, UNKNOWN_LENGTH);
          data = std::move(unknown);
        }
      });
}

void MessagePage::json_write(json::Writer& w, const MessagePage& page) {
  tagging::write_variant<PageState>(w, "state", page.data);
}

}  // namespace tessaline_ui_contract::ops::link

// The readers and writers of this family's records, compiled once here.
namespace page_link = tessaline_ui_contract::ops::link;
TESSALINE_JSON_COMPILE(page_link::PageSubject);
TESSALINE_JSON_COMPILE(page_link::PageContext);
TESSALINE_JSON_COMPILE(page_link::MessagePage);
