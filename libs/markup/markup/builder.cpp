/*
 * Streams HTML into the builder's one string as the calls are made. Builder::el opens a start tag
 * and hands over to a Start, which adds attributes until a closing call; meanwhile start_open_
 * makes the builder's own writes throw. Children then go through the same builder, and elements
 * opened with enter are counted so that close and finish can tell when one is still open.
 */
#include "markup/builder.hpp"

namespace markup {

// ---------------------------------------------------------------------------
// Builder

void Builder::check_writable() const {
  if (start_open_) throw MisuseError("markup: written into while an element's start tag is still open");
}

Start Builder::el(Name name) {
  check_writable();
  start_open_ = true;
  out_.push_back('<');
  out_.append(name.view());
  return Start(*this, name);
}

Builder& Builder::text(std::string_view text) {
  check_writable();
  append_escaped(out_, text);
  return *this;
}

Builder& Builder::text(WithApostrophe text) {
  check_writable();
  append_escaped_with_apostrophe(out_, text.text);
  return *this;
}

Builder& Builder::text_with_breaks(std::string_view text) {
  check_writable();
  append_text_with_breaks(out_, text);
  return *this;
}

Builder& Builder::html(const Markup& html) {
  check_writable();
  out_.append(html.view());
  return *this;
}

Builder& Builder::html(Literal html) {
  check_writable();
  out_.append(html.view());
  return *this;
}

Markup Builder::finish() && {
  check_writable();
  // Only elements opened with enter are counted; one drawn with body writes its own end tag before
  // that call returns.
  if (open_elements_ != 0) throw MisuseError("markup: finished while an entered element is still open");
  return Markup(std::move(out_));
}

// ---------------------------------------------------------------------------
// Start

Start::Start(Builder& builder, Name name) : builder_(&builder), name_(name) {}

// Also covers a closing call that was refused: when open_content throws for a void element,
// finished_ is still false, so the tag is completed here during unwinding.
Start::~Start() {
  if (!finished_) end();
}

std::string& Start::out() { return builder_->out_; }

// cls leaves the attribute's quote open so that another class can join it, so whatever comes next
// in the tag must call this first: cls("a").cls("b").attr("id", "x") gives class="a b" id="x".
void Start::finish_class() {
  if (class_state_ == ClassState::open) {
    out().push_back('"');
    class_state_ = ClassState::closed;
  }
}

void Start::begin_attribute(Name name) {
  if (finished_) throw MisuseError("markup: attribute after the start tag was finished");
  finish_class();
  out().push_back(' ');
  out().append(name.view());
  out().append("=\"");
}

Start& Start::attr(Name name, std::string_view value) {
  begin_attribute(name);
  append_escaped(out(), value);
  out().push_back('"');
  return *this;
}

Start& Start::attr(Name name, WithApostrophe value) {
  begin_attribute(name);
  append_escaped_with_apostrophe(out(), value.text);
  out().push_back('"');
  return *this;
}

Start& Start::flag(Name name) {
  if (finished_) throw MisuseError("markup: attribute after the start tag was finished");
  finish_class();
  out().push_back(' ');
  out().append(name.view());
  return *this;
}

Start& Start::cls(std::string_view name) {
  if (finished_) throw MisuseError("markup: class after the start tag was finished");
  switch (class_state_) {
    case ClassState::none:
      out().append(" class=\"");
      class_state_ = ClassState::open;
      break;
    case ClassState::open: out().push_back(' '); break;
    case ClassState::closed:
      throw MisuseError("markup: classes must be written together, before other attributes close them");
  }
  append_escaped(out(), name);
  return *this;
}

// Clears start_open_ before any content is written, which is what lets a body callback use the
// builder for the children.
void Start::finish_start() {
  if (finished_) throw MisuseError("markup: element finished twice");
  finish_class();
  finished_ = true;
  builder_->start_open_ = false;
}

void Start::open_content() {
  if (name_.is_void()) throw MisuseError("markup: a void element has no content");
  finish_start();
  out().push_back('>');
}

void Start::close_content() {
  out().append("</");
  out().append(name_.view());
  out().push_back('>');
}

void Start::text(std::string_view text) {
  open_content();
  append_escaped(out(), text);
  close_content();
}

void Start::text(WithApostrophe text) {
  open_content();
  append_escaped_with_apostrophe(out(), text.text);
  close_content();
}

void Start::text_with_breaks(std::string_view text) {
  open_content();
  append_text_with_breaks(out(), text);
  close_content();
}

void Start::html(const Markup& child) {
  open_content();
  out().append(child.view());
  close_content();
}

void Start::html(Literal child) {
  open_content();
  out().append(child.view());
  close_content();
}

void Start::end() {
  finish_start();
  out().push_back('>');
  if (!name_.is_void()) close_content();
}

void Start::self_close() {
  finish_start();
  out().append("/>");
}

Element Start::enter() {
  open_content();
  ++builder_->open_elements_;
  // The depth is the count with this element included: 1 for the outermost, 2 for one entered
  // inside it. Closing the outer one first compares 2 with 1 in close and throws.
  return Element(*builder_, name_, builder_->open_elements_);
}

// ---------------------------------------------------------------------------
// Element

void Element::close() {
  if (builder_ == nullptr) return;
  if (builder_->open_elements_ != depth_) {
    throw MisuseError("markup: element closed while an element entered after it is still open");
  }
  builder_->check_writable();
  write_end();
}

// Shared by close and the destructor. It makes neither of close's misuse checks, because a throw
// from here would end the program. Clearing builder_ turns the destructor's call after close into
// a no-op.
void Element::write_end() noexcept {
  if (builder_ == nullptr) return;
  auto& out = builder_->out_;
  out.append("</");
  out.append(name_.view());
  out.push_back('>');
  --builder_->open_elements_;
  builder_ = nullptr;
}

}  // namespace markup
