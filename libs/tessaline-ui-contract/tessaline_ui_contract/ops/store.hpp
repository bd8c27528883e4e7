#pragma once

// The records of the store reads: "store/tags.read" (request `Read`, answer
// `StoreTags`), "store/completions.read" (`StoreOptionalChannel`,
// `StoreCompletions`) and "store/commands.read" (`StoreOptionalChannel`,
// `StoreCommands`).
//
// Every writer writes every key in declaration order, null for none.
// Readers take a missing key and null alike as none, skip unknown keys and
// refuse a repeated one. A list that is absent differs from an empty one.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::store {

// The longest channel a store request carries, in UTF-8 bytes.
inline constexpr std::size_t STORE_CHANNEL_MAX_BYTES = 200;

// Refuses a channel over 200 bytes with "expected at most 200 bytes"; a
// blank or empty channel passes, and so does none.
const char* check_store_channel(const std::optional<std::string>& channel);

// The request of the completion and command lists: the session they are
// asked for, or none. As a query: the pair "channel=..." when given, nothing
// when none. As JSON: {"channel": text or null}.
struct StoreOptionalChannel {
  std::optional<std::string> channel;

  bool operator==(const StoreOptionalChannel&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreOptionalChannel;
    return json::record<R>("StoreOptionalChannel",
                           json::array_any_length,
                           json::field("channel", &R::channel, json::null_if_absent, check_store_channel));
  }
};

// One entry of the command palette.
struct StoreCommand {
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::string> url;  // where the entry leads

  bool operator==(const StoreCommand&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreCommand;
    return json::record<R>("StoreCommand",
                           json::array_any_length,
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("url", &R::url, json::null_if_absent));
  }
};

// The answer of "store/commands.read".
struct StoreCommands {
  std::optional<std::vector<StoreCommand>> commands;

  bool operator==(const StoreCommands&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreCommands;
    return json::record<R>(
        "StoreCommands", json::array_any_length, json::field("commands", &R::commands, json::null_if_absent));
  }
};

// One command offered for completion.
struct StoreCompletion {
  std::string name;
  std::optional<std::string> desc;

  bool operator==(const StoreCompletion&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreCompletion;
    return json::record<R>("StoreCompletion",
                           json::array_at_least(1),
                           json::field("name", &R::name),
                           json::field("desc", &R::desc, json::null_if_absent));
  }
};

// The answer of "store/completions.read": the commands and session names the
// message box offers.
struct StoreCompletions {
  std::optional<std::vector<StoreCompletion>> commands;
  std::optional<bool> commands_known;  // whether the machine knows its command list
  std::optional<std::vector<std::string>> sessions;

  bool operator==(const StoreCompletions&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreCompletions;
    return json::record<R>("StoreCompletions",
                           json::array_any_length,
                           json::field("commands", &R::commands, json::null_if_absent),
                           json::field("commands_known", &R::commands_known, json::null_if_absent),
                           json::field("sessions", &R::sessions, json::null_if_absent));
  }
};

// One session of the tags board, with its facts as the machine gives them.
struct StoreTaggedSession {
  std::string id;
  std::string channel;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> status;
  std::optional<std::string> project_dir;
  std::optional<std::string> model;
  std::optional<std::string> updated_at;

  bool operator==(const StoreTaggedSession&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreTaggedSession;
    return json::record<R>("StoreTaggedSession",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("channel", &R::channel),
                           json::field("tags", &R::tags, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("project_dir", &R::project_dir, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent));
  }
};

// The answer of "store/tags.read".
struct StoreTags {
  std::optional<std::vector<StoreTaggedSession>> sessions;

  bool operator==(const StoreTags&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = StoreTags;
    return json::record<R>(
        "StoreTags", json::array_any_length, json::field("sessions", &R::sessions, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::store

// Compiled once, in store.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreOptionalChannel);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreCommand);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreCommands);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreCompletion);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreCompletions);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreTaggedSession);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::store::StoreTags);
