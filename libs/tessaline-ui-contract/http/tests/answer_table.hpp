#pragma once

// Table checks for the answer readers. A record is described by its keys in
// order, each with one sound value, and by how many leading keys must be
// there. From that the checks build the object form, the array forms at
// their shortest and longest, and the bodies that must fail, and read every
// one through `HttpPort::answer` with a success status, exactly as a
// machine's answer is read. Every failure must be the one invalid_response
// error.
//
// What the tables catch: a key spelled otherwise than the machine sends it
// (the object form then loses a value that the array form keeps), keys out
// of order, a wrong minimum or maximum array length, a null taken where a
// value is required or refused where none is allowed, and a nested record
// whose failure does not fail the whole answer.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "net/client.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "json/json.hpp"

namespace answer_table {

using tessaline_ui_contract::Op;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::Result;
using tessaline_ui_contract::http::HttpPort;

// One key of a record with a sound value (JSON text, never null).
struct Key {
  std::string name;
  std::string value;
};

// A further body and whether it reads.
struct Body {
  std::string text;
  bool reads;
};

struct Table {
  std::string_view record;
  Op op;
  std::vector<Key> keys;  // in the record's key order
  std::size_t required;   // how many leading keys must be there
  // Bodies particular to the record: value forms, nulls inside lists,
  // nested records that their own readers refuse.
  std::vector<Body> more = {};
};

// A port that is never asked to send anything: only its answer path is used.
class Port {
 public:
  Port() {
    auto made = HttpPort::with_client(
        std::make_shared<net::Client>(rt_.executor()), "http://127.0.0.1:1", "answer-table-token", "");
    if (!made) throw std::runtime_error("port");
    port_.emplace(std::move(*made));
  }
  template <class T>
  Result<T> read(Op op, std::string_view body, std::uint16_t status = 200) const {
    return port_->template answer<T>(op, status, body);
  }
  const HttpPort& port() const { return *port_; }

 private:
  runtime::Runtime rt_{1};
  std::optional<HttpPort> port_;
};

inline std::string object_of(const std::vector<Key>& keys) {
  std::string out = "{";
  for (const Key& k : keys) {
    if (out.size() > 1) out += ',';
    out += '"' + k.name + "\":" + k.value;
  }
  return out + "}";
}

inline std::string array_of(const std::vector<Key>& keys, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += keys[i].value;
  }
  return out + "]";
}

template <class T>
std::string shown(const Result<T>& r) {
  if (!r) return "error: " + r.error().lines.agent;
  return json::to_text(*r);
}

template <class T>
void expect_refused(const Port& port, Op op, const std::string& body) {
  auto got = port.read<T>(op, body);
  EXPECT_FALSE(got.has_value()) << body << "\nread as: " << shown(got);
  if (!got) {
    EXPECT_EQ(got.error(), PortError::invalid_response()) << body;
  }
}

template <class T>
std::optional<T> expect_read(const Port& port, Op op, const std::string& body) {
  auto got = port.read<T>(op, body);
  EXPECT_TRUE(got.has_value()) << body << "\n" << shown(got);
  if (!got) return std::nullopt;
  return std::move(*got);
}

template <class T>
void expect_same(const Port& port, Op op, const std::string& a, const std::string& b) {
  auto x = port.read<T>(op, a);
  auto y = port.read<T>(op, b);
  ASSERT_TRUE(x.has_value() && y.has_value()) << a << "\n" << b;
  EXPECT_TRUE(*x == *y) << a << "\n  -> " << shown(x) << "\n" << b << "\n  -> " << shown(y);
}

template <class T>
void check(const Table& t) {
  SCOPED_TRACE(std::string(t.record));
  const Port port;
  const std::size_t n = t.keys.size();
  const std::string whole_object = object_of(t.keys);

  // Every key read from the object form, and the same record from the array
  // of all values: each key is spelled and placed as the machine sends it.
  auto whole = expect_read<T>(port, t.op, whole_object);
  ASSERT_TRUE(whole);
  expect_same<T>(port, t.op, whole_object, array_of(t.keys, n));
  // Key order does not matter; unknown keys are skipped whatever they hold.
  std::vector<Key> reversed(t.keys.rbegin(), t.keys.rend());
  reversed.insert(reversed.begin() + static_cast<std::ptrdiff_t>(n / 2),
                  Key{"unknown_key", R"({"a":[1,{"b":null}],"c":"\u0041"})"});
  reversed.push_back(Key{t.keys.front().name + "_", "[[[]]]"});
  expect_same<T>(port, t.op, whole_object, object_of(reversed));

  // The array's length: from the required keys up to every key.
  expect_read<T>(port, t.op, array_of(t.keys, t.required));
  std::string one_more = array_of(t.keys, n);
  one_more.insert(one_more.size() - 1, ",null");
  expect_refused<T>(port, t.op, one_more);
  if (t.required > 0) {
    expect_refused<T>(port, t.op, array_of(t.keys, t.required - 1));
    expect_refused<T>(port, t.op, "{}");
  } else {
    expect_same<T>(port, t.op, "{}", "[]");
  }
  // The shortest array is the object of its keys alone.
  std::vector<Key> leading(t.keys.begin(), t.keys.begin() + static_cast<std::ptrdiff_t>(t.required));
  if (t.required > 0) expect_same<T>(port, t.op, object_of(leading), array_of(t.keys, t.required));

  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(t.keys[i].name);
    std::vector<Key> without = t.keys;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<Key> nulled = t.keys;
    nulled[i].value = "null";
    if (i < t.required) {
      // A required key: absent or null fails in both forms.
      expect_refused<T>(port, t.op, object_of(without));
      expect_refused<T>(port, t.op, object_of(nulled));
      expect_refused<T>(port, t.op, array_of(nulled, n));
    } else {
      // An optional key: absent and null are the same none, in both forms,
      // and none is not the value.
      expect_same<T>(port, t.op, object_of(without), object_of(nulled));
      expect_same<T>(port, t.op, object_of(nulled), array_of(nulled, n));
      auto none = port.read<T>(t.op, object_of(nulled));
      if (none) {
        EXPECT_FALSE(*none == *whole) << t.keys[i].name << " was not read from the object form";
      }
    }
    // A known key given twice fails, even with the same value.
    std::vector<Key> twice = t.keys;
    twice.push_back(t.keys[i]);
    expect_refused<T>(port, t.op, object_of(twice));
  }

  for (const Body& b : t.more) {
    if (b.reads) {
      expect_read<T>(port, t.op, b.text);
    } else {
      expect_refused<T>(port, t.op, b.text);
    }
  }
}

}  // namespace answer_table
