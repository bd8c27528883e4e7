#pragma once

// The answers of the whole text of one part of one transcript event, and of
// one picture inside an event, which the session pages fetch on demand (the
// chat view's routes, chat_view/clean_view.hpp, and the subagent pages'):
// the queries they read, the records of the machine's reads, and every
// failure turned into an answer a page can show.
//
// A picture is answered only when its type is one of four raster types and
// its data is strict, canonical Base64; it goes out with `nosniff` and a
// content security policy that keeps a picture opened on its own from
// running or loading anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/content_policy.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui::pages::event_answers {

// The pictures' policy: the sandbox one the web host's layer keeps.
inline constexpr std::string_view IMAGE_POLICY = tessaline_ui::SANDBOX_POLICY;

// The full-text route's query as the route declares it: `preview` is text,
// which `full_query_of` reads as a number up to 255 or a flag's word.
struct FullEventFields {
  std::string part;
  std::optional<std::uint64_t> block;
  std::optional<std::string> preview;

  template <class = void>
  static constexpr auto json_record() {
    using R = FullEventFields;
    return json::record<R>("FullEventFields",
                           json::no_array,
                           json::field("part", &R::part),
                           json::field("block", &R::block, json::omit_if_absent),
                           json::field("preview", &R::preview, json::omit_if_absent));
  }
};

// The full-text route's query.
struct FullEventQuery {
  std::string part;  // passed to the machine and the renderer unchanged
  std::optional<std::uint64_t> block;
  std::uint8_t preview = 0;  // 1 (or "true") asks for the preview form

  bool operator==(const FullEventQuery&) const = default;
};

// The picture route's query.
struct ImageQuery {
  std::uint64_t block = 0;
  std::uint64_t item = 0;

  bool operator==(const ImageQuery&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ImageQuery;
    return json::record<R>(
        "ImageQuery", json::no_array, json::field("block", &R::block), json::field("item", &R::item));
  }
};

// The routes read their queries as these records (each key at most once,
// unknown keys skipped, numbers unsigned), refused in the words of the
// house's record reader. The full-text query of its fields as the route read
// them: `preview` a number up to 255 or a flag's word ("true" and "false",
// read as 1 and 0), else the reason of its 400.
std::expected<FullEventQuery, std::string> full_query_of(FullEventFields fields);

// The page's records of an event read and a picture read.
struct EventWire {
  std::optional<json::Value> event;  // absent or null: no such event
};
struct ImageWire {
  std::optional<std::string> mime_type;
  std::optional<std::string> data_base64;
};

// Standard Base64 with its closing "=" characters and zero padding bits;
// anything else is none.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The answers of the chat view's and the subagent pages' routes.
Answer full_text_response(const tessaline_ui_contract::Result<EventWire>& read, std::string_view event_id,
                          const FullEventQuery& query);
Answer image_response(const tessaline_ui_contract::Result<ImageWire>& read);
Answer refusal_response(const tessaline_ui_contract::PortError& error);

}  // namespace tessaline_ui::pages::event_answers
