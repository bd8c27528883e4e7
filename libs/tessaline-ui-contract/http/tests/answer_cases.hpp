#pragma once

// Case lists for the answer readers: every body goes through
// `HttpPort::answer` with status 200, exactly as a machine's answer to the
// operation would, and either reads as the record that the case's expected
// text describes or fails as `invalid_response`.
//
// An expected text is the record in object form. A read record matches it
// when both agree once null members are dropped at every object level: an
// absent value and a null one are the same none to these readers, while an
// empty list or text stays a value.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/client.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "json/json.hpp"

namespace answer_cases {

using tessaline_ui_contract::Op;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::http::HttpPort;

struct Case {
  std::string body;
  const char* reads_as;  // the record in object form, or nullptr: invalid_response
};

// One port for the whole test program. It never sends anything: `answer`
// only reads what it is handed. The client dies before its io_context.
struct PortHolder {
  boost::asio::io_context context;
  std::optional<HttpPort> port;

  PortHolder() {
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    auto client = std::make_shared<net::Client>(context.get_executor(), options);
    auto made = HttpPort::with_client(std::move(client), "http://127.0.0.1:9/", "answer-cases-token", "");
    if (made) port.emplace(std::move(*made));
  }
};

inline const HttpPort& port() {
  static PortHolder holder;
  if (!holder.port) {
    ADD_FAILURE() << "the answer port could not be built";
    std::abort();
  }
  return *holder.port;
}

inline json::Value without_nulls(const json::Value& v) {
  if (const auto* items = v.as_array()) {
    json::Value::Array out;
    for (const auto& item : *items) out.push_back(without_nulls(item));
    return json::Value(std::move(out));
  }
  if (const auto* members = v.as_object()) {
    std::vector<std::pair<std::string, json::Value>> out;
    for (const auto& member : *members) {
      if (!member.value.is_null()) out.emplace_back(member.key, without_nulls(member.value));
    }
    return json::Value::object(std::move(out));
  }
  return v;
}

template <class T>
void check(Op op, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto got = port().answer<T>(op, 200, c.body);
    if (c.reads_as == nullptr) {
      if (got) {
        ADD_FAILURE() << "read, but should fail: " << c.body << "\n  as: " << json::to_text(*got);
      } else {
        EXPECT_EQ(got.error(), PortError::invalid_response()) << c.body;
      }
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "refused: " << c.body << "\n  " << got.error().lines.agent;
      continue;
    }
    auto expected = json::value_of_text(c.reads_as);
    ASSERT_TRUE(expected.has_value()) << "bad expected text: " << c.reads_as;
    EXPECT_EQ(json::to_text(without_nulls(json::to_value(*got))), json::to_text(without_nulls(*expected)))
        << "from: " << c.body;
  }
}

}  // namespace answer_cases
