#pragma once

// The HTML builder: one growing text per answer, written in one pass, with
// no document tree.
//
//   markup::Builder b;
//   b.el("div").cls("xkr-card").cls_if(small, "xkr-card--sm").attr("id", id).body([&] {
//     b.el("h3").cls("xkr-card__title").text(title);        // escaped
//     b.html(body);                                          // Markup, as it is
//     b.el("input").attr("type", "text").attr("value", value).flag_if(off, "disabled").end();
//   });
//   markup::Markup html = std::move(b).finish();
//
// `el` writes the start of a start tag; attributes follow in the order they
// are called, each value escaped; a closing call (`body`, `text`, `html`,
// `number`, `end`, `self_close`, `enter`) finishes the element. Every call
// that leaves the start tag open is [[nodiscard]], so a chain that forgets to
// finish its element does not compile. Element and attribute names are
// compile-time constants (`Name`), checked while compiling.
//
// A builder used while one of its start tags is still open, or an element
// closed out of order, is a programming error: it throws `MisuseError`,
// which stops that one page's drawing.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "markup/markup.hpp"

namespace markup {

class MisuseError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace detail {
// Called in a constant expression only when a name is not usable; the
// compiler then reports this function's name.
void invalid_markup_name();

consteval bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

consteval bool is_void_element(std::string_view name) {
  constexpr std::array<std::string_view, 13> voids = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"};
  for (auto v : voids) {
    if (v == name) return true;
  }
  return false;
}

// Integers written in decimal; bool and the character types are not numbers.
template <class T>
concept Number =
    std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> && !std::same_as<std::remove_cv_t<T>, char> &&
    !std::same_as<std::remove_cv_t<T>, char8_t> && !std::same_as<std::remove_cv_t<T>, char16_t> &&
    !std::same_as<std::remove_cv_t<T>, char32_t> && !std::same_as<std::remove_cv_t<T>, wchar_t>;

template <Number T>
void append_number(std::string& out, T value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 digits hold every integer up to 64 bits
  out.append(digits, end);
}
}  // namespace detail

// An element or attribute name of the program's code: letters, digits and
// "-_:." only, checked at compile time.
class Name {
 public:
  consteval Name(const char* name) : name_(name), void_(detail::is_void_element(name_)) {
    if (name_.empty()) detail::invalid_markup_name();
    for (char c : name_) {
      if (!detail::is_name_char(c)) detail::invalid_markup_name();
    }
  }

  constexpr std::string_view view() const { return name_; }
  // An element that has no content and no end tag (`input`, `meta`, ...).
  constexpr bool is_void() const { return void_; }

 private:
  std::string_view name_;
  bool void_;
};

class Builder;
class Element;

// An element whose start tag is being written. Made by `Builder::el`; lives
// for one statement (or as a named local until one of its closing calls).
class Start {
 public:
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;
  // An element left without a closing call is finished empty, so the page
  // stays well formed; the builder refuses to write into it meanwhile.
  ~Start();

  // ---- attributes, written in call order --------------------------------

  // name="value", the value escaped.
  [[nodiscard]] Start& attr(Name name, std::string_view value);
  [[nodiscard]] Start& attr(Name name, const char* value) { return attr(name, std::string_view(value)); }
  [[nodiscard]] Start& attr(Name name, const std::string& value) { return attr(name, std::string_view(value)); }
  // The value escaped with the apostrophe too.
  [[nodiscard]] Start& attr(Name name, WithApostrophe value);
  // name="123": integers in decimal.
  template <detail::Number T>
  [[nodiscard]] Start& attr(Name name, T value) {
    begin_attribute(name);
    detail::append_number(out(), value);
    out().push_back('"');
    return *this;
  }
  // An absent value writes nothing, not even the name.
  template <class T>
  [[nodiscard]] Start& attr(Name name, const std::optional<T>& value) {
    if (value) return attr(name, *value);
    return *this;
  }
  // A flag is not a value: use `flag`, or write the words you mean.
  Start& attr(Name, bool) = delete;
  // Markup may hold quotes; attribute values are always text.
  Start& attr(Name, const Markup&) = delete;
  Start& attr(Name, Literal) = delete;

  // name="value" when `condition` holds.
  template <class V>
  [[nodiscard]] Start& attr_if(bool condition, Name name, V&& value) {
    if (condition) return attr(name, std::forward<V>(value));
    return *this;
  }

  // A bare attribute (` open`, ` disabled`).
  [[nodiscard]] Start& flag(Name name);
  [[nodiscard]] Start& flag_if(bool condition, Name name) {
    if (condition) return flag(name);
    return *this;
  }

  // Classes: consecutive calls build one class attribute, each class after
  // the first preceded by one space. Write them together; a class after
  // another attribute has closed the class attribute is a misuse.
  [[nodiscard]] Start& cls(std::string_view name);
  [[nodiscard]] Start& cls_if(bool condition, std::string_view name) {
    if (condition) return cls(name);
    return *this;
  }
  // An absent class writes nothing.
  template <class T>
  requires std::same_as<T, std::optional<std::string>> || std::same_as<T, std::optional<std::string_view>>
  [[nodiscard]] Start& cls(const T& name) {
    if (name) return cls(std::string_view(*name));
    return *this;
  }

  // ---- closing calls ----------------------------------------------------

  // Children drawn by `draw()` or `draw(builder)`, then the end tag.
  template <class F>
  void body(F&& draw);
  // Escaped text as the only child.
  void text(std::string_view text);
  void text(WithApostrophe text);
  // Text with its line feeds as line breaks (see `text_with_breaks`).
  void text_with_breaks(std::string_view text);
  // Markup as the only child, as it is.
  void html(const Markup& child);
  void html(Literal child);
  template <detail::Number T>
  void number(T value) {
    open_content();
    detail::append_number(out(), value);
    close_content();
  }
  // No children: `>` for a void element, `></name>` for any other.
  void end();
  // `/>`: the self-closed form of SVG's foreign elements.
  void self_close();
  // The start tag finished; the returned element writes the end tag when it
  // is closed or goes out of scope.
  [[nodiscard]] Element enter();

 private:
  friend class Builder;
  Start(Builder& builder, Name name);

  std::string& out();
  void finish_class();
  void begin_attribute(Name name);
  void open_content();
  void close_content();
  void finish_start();

  enum class ClassState : std::uint8_t { none, open, closed };

  Builder* builder_;
  Name name_;
  ClassState class_state_ = ClassState::none;
  bool finished_ = false;
};

// An element whose children are being written; see `Start::enter`.
class Element {
 public:
  Element(Element&& other) noexcept
      : builder_(std::exchange(other.builder_, nullptr)), name_(other.name_), depth_(other.depth_) {}
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  Element& operator=(Element&&) = delete;
  ~Element() { write_end(); }

  // Writes the end tag now; later calls do nothing. Closing an element while
  // an element entered after it is still open is a misuse.
  void close();

 private:
  void write_end() noexcept;

  friend class Start;
  Element(Builder& builder, Name name, std::size_t depth) : builder_(&builder), name_(name), depth_(depth) {}

  Builder* builder_;
  Name name_;
  std::size_t depth_ = 0;
};

class Builder {
 public:
  Builder() = default;
  explicit Builder(std::size_t reserve) { out_.reserve(reserve); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  Builder(Builder&&) = default;
  Builder& operator=(Builder&&) = default;

  // Starts an element.
  [[nodiscard]] Start el(Name name);

  // Escaped text.
  Builder& text(std::string_view text);
  Builder& text(WithApostrophe text);
  Builder& text_with_breaks(std::string_view text);
  // Markup, as it is.
  Builder& html(const Markup& html);
  Builder& html(Literal html);
  template <detail::Number T>
  Builder& number(T value) {
    check_writable();
    detail::append_number(out_, value);
    return *this;
  }

  std::size_t size() const { return out_.size(); }
  void reserve(std::size_t n) { out_.reserve(n); }

  // The page so far. Every element must have been finished.
  Markup finish() &&;

 private:
  friend class Start;
  friend class Element;
  void check_writable() const;

  std::string out_;
  bool start_open_ = false;        // a start tag is being written
  std::size_t open_elements_ = 0;  // elements entered with `enter` and not yet closed
};

// Draws with a fresh builder and gives what it drew:
//   return markup::build([&](markup::Builder& b) { ... });
template <class F>
Markup build(F&& draw) {
  Builder b;
  std::forward<F>(draw)(b);
  return std::move(b).finish();
}

template <class F>
void Start::body(F&& draw) {
  open_content();
  if constexpr (std::is_invocable_v<F, Builder&>) {
    std::forward<F>(draw)(*builder_);
  } else {
    std::forward<F>(draw)();
  }
  close_content();
}

}  // namespace markup
