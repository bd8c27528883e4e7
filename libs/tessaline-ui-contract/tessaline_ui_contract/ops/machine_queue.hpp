#pragma once

// The flow work queue of a machine ("flows/queue.read"): the request
// `FlowQueueRequest`, a filter, and the answer `FlowQueueRead` with its parts
// `FlowQueueSource`, `FlowQueueFilter`, `FlowQueueCounts`, `FlowQueueItem`
// and `FlowQueueError`.
//
// Every part of the answer is optional and written as null when absent. The
// words of statuses, states, lanes and kinds are the machine's and pass
// through unchecked. An answer with `error` set is still a successful read:
// what to show is up to its reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::machine {

// The filter of a queue read. Nothing is required and nothing defaults: an
// absent value reaches the machine as absent, and an empty lane or kind is an
// empty text. No bound is put on `limit`.
//
// As a query, only present values write a pair ("mine" and "blocking" as
// "true" or "false", "limit" in decimal). As a JSON value, all five keys,
// null when absent.
struct FlowQueueRequest {
  std::optional<std::string> lane;
  std::optional<std::string> kind;
  std::optional<bool> mine;
  std::optional<bool> blocking;
  std::optional<std::uint64_t> limit;

  bool operator==(const FlowQueueRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueRequest;
    return json::record<R>("FlowQueueRequest",
                           json::array_any_length,
                           json::field("lane", &R::lane, json::null_if_absent),
                           json::field("kind", &R::kind, json::null_if_absent),
                           json::field("mine", &R::mine, json::null_if_absent),
                           json::field("blocking", &R::blocking, json::null_if_absent),
                           json::field("limit", &R::limit, json::null_if_absent));
  }
};

// The filter as the machine applied it: the request's keys, in its order.
struct FlowQueueFilter {
  std::optional<std::string> lane;
  std::optional<std::string> kind;
  std::optional<bool> mine;
  std::optional<bool> blocking;
  std::optional<std::uint64_t> limit;

  bool operator==(const FlowQueueFilter&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueFilter;
    return json::record<R>("FlowQueueFilter",
                           json::array_any_length,
                           json::field("lane", &R::lane, json::null_if_absent),
                           json::field("kind", &R::kind, json::null_if_absent),
                           json::field("mine", &R::mine, json::null_if_absent),
                           json::field("blocking", &R::blocking, json::null_if_absent),
                           json::field("limit", &R::limit, json::null_if_absent));
  }
};

// Where the machine read the queue, and with which filter.
struct FlowQueueSource {
  std::optional<std::string> base_url;
  std::optional<FlowQueueFilter> filter;

  bool operator==(const FlowQueueSource&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueSource;
    return json::record<R>("FlowQueueSource",
                           json::array_any_length,
                           json::field("base_url", &R::base_url, json::null_if_absent),
                           json::field("filter", &R::filter, json::null_if_absent));
  }
};

// How many items are pending, claimed and done.
struct FlowQueueCounts {
  std::optional<std::uint64_t> pending;
  std::optional<std::uint64_t> claimed;
  std::optional<std::uint64_t> done;

  bool operator==(const FlowQueueCounts&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueCounts;
    return json::record<R>("FlowQueueCounts",
                           json::array_any_length,
                           json::field("pending", &R::pending, json::null_if_absent),
                           json::field("claimed", &R::claimed, json::null_if_absent),
                           json::field("done", &R::done, json::null_if_absent));
  }
};

// One work item; only its identifier is required. Once a flow run has
// claimed it, `run_id` and `run_status` name that run.
struct FlowQueueItem {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> lane;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<bool> claim_active;
  std::optional<std::string> queue_state;
  std::optional<std::string> run_id;
  std::optional<std::string> run_status;

  bool operator==(const FlowQueueItem&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueItem;
    return json::record<R>("FlowQueueItem",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("title", &R::title, json::null_if_absent),
                           json::field("body", &R::body, json::null_if_absent),
                           json::field("lane", &R::lane, json::null_if_absent),
                           json::field("kind", &R::kind, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("claim_active", &R::claim_active, json::null_if_absent),
                           json::field("queue_state", &R::queue_state, json::null_if_absent),
                           json::field("run_id", &R::run_id, json::null_if_absent),
                           json::field("run_status", &R::run_status, json::null_if_absent));
  }
};

// Why the machine could not read its queue. The flow pages answer their
// scripts 400 for the kind "config", 503 for "unconfigured" and 502 for any
// other kind or none.
struct FlowQueueError {
  std::optional<std::string> kind;
  std::optional<std::string> message;

  bool operator==(const FlowQueueError&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueError;
    return json::record<R>("FlowQueueError",
                           json::array_any_length,
                           json::field("kind", &R::kind, json::null_if_absent),
                           json::field("message", &R::message, json::null_if_absent));
  }
};

// The answer of "flows/queue.read". Items keep the machine's order; an empty
// list is not an absent one, and one item that does not read fails all.
struct FlowQueueRead {
  std::optional<FlowQueueSource> source;
  std::optional<FlowQueueCounts> counts;
  std::optional<std::vector<FlowQueueItem>> items;
  std::optional<FlowQueueError> error;

  bool operator==(const FlowQueueRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowQueueRead;
    return json::record<R>("FlowQueueRead",
                           json::array_any_length,
                           json::field("source", &R::source, json::null_if_absent),
                           json::field("counts", &R::counts, json::null_if_absent),
                           json::field("items", &R::items, json::null_if_absent),
                           json::field("error", &R::error, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

namespace tessaline_ui_contract::ops::flows {

// The flow editor's queue route takes the work queue as a flow answer as
// well; it is the one record above.
using machine::FlowQueueRead;

}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in machine_queue.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueFilter);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueSource);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueCounts);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueItem);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueError);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowQueueRead);
