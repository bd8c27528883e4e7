/*
 * Builds, queries, reads and writes a tree of JSON values, each held in one variant. Whatever way
 * a value comes in, it is brought to one form: integers split by sign, non-finite doubles turned
 * to null, members sorted by key with repeats merged. Lookup by binary search and plain equality
 * both rest on that form. Reading recurses over the tokens a Reader gives and hands each finished
 * object to the sorting step; writing walks the tree and drives a Writer.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cmath>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace json {

// Without the split by sign, 5 from a signed source and 5 from an unsigned one would sit in
// different alternatives and compare unequal.
Value::Value(std::int64_t v) {
  if (v >= 0) {
    data_ = static_cast<std::uint64_t>(v);
  } else {
    data_ = v;
  }
}

// For NaN or an infinity data_ keeps its default, the variant's first alternative, which is null.
Value::Value(double v) {
  if (std::isfinite(v)) data_ = v;
}

Value Value::object(std::vector<std::pair<std::string, Value>> members) {
  // A stable sort keeps repeated keys in their given order; the last wins.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Object object;
  object.reserve(members.size());
  for (auto& [key, value] : members) {
    // After the sort equal keys are neighbours, so looking at the last member is enough: a=1, b=2,
    // a=3 sorts to a=1, a=3, b=2 and ends as a=3, b=2.
    if (!object.empty() && object.back().key == key) {
      object.back().value = std::move(value);
    } else {
      object.push_back(Member{std::move(key), std::move(value)});
    }
  }
  Value out;
  out.data_ = std::move(object);
  return out;
}

Value Value::object_of(Object members) {
  // Objects read from text are mostly a few members: sorted by insertion in
  // place, which is stable and, unlike std::stable_sort, takes no buffer.
  auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
  if (members.size() <= 16) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      // Members already in order cost one comparison. Equal keys are not "less" either, so repeats
      // keep their order, which the merge below needs.
      if (!by_key(members[i], members[i - 1])) continue;
      Member moving = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && by_key(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  // Of a repeated key the last value stays, in the first one's place.
  std::size_t kept = 0;
  // Compacts in place, with the slots below `kept` finished. Keys a, a, b: the second a gives its
  // value to slot 0, b moves to slot 1, and kept ends at 2.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept != 0 && members[kept - 1].key == members[i].key) {
      members[kept - 1].value = std::move(members[i].value);
    } else {
      // The test avoids moving a member onto itself, which could lose its contents.
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  Value out;
  out.data_ = std::move(members);
  return out;
}

// The numbers are positions in data_'s variant, so reordering its alternatives means changing
// these cases too. Both integer alternatives report one kind.
Value::Kind Value::kind() const {
  switch (data_.index()) {
    case 0: return Kind::null;
    case 1: return Kind::boolean;
    case 2:
    case 3: return Kind::integer;
    case 4: return Kind::floating;
    case 5: return Kind::string;
    case 6: return Kind::array;
    default: return Kind::object;
  }
}

std::optional<std::int64_t> Value::as_i64() const {
  if (auto* v = std::get_if<std::int64_t>(&data_)) return *v;
  if (auto* v = std::get_if<std::uint64_t>(&data_)) {
    // Values from 2^63 up have no int64 form and give nothing.
    if (*v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

// The int64 alternative holds only negative numbers, so it never has an unsigned answer.
std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* v = std::get_if<std::uint64_t>(&data_)) return *v;
  return std::nullopt;
}

// Relies on the members being sorted. The result points into this value's own vector, so a later
// set() that inserts can leave it dangling.
const Value* Value::find(std::string_view key) const {
  const auto* object = as_object();
  if (object == nullptr) return nullptr;
  auto it = std::lower_bound(
      object->begin(), object->end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
  // lower_bound gives the first key not less than the one asked for, which may be a different,
  // greater key.
  if (it == object->end() || it->key != key) return nullptr;
  return &it->value;
}

// A value that is neither null nor an object stays as it is, and `v` is dropped. Inserting at the
// lower bound keeps the members sorted without another sort.
void Value::set(std::string key, Value v) {
  if (is_null()) data_ = Object{};
  auto* object = std::get_if<Object>(&data_);
  if (object == nullptr) return;
  auto it = std::lower_bound(
      object->begin(), object->end(), key, [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != object->end() && it->key == key) {
    it->value = std::move(v);
  } else {
    object->insert(it, Member{std::move(key), std::move(v)});
  }
}

// The variant compares the alternative first, then its content, so integer 1 and float 1.0 differ.
// Arrays and objects compare element by element through this same operator.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

void read_value(Reader& r, Value& out) {
  switch (r.peek()) {
    case Token::null:
      r.read_null();
      out = Value();
      return;
    case Token::boolean: out = Value(r.read_bool()); return;
    case Token::string: {
      std::string s;
      r.read_string(s);
      out = Value(std::move(s));
      return;
    }
    case Token::number: {
      NumberText n = r.read_number();
      // Non-negative integers up to 2^64 - 1 take this branch; negative ones go on to the next if
      // their magnitude is from 1 to 2^63.
      if (n.fits_u64 && !n.negative) {
        out = Value(n.magnitude);
      } else if (n.fits_u64 && n.magnitude != 0 && n.magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1u) {
        // Negates while still unsigned, where wrapping is defined: magnitude 5 becomes 2^64 - 5,
        // which converts to -5. Magnitude 2^63 gives INT64_MIN, which negating a signed value
        // could not reach without overflow.
        out = Value(static_cast<std::int64_t>(0u - n.magnitude));
      } else {
        // -0, fractions, exponents and integers beyond 64 bits are floats.
        out = Value(r.number_to_double(n));
      }
      return;
    }
    case Token::array: {
      Value::Array items;
      r.begin_array();
      while (r.next_element()) {
        // The element is added as null and then filled in place, so a nested array or object is
        // not built elsewhere and moved in.
        items.emplace_back();
        read_value(r, items.back());
      }
      out = Value(std::move(items));
      return;
    }
    case Token::object: {
      Value::Object members;
      r.begin_object();
      std::string_view key;
      while (r.next_key(key)) {
        // The key gets its own string here, since `key` is only a view that the next next_key()
        // call sets again.
        members.push_back(Value::Member{std::string(key), Value()});
        read_value(r, members.back().value);
      }
      // Up to here members stand in text order, repeats included.
      out = Value::object_of(std::move(members));
      return;
    }
    case Token::end: r.fail_syntax("EOF while parsing a value");
    case Token::invalid: r.fail_syntax("expected value");
  }
}

// The accessors return null pointers or empty optionals for other kinds; switching on kind() first
// is what makes each dereference below valid.
void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: w.null(); return;
    case Value::Kind::boolean: w.boolean(*v.as_bool()); return;
    case Value::Kind::integer:
      // Tried first because an integer without an unsigned form is negative, and then as_i64()
      // must hold it.
      if (auto u = v.as_u64()) {
        w.unsigned_integer(*u);
      } else {
        w.integer(*v.as_i64());
      }
      return;
    case Value::Kind::floating: w.number(*v.as_double()); return;
    case Value::Kind::string: w.string(*v.as_string()); return;
    case Value::Kind::array:
      w.begin_array();
      for (const auto& item : *v.as_array()) write_value(w, item);
      w.end_array();
      return;
    case Value::Kind::object:
      w.begin_object();
      for (const auto& member : *v.as_object()) {
        // Free keys may contain quotes or control characters, which key() would copy unescaped.
        w.escaped_key(member.key);
        write_value(w, member.value);
      }
      w.end_object();
      return;
  }
}

std::string to_text(const Value& v) {
  std::string out;
  Writer w(out);
  write_value(w, v);
  return out;
}

}  // namespace json
