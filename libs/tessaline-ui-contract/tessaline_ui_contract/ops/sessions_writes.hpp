#pragma once

// The bodies of the session writes that take more than a channel: create,
// adopt, fork, rename, pin, tag edits, withdrawing a held message and sending
// a composer message. Each is answered with `SessionAction`.
//
// Texts are free on both sides: no length, blank or word is checked here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/link_context.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"

namespace tessaline_ui_contract::ops::sessions {

// A new session. The optional keys are left out when absent.
struct SessionCreateRequest {
  std::string channel;
  std::string project_dir;
  std::optional<json::Value> settings;  // passed to the machine as it is
  std::optional<std::string> initial_prompt;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> worktree;  // work in a git worktree of its own

  bool operator==(const SessionCreateRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionCreateRequest;
    return json::record<R>("SessionCreateRequest",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("project_dir", &R::project_dir),
                           json::field("settings", &R::settings, json::omit_if_absent),
                           json::field("initial_prompt", &R::initial_prompt, json::omit_if_absent),
                           json::field("tags", &R::tags, json::omit_if_absent),
                           json::field("worktree", &R::worktree, json::omit_if_absent));
  }
};

// Taking over a session started outside the system. The positional form
// holds all three values, the last two possibly null.
struct SessionAdoptRequest {
  std::string claude_session_id;
  std::optional<std::string> channel;
  std::optional<std::string> account;

  bool operator==(const SessionAdoptRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionAdoptRequest;
    return json::record<R>("SessionAdoptRequest",
                           json::array_with_all_fields,
                           json::field("claude_session_id", &R::claude_session_id),
                           json::field("channel", &R::channel, json::null_if_absent),
                           json::field("account", &R::account, json::null_if_absent));
  }
};

// A new session from a copy of an existing one, whole or cut after the turn
// that `turn_index` names. The positional form holds all four values.
struct SessionForkRequest {
  std::string channel;
  std::string name;
  std::optional<std::int32_t> turn_index;
  std::optional<std::string> initial_prompt;

  bool operator==(const SessionForkRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionForkRequest;
    return json::record<R>("SessionForkRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("name", &R::name),
                           json::field("turn_index", &R::turn_index, json::null_if_absent),
                           json::field("initial_prompt", &R::initial_prompt, json::null_if_absent));
  }
};

struct SessionRenameRequest {
  std::string channel;
  std::string new_channel;

  bool operator==(const SessionRenameRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionRenameRequest;
    return json::record<R>("SessionRenameRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("new_channel", &R::new_channel));
  }
};

struct SessionPinRequest {
  std::string channel;
  bool pinned = false;

  bool operator==(const SessionPinRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionPinRequest;
    return json::record<R>("SessionPinRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("pinned", &R::pinned));
  }
};

// One change to a session's tags: one tag to add and/or one to remove.
struct SessionTagsEditRequest {
  std::string channel;
  std::optional<std::string> add;
  std::optional<std::string> remove;

  bool operator==(const SessionTagsEditRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionTagsEditRequest;
    return json::record<R>("SessionTagsEditRequest",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("add", &R::add, json::null_if_absent),
                           json::field("remove", &R::remove, json::null_if_absent));
  }
};

// Withdraws a message that waits to be delivered, by its "live/held" id.
struct HeldCancelRequest {
  std::string channel;
  std::string id;

  bool operator==(const HeldCancelRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HeldCancelRequest;
    return json::record<R>("HeldCancelRequest",
                           json::array_with_all_fields,
                           json::field("channel", &R::channel),
                           json::field("id", &R::id));
  }
};

// A message from the composer bar. "page" is left out when absent; every
// other absent optional key is written as null. The page is read by its own
// rules (a page that does not read fails the whole body) and passed on as it
// was read, without measuring its context again.
struct ComposerSendRequest {
  std::string channel;
  std::string message;  // may be empty
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::vector<live::PromptImage>> images;
  std::optional<link::MessagePage> page;

  bool operator==(const ComposerSendRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ComposerSendRequest;
    return json::record<R>("ComposerSendRequest",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("message", &R::message),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::null_if_absent),
                           json::field("images", &R::images, json::null_if_absent),
                           json::field("page", &R::page, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_writes.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionCreateRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionAdoptRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionForkRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionRenameRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionPinRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionTagsEditRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::HeldCancelRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::ComposerSendRequest);
