/*
 * Reads and writes the messages of the page link, tagged by "type", and checks the names a page
 * chooses. Both directions go through the shared tagging helpers, while `type()` casts the
 * variant's index, so each enum and its `Data` alternatives must keep one order. `LinkUp` also
 * hands over a reader for the positional array form; `LinkDown` passes none.
 */
#include "tessaline_ui_contract/ops/link_messages.hpp"

#include <utility>

#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/link_tagging.hpp"

namespace tessaline_ui_contract::ops::link {

namespace {

constexpr std::string_view LINK_UP_EXPECTING = "a page link message object with a \"type\", or [type, members...]";
constexpr std::string_view LINK_DOWN_EXPECTING = "a page link message object with a \"type\"";

// Reads the members of a positional message after its type word.
void read_link_up_array(std::size_t type, json::Reader& r, LinkUp::Data& data) {
  switch (static_cast<LinkUpType>(type)) {
    case LinkUpType::subscribe: {
      LinkUp::Subscribe v;
      // Four members suffice: sub, proof, machine and channel. A shorter array leaves `after` and
      // `since` absent and `goal` false.
      tagging::read_fields_in_array(r, v, 4, "struct variant LinkUp::Subscribe with 7 elements");
      data = std::move(v);
      return;
    }
    case LinkUpType::unsubscribe: {
      LinkUp::Unsubscribe v;
      tagging::read_fields_in_array(r, v, 1, "struct variant LinkUp::Unsubscribe with 1 element");
      data = std::move(v);
      return;
    }
    case LinkUpType::page_context: {
      LinkUp::PageContext v;
      // All seven are required, since no field of this record is optional or defaulted.
      tagging::read_fields_in_array(r, v, 7, "struct variant LinkUp::PageContext with 7 elements");
      data = std::move(v);
      return;
    }
  }
}

// Plain range comparisons keep the rule independent of the locale and refuse every byte of a
// non-ASCII character.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool valid_link_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!is_name_byte(c)) return false;
  }
  return true;
}

void LinkUp::json_read(json::Reader& r, LinkUp& out) {
  tagging::read_tagged<LinkUpType>(r, out.data, "type", LINK_UP_EXPECTING, &read_link_up_array);
}

void LinkUp::json_write(json::Writer& w, const LinkUp& message) {
  tagging::write_variant<LinkUpType>(w, "type", message.data);
}

void LinkDown::json_read(json::Reader& r, LinkDown& out) {
  tagging::read_tagged<LinkDownType>(r, out.data, "type", LINK_DOWN_EXPECTING);
}

void LinkDown::json_write(json::Writer& w, const LinkDown& message) {
  tagging::write_variant<LinkDownType>(w, "type", message.data);
}

}  // namespace tessaline_ui_contract::ops::link

// The readers and writers of this family's records, compiled once here.
namespace page_link = tessaline_ui_contract::ops::link;
TESSALINE_JSON_COMPILE(page_link::LinkUp);
TESSALINE_JSON_COMPILE(page_link::LinkDown);
TESSALINE_JSON_COMPILE(page_link::HubJoin);
