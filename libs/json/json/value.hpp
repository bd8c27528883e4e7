#pragma once

// A free JSON value: what a field that keeps "any JSON value" holds. Integers
// and floats stay apart (1 and 1.0 differ), object members are kept sorted by
// key bytes (so they are written in that order), and a repeated member keeps
// its last value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Reader;
class Writer;

class Value {
 public:
  struct Member;
  using Array = std::vector<Value>;
  // Members in ascending byte order of their keys, each key once.
  using Object = std::vector<Member>;

  enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(int v) : Value(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v);
  Value(std::uint64_t v) : data_(v) {}
  Value(double v);  // a value that is not finite becomes null
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Array v) : data_(std::move(v)) {}
  // Sorts the members; of a repeated key the last one stays.
  static Value object(std::vector<std::pair<std::string, Value>> members);
  // The same from members in the order they came, sorted in place.
  static Value object_of(Object members);

  Kind kind() const;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }

  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  // An integer that fits the asked type, or nothing (floats never convert).
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  const double* as_double() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }

  // Object access; find() gives nullptr when the key is absent or this is no object.
  const Value* find(std::string_view key) const;
  // Makes this an object if it is null, then sets the member.
  void set(std::string key, Value v);

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Non-negative integers are held as uint64, negative ones as int64, so an
  // integer has one representation and equality is plain.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Reads any JSON value, counting nesting like every read.
void read_value(Reader& r, Value& out);
void write_value(Writer& w, const Value& v);

// Compact text of a value (members in key order).
std::string to_text(const Value& v);

}  // namespace json
