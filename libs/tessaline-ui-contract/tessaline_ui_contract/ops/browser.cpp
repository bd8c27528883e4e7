#include "tessaline_ui_contract/ops/browser.hpp"

#include <utility>

#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::browser {

namespace {

// The wire form of `BrowserLink` for reading: `done` may be missing or null.
struct BrowserLinkForm {
  std::string channel;
  std::string link;
  std::optional<std::vector<BrowserDone>> done;
  std::optional<std::uint64_t> wait_ms;

  static constexpr auto json_record() {
    using R = BrowserLinkForm;
    return json::record<R>("BrowserLink",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("link", &R::link),
                           json::field("done", &R::done, json::omit_if_absent),
                           json::field("wait_ms", &R::wait_ms, json::omit_if_absent));
  }
};

// The relay's wire form: `done` missing keeps the empty list, null fails.
struct RelayedBrowserLinkForm {
  std::string channel;
  std::string link;
  std::vector<BrowserDone> done;
  std::optional<std::uint64_t> wait_ms;

  static constexpr auto json_record() {
    using R = RelayedBrowserLinkForm;
    return json::record<R>("BrowserLink",
                           json::array_at_least(2),
                           json::field("channel", &R::channel),
                           json::field("link", &R::link),
                           json::field("done", &R::done, json::defaulted),
                           json::field("wait_ms", &R::wait_ms, json::omit_if_absent));
  }
};

}  // namespace

void BrowserLink::json_read(json::Reader& r, BrowserLink& out) {
  BrowserLinkForm form;
  json::read(r, form);
  out.channel = std::move(form.channel);
  out.link = std::move(form.link);
  out.done = std::move(form.done).value_or(std::vector<BrowserDone>{});
  out.wait_ms = form.wait_ms;
}

// Written member by member in the wire form's order, so that results
// (screenshots among them) are not copied first.
void BrowserLink::json_write(json::Writer& w, const BrowserLink& v) {
  w.begin_object();
  w.key("channel");
  w.string(v.channel);
  w.key("link");
  w.string(v.link);
  if (!v.done.empty()) {
    w.key("done");
    json::write(w, v.done);
  }
  if (v.wait_ms) {
    w.key("wait_ms");
    w.unsigned_integer(*v.wait_ms);
  }
  w.end_object();
}

void RelayedBrowserLink::json_read(json::Reader& r, RelayedBrowserLink& out) {
  RelayedBrowserLinkForm form;
  json::read(r, form);
  out.link.channel = std::move(form.channel);
  out.link.link = std::move(form.link);
  out.link.done = std::move(form.done);
  out.link.wait_ms = form.wait_ms;
}

void RelayedBrowserLink::json_write(json::Writer& w, const RelayedBrowserLink& v) {
  BrowserLink::json_write(w, v.link);
}

}  // namespace tessaline_ui_contract::ops::browser

// The readers and writers of this family's records, compiled once here.
namespace browser = tessaline_ui_contract::ops::browser;
TESSALINE_JSON_COMPILE(browser::BrowserDone);
TESSALINE_JSON_COMPILE(browser::BrowserLink);
TESSALINE_JSON_COMPILE(browser::RelayedBrowserLink);
TESSALINE_JSON_COMPILE(browser::BrowserCommand);
TESSALINE_JSON_COMPILE(browser::BrowserLinked);
