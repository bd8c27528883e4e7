#pragma once

// The one way the program writes a log line: a level, a target, a plain
// English message, then key=value fields.
//
// The target names the code that logged as a module path,
// `library::module` (`tessaline_web::machine_calls`, `net::server`,
// `wq8_auth`), so that a filter can pick by library and a reader can grep by
// module. Field values are written as they stand when they are plain words
// and as quoted literals otherwise (`append_field`), so that a value from
// outside can neither break the line nor forge a field. Callers never pass a
// credential, a key or a whole address with its query.
//
// Lines go to the sinks of the process's default spdlog logger, with the
// target as the record's logger name: the application's pattern shows it
// (`%n`), and a test's capture may leave it out. This header holds no
// spdlog, so every library may include it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace log_text {

enum class Level : std::uint8_t { debug, info, warn, error };

// One key=value field. The value is borrowed text, or a number written in
// decimal into the field itself.
class Field {
 public:
  Field(std::string_view key, std::string_view value) : key_(key), text_(value) {}
  Field(std::string_view key, const std::string& value) : key_(key), text_(value) {}
  Field(std::string_view key, const char* value) : key_(key), text_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Field(std::string_view key, T number) : key_(key) {
    if constexpr (std::signed_integral<T>) {
      set_number(static_cast<std::int64_t>(number));
    } else {
      set_unsigned(static_cast<std::uint64_t>(number));
    }
  }
  Field(std::string_view key, bool value) : key_(key), text_(value ? "true" : "false") {}

  std::string_view key() const { return key_; }
  // The value's text. Read from the field itself for numbers, so a copy of
  // a field never points into another.
  std::string_view value() const { return digits_length_ > 0 ? std::string_view(digits_, digits_length_) : text_; }

 private:
  void set_number(std::int64_t number);
  void set_unsigned(std::uint64_t number);

  std::string_view key_;
  std::string_view text_;
  char digits_[24] = {};
  std::size_t digits_length_ = 0;
};

using Fields = std::initializer_list<Field>;

// Whether a line at this level would be written at all: callers skip
// building costly fields when it would not.
bool enabled(Level level);

// Writes one line.
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::error, target, message, fields);
}

// The message and its fields as the line carries them (without time, level
// and target).
std::string line(std::string_view message, Fields fields);

}  // namespace log_text
