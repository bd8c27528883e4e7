// The chat page's page-bundle reads.

#include "tessaline_ui/pages/chat_view/chat_bundle.hpp"

#include <string>

#include "json/query.hpp"
#include "json/record.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::chat_view {

namespace contract = tessaline_ui_contract;
using contract::Op;
using contract::http::BundleRead;

std::vector<BundleRead> bundle_reads(std::string_view channel, bool admin,
                                     const std::vector<std::string>& open_groups) {
  namespace sessions = contract::ops::sessions;
  namespace slice = contract::ops::slice;
  // One default-built read serves as the body of the plain entries and of the rail's summary
  // below.
  const slice::Read read;
  const sessions::SessionTarget target{std::string(channel)};
  // The window's request as the route writes it, so that the route's own
  // read matches it exactly.
  sessions::SessionTranscriptRequest window;
  window.channel = std::string(channel);
  window.n = FIRST_PAINT_TURNS;
  window.view = "chat";

  std::vector<BundleRead> out;
  auto plain = [&](Op op) { out.push_back(BundleRead{op, json::to_query(read), json::to_value(read)}); };
  out.push_back(BundleRead{Op::SessionsTranscript, json::to_query(window), json::to_value(window)});
  // `BundleRead::of` may give nothing, and then the entry is dropped and the list is one shorter,
  // so a caller must not find entries by position.
  if (auto composer = BundleRead::of(Op::SessionsComposerFacts, target)) out.push_back(std::move(*composer));
  plain(Op::PrefsRead);
  plain(Op::Capabilities);
  if (auto activity = BundleRead::of(Op::SessionsActivity, target)) out.push_back(std::move(*activity));
  plain(Op::RecapSettingsRead);
  // The rail's query is written by hand because its keys are not part of `read`. Channel "c1" with
  // groups "a" and "b" gives `window=first&sel=c1&open=`, then the encoded form of "a,b".
  std::string rail = "window=first&sel=";
  json::append_form_encoded(rail, channel);
  if (!open_groups.empty()) {
    std::string joined;
    // The groups are joined first and encoded as one value, so the rail carries a single `open`
    // key; with no groups the key is absent rather than empty.
    for (std::size_t i = 0; i < open_groups.size(); ++i) {
      if (i > 0) joined += ",";
      joined += open_groups[i];
    }
    rail += "&open=";
    json::append_form_encoded(rail, joined);
  }
  out.push_back(BundleRead{Op::SessionsSummary, std::move(rail), json::to_value(read)});
  if (admin) plain(Op::AccountsRead);
  return out;
}

}  // namespace tessaline_ui::pages::chat_view
