#pragma once

// A compact JSON writer: no white space between tokens, strings escaped only
// where JSON requires it, floats in their shortest round-trip form.

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // A key known to need no escaping (a record's own keys).
  void key(std::string_view plain_key);
  // Any key (map keys, free values).
  void escaped_key(std::string_view key);

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void string(std::string_view v);
  // Text that is already one well-formed JSON value.
  void raw(std::string_view json);

  std::string& out() { return out_; }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
  }

  std::string& out_;
  bool first_ = true;
};

// Appends `v` as a JSON string with the contract's escaping: only '"', '\\'
// and characters below 0x20; \b \t \n \f \r by their short forms, the others
// as \u00xx with lower-case hex digits.
void append_escaped(std::string& out, std::string_view v);

// Appends a finite double in the shortest form that reads back to the same
// value, always with a decimal point or an exponent (1.0, 0.25, 1e16, 1.5e-7).
void append_double(std::string& out, double v);

}  // namespace json
