#pragma once

// The session page's Settings and Tags tabs and the Settings form's save.
// The Settings tab shows the session's account (the picker for an admin,
// the name alone for everyone else), its sleep time and the form of its own
// settings; the save sends the form to the machine in one write and answers
// a toast. The Tags tab lists every tag a person may edit. Each tab first
// takes the session pages' shared step, then makes its own reads one after
// another; a failed read draws no part of the tab.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "markup/markup.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/accounts/account_picker.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/machine_session_settings.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session_tabs {

// The route state of the three tab routes: the mount's frame and the
// machine's port.
struct PageState {
  request::Frame frame;
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
};

// ---- the Settings tab ------------------------------------------------------

// The tab's query: what the account picker's post came back with.
struct PickerQuery {
  std::optional<std::string> pick;   // an account picked, awaiting confirmation
  std::optional<std::string> error;  // the code of a failed move
  std::optional<std::string> moved;  // the account the session was moved to

  bool operator==(const PickerQuery&) const = default;

  // The picker's note: each key copied unchanged, the error without detail.
  accounts::PickerNote note() const;

  template <class = void>
  static constexpr auto json_record() {
    using R = PickerQuery;
    return json::record<R>("PickerQuery",
                           json::no_array,
                           json::field("pick", &R::pick, json::omit_if_absent),
                           json::field("error", &R::error, json::omit_if_absent),
                           json::field("moved", &R::moved, json::omit_if_absent));
  }
};

// One sleep time the Sleep select offers.
struct SleepOption {
  std::uint64_t seconds = 0;
  std::string label;

  bool operator==(const SleepOption&) const = default;
};

// The settings read once every fact the tab draws is there: the permission
// prompt settings present, every sleep choice whole, the lists present (they
// may be empty).
struct Facts {
  tessaline_ui_contract::ops::machine::PublicSettings settings;   // the session's own
  tessaline_ui_contract::ops::machine::SessionSettingsRead read;  // the whole answer (models)
  std::vector<SleepOption> sleep_choices;                         // in the machine's order
  std::vector<std::string> efforts;
  std::vector<std::string> permission_modes;
  std::uint64_t idle_timeout_default_secs = 0;  // the machine's default sleep time

  bool operator==(const Facts&) const = default;

  // The facts, or `missing_facts` naming the first gap.
  static tessaline_ui_contract::Result<Facts> from_read(tessaline_ui_contract::ops::machine::SessionSettingsRead read);
};

// An incomplete settings read (code `refused`), naming what is missing.
tessaline_ui_contract::PortError missing_facts(std::string_view words);
// A session the head knows but whose settings read answered `not_found`.
tessaline_ui_contract::PortError no_stored_settings();

// The session's row for the account picker: the first rail row of the
// head's channel that was not answered from kept objects (`source`
// "machine"), else one made from the head's own row.
tessaline_ui_contract::ops::slice::SessionSummary picker_record(const rail::Facts& rail_facts,
                                                                const session_head::Head& head);

// The Account section for a viewer who is not an admin: the account's name,
// or the machine's own login. Needs a rendering scope.
markup::Markup account_without_usage(const std::optional<std::string>& account);
// The Sleep section: one select saved as soon as it changes. Needs a
// rendering scope.
markup::Markup sleep_section(std::string_view channel, const Facts& facts);
// The Settings form, saved on submit into `#settings-result`. Needs a
// rendering scope.
markup::Markup settings_form(std::string_view channel, const Facts& facts);
// A select whose first choice is the machine's default ("global"), then the
// current value when the machine does not offer it, then the choices.
markup::Markup override_choice(std::string_view label, std::string_view name, const std::vector<std::string>& choices,
                               const std::optional<std::string>& current);

// GET /sessions/{channel}/settings.
boost::asio::awaitable<session_head::Finished> settings_tab(const PageState& state, const RequestView& request,
                                                            RequestTarget uri, std::string channel, PickerQuery query);

// ---- the Settings save -----------------------------------------------------

// The posted Settings form, each field as posted (absent stays absent); the
// checkbox reads "true" or "false" and nothing else.
struct SaveSettingsForm {
  std::optional<std::string> model;
  std::optional<std::string> model_source;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> system_prompt;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> concurrency_group;
  std::optional<bool> interactive_permissions;
  std::optional<std::string> permission_timeout;

  bool operator==(const SaveSettingsForm&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SaveSettingsForm;
    return json::record<R>("SaveSettingsForm",
                           json::no_array,
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("model_source", &R::model_source, json::omit_if_absent),
                           json::field("effort", &R::effort, json::omit_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::omit_if_absent),
                           json::field("system_prompt", &R::system_prompt, json::omit_if_absent),
                           json::field("append_system_prompt", &R::append_system_prompt, json::omit_if_absent),
                           json::field("concurrency_group", &R::concurrency_group, json::omit_if_absent),
                           json::field("interactive_permissions", &R::interactive_permissions, json::omit_if_absent),
                           json::field("permission_timeout", &R::permission_timeout, json::omit_if_absent));
  }
};

// The sentence a "saved_remount_failed" answer begins with.
inline constexpr std::string_view REMOUNT_FAILED =
    "Settings were saved, but the session could not restart. Wake it again.";
// The details of a "saved_remount_failed" answer: the message after that
// sentence and the Unicode white space following it, or the whole message
// when it does not begin with the sentence.
std::string remount_details(std::string_view message);
// Only "admin_required" and "refused" refuse access here: a refused live
// prompt is the save's own failure, told in a toast.
bool is_access_refusal(const tessaline_ui_contract::PortError& error);

// POST /sessions/{channel}/settings/_save.
boost::asio::awaitable<session_head::Finished> save_settings(const PageState& state, const RequestView& request,
                                                             RequestTarget uri, std::string channel,
                                                             SaveSettingsForm form);

// ---- the Tags tab ----------------------------------------------------------

// The Tags card: every editable tag with its remove form, the add form, and
// the note on the flow engine's tags. Needs a rendering scope.
markup::Markup tags_card(std::string_view channel, const std::vector<std::string>& tags);

// GET /sessions/{channel}/tags.
boost::asio::awaitable<session_head::Finished> tags_tab(const PageState& state, const RequestView& request,
                                                        RequestTarget uri, std::string channel);

// ---- the routes ------------------------------------------------------------

// The handlers of the tab routes, each a function of the records its route
// reads (`form_record`).
boost::asio::awaitable<net::Response> settings_tab_route(const PageState& state, net::Request& request,
                                                         PickerQuery query);
boost::asio::awaitable<net::Response> save_settings_route(const PageState& state, net::Request& request,
                                                          SaveSettingsForm form);
boost::asio::awaitable<net::Response> tags_tab_route(const PageState& state, net::Request& request);

}  // namespace tessaline_ui::pages::session_tabs
