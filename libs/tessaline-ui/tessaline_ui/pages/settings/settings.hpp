#pragma once

// The Global settings page of one machine: the person's own preferences
// (what Enter does, the cache-warning beep, desktop notifications) and the
// machine-wide settings (defaults for new sessions, feature switches,
// recaps). The page only reads; every form posts elsewhere: the defaults
// and features to the two saves here, Enter and the beep to the preference
// routes, recaps to the chat view's recap route.
//
// Routes, below a machine's pages:
//   GET  /settings                 the page                     (`index`)
//   POST /settings/_save           a toast: the new defaults    (`save`)
//   POST /settings/features/_save  a toast: the feature switches (`save_features`)

#include <cstddef>
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/machine_settings.hpp"
#include "tessaline_ui_contract/ops/slice_prefs.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::settings {

// The router state of the three handlers.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
};

// One feature switch the page offers: its name and what it does.
struct Feature {
  std::string_view name;
  std::string_view description;
};

// The switches in page order; the features save passes on only these.
inline constexpr std::array<Feature, 7> FEATURES = {{
    {"widgets", "Interactive visual artifacts (mermaid, chart, table, etc.)"},
    {"audio", "Text-to-speech audio widget"},
    {"surface_tools", "UI query tools (ping, DOM query, page info)"},
    {"watch", "Event subscriptions for inter-agent coordination"},
    {"session_mgmt", "Cross-session management CLI instructions"},
    {"secret_sharing", "Adds instructions for using secrets stored in the session vault."},
    {"interaction", "Adds instructions for asking other sessions questions and sending them mail."},
}};

// The refusal of an answer without one of the facts the page needs:
// code `refused` (403), the fact named in the agent line.
tessaline_ui_contract::PortError missing_facts(std::string_view name);

// "Never", "1 hour", "2 hours", "90 min", "90 seconds".
std::string sleep_label(std::uint64_t seconds);

// The whole page document. `defaults` is the answer's. Needs a rendering
// scope.
markup::Markup page(const tessaline_ui_contract::ops::machine::MachineSettings& settings,
                    const tessaline_ui_contract::ops::machine::PublicSettings& defaults,
                    const tessaline_ui_contract::ops::slice::Prefs& prefs);

// The failure as the whole Global settings page, with the failure's status
// (a 2xx one answered as 502).
Answer refused_page(const tessaline_ui_contract::PortError& error, const request::Frame& frame,
                    const RequestView& request);

// `settings/read`, then `prefs.read`, the facts checked, then the page.
boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request);

// The defaults form: five texts, each absent or as decoded.
struct SaveForm {
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> concurrency_group;
  std::optional<std::string> idle_timeout_secs;

  template <class = void>
  static constexpr auto json_record() {
    using R = SaveForm;
    return json::record<R>("SaveForm",
                           json::no_array,
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("system_prompt", &R::system_prompt, json::omit_if_absent),
                           json::field("append_system_prompt", &R::append_system_prompt, json::omit_if_absent),
                           json::field("concurrency_group", &R::concurrency_group, json::omit_if_absent),
                           json::field("idle_timeout_secs", &R::idle_timeout_secs, json::omit_if_absent));
  }
};
// The features request of a form body: its fields are the names of
// `FEATURES`, each the later value of a repeated one; other names are
// dropped, values pass unchanged.
tessaline_ui_contract::ops::machine::FeaturesSaveRequest features_request(std::string_view form);

boost::asio::awaitable<Answer> save(const PageState& state, SaveForm form);
boost::asio::awaitable<Answer> save_features(const PageState& state,
                                             tessaline_ui_contract::ops::machine::FeaturesSaveRequest request);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 3;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::settings
