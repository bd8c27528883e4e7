#include "morvane_objects/store.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "log_text/quoted.hpp"
#include "web_text/utf8.hpp"
#include "web_text/rfc3339.hpp"

namespace morvane_objects {

namespace {

constexpr std::string_view BAD_KEY_HUMAN = "This object key is not valid.";
constexpr std::string_view BAD_KEY_AGENT =
    "bad_key; cause: namespace must be 1-64 characters of a-z 0-9 . _ - and id 1-512 UTF-8 bytes without "
    "controls; fix: choose a key within these limits";

bool namespace_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Whether the id is well-formed UTF-8 without control characters.
bool clean_id(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto cp = web_text::decode_utf8(s, i);
    if (!cp || *cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f)) return false;
  }
  return true;
}

// RFC 3339 in UTC, with a fraction only when there is one.
std::string utc_text(UtcTime t) { return web_text::rfc3339_utc(t, web_text::Fraction::shortest, "Z"); }

std::string texts(const std::string& human, const std::string& agent) {
  return fmt::format("human: {}, agent: {}", log_text::quoted(human), log_text::quoted(agent));
}

}  // namespace

StoreError StoreError::bad_key() { return StoreError{BadKey{std::string(BAD_KEY_HUMAN), std::string(BAD_KEY_AGENT)}}; }

const std::string& StoreError::human() const {
  return std::visit([](const auto& v) -> const std::string& { return v.human; }, value);
}

const std::string& StoreError::agent() const {
  return std::visit([](const auto& v) -> const std::string& { return v.agent; }, value);
}

std::string StoreError::debug() const {
  struct Debug {
    std::string operator()(const Busy& v) const {
      return fmt::format("Busy {{ expires_at: {}, {} }}", utc_text(v.expires_at), texts(v.human, v.agent));
    }
    std::string operator()(const Lost& v) const { return fmt::format("Lost {{ {} }}", texts(v.human, v.agent)); }
    std::string operator()(const KeyBoundElsewhere& v) const {
      return fmt::format("KeyBoundElsewhere {{ {} }}", texts(v.human, v.agent));
    }
    std::string operator()(const Unavailable& v) const {
      return fmt::format("Unavailable {{ {} }}", texts(v.human, v.agent));
    }
    std::string operator()(const TooLarge& v) const {
      return fmt::format("TooLarge {{ bytes: {}, limit: {}, {} }}", v.bytes, v.limit, texts(v.human, v.agent));
    }
    std::string operator()(const BadKey& v) const { return fmt::format("BadKey {{ {} }}", texts(v.human, v.agent)); }
    std::string operator()(const BadState& v) const {
      return fmt::format("BadState {{ {} }}", texts(v.human, v.agent));
    }
    std::string operator()(const InvalidConfig& v) const {
      return fmt::format("InvalidConfig {{ {} }}", texts(v.human, v.agent));
    }
  };
  return std::visit(Debug{}, value);
}

std::expected<void, StoreError> Key::validate(std::string_view name_space, std::string_view id) {
  if (name_space.empty() || name_space.size() > NAMESPACE_MAX) return std::unexpected(StoreError::bad_key());
  for (char c : name_space) {
    if (!namespace_byte(c)) return std::unexpected(StoreError::bad_key());
  }
  if (id.empty() || id.size() > ID_MAX) return std::unexpected(StoreError::bad_key());
  if (!clean_id(id)) return std::unexpected(StoreError::bad_key());
  return {};
}

std::expected<Key, StoreError> Key::create(std::string_view name_space, std::string id) {
  if (auto ok = validate(name_space, id); !ok) return std::unexpected(std::move(ok.error()));
  return Key(std::string(name_space), std::move(id));
}

}  // namespace morvane_objects
