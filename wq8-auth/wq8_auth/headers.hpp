#pragma once

// How the credential library reads a request: through `HeaderView`, a small
// interface over the request's headers that the HTTP server's request type
// implements. `HeaderList` is a plain implementation for callers that hold
// headers of their own (tests, the platform clients).
//
// Header names compare without regard to ASCII case. Values are the bytes as
// they arrived; nothing here decodes them.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wq8_auth {

class HeaderView {
 public:
  virtual ~HeaderView() = default;

  // Every value of the header `name`, in the order they arrived.
  virtual std::vector<std::string_view> values(std::string_view name) const = 0;

  // The first value of the header `name`, or nothing when it is absent.
  virtual std::optional<std::string_view> first(std::string_view name) const;
};

class HeaderList final : public HeaderView {
 public:
  HeaderList() = default;
  HeaderList(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

  HeaderList& add(std::string_view name, std::string_view value);

  std::vector<std::string_view> values(std::string_view name) const override;
  std::optional<std::string_view> first(std::string_view name) const override;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Whether a header value is usable as text: every byte a TAB or 0x20 to 0x7E.
bool is_visible_ascii(std::string_view value);

}  // namespace wq8_auth
