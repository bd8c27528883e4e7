/*
 * Reads and writes a hub frame as one JSON object whose "type" word selects the variant
 * alternative, and compiles the family's JSON code.
 */
#include "tessaline_ui_contract/ops/hub.hpp"

#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/link_tagging.hpp"

namespace tessaline_ui_contract::ops::hub {

namespace {
constexpr std::string_view FRAME_EXPECTING = "a hub frame object with a \"type\"";
}  // namespace

void HubFrame::json_read(json::Reader& r, HubFrame& out) {
  tagging::read_tagged<HubFrameType>(r, out.data, "type", FRAME_EXPECTING);
}

void HubFrame::json_write(json::Writer& w, const HubFrame& frame) {
  // `HubFrameType`, its words and `HubFrame::Data` must keep one order: index 2 is `message` in
  // all three.
  tagging::write_variant<HubFrameType>(w, "type", frame.data);
}

}  // namespace tessaline_ui_contract::ops::hub

// The readers and writers of this family's records, compiled once here.
namespace hub = tessaline_ui_contract::ops::hub;
TESSALINE_JSON_COMPILE(hub::HubCost);
TESSALINE_JSON_COMPILE(hub::HubFrame);
TESSALINE_JSON_COMPILE(hub::HubOlder);
