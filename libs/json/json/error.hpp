#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json {

// What went wrong while reading a JSON text or value into a record.
enum class ErrorKind : std::uint8_t {
  syntax,           // the text is not well-formed JSON (or ends early)
  depth_limit,      // arrays and objects nested beyond the reading limit
  trailing,         // something other than white space after the value
  invalid_type,     // a JSON type the target does not take ("struct LiveCost")
  invalid_value,    // the right type but a refused value (out of range, a validator's text)
  invalid_length,   // an array too short or too long for a record or tuple
  missing_field,    // a required key is absent
  duplicate_field,  // a known key given twice
  unknown_variant,  // an enum word or tag the table does not hold
};

// A reading failure. The message is the reader's own diagnostic; it reaches no
// person, but tests and logs may name `kind` and `field`.
struct ReadError {
  ErrorKind kind = ErrorKind::syntax;
  std::string message;     // e.g. "missing field `id`"
  std::string field;       // the key a missing-field or duplicate-field error names
  std::size_t line = 0;    // 1-based; 0 when the value was not read from text
  std::size_t column = 0;  // 1-based byte column within the line; 0 when not from text

  bool operator==(const ReadError&) const = default;

  // The message followed by " at line L column C" when the position is known.
  std::string to_string() const;
};

// Thrown inside the JSON layer to unwind a failed read; the public entry
// points catch it and hand back a ReadError value. It never leaves the layer.
struct ReadFailure {
  ReadError error;
};

}  // namespace json
