#pragma once

// What the browser pane's store jobs ask of its website data store (the
// pane's own, persistent one): remove everything, list the records by site,
// remove some of them, and read, add and delete cookies. Every operation
// ends by calling its completion exactly once, on the main thread, also
// when the engine reported an error: a store job must always reach its end,
// or the store queue (and with it every tab page and app pick) would wait
// for ever.
//
// The real form is WebKitGTK's website data manager and cookie manager of
// the pane's web context (`platform_linux`); `ScriptedPaneData` keeps the
// operations it was asked for and lets a test complete them at once, late,
// in any order, or never.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_desktop::platform {

enum class SameSite : std::uint8_t { none, lax, strict };

// One cookie as the pane's cookie store holds it.
struct StoreCookie {
  std::string name;
  std::string value;
  // The domain as stored: a host-only cookie's host, or a domain cookie's
  // domain with its leading dot.
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  // Absent when the engine keeps no policy for it.
  std::optional<SameSite> same_site;
  // Unix seconds; none for a cookie of the browsing session only.
  std::optional<std::int64_t> expires;

  bool operator==(const StoreCookie&) const = default;
};

class PaneData {
 public:
  virtual ~PaneData() = default;
  using Done = std::function<void()>;

  // Removes website data of every type modified since 1970.
  virtual void clear_all(Done done) = 0;
  // The display names of the store's website data records (one per site).
  virtual void records(std::function<void(std::vector<std::string>)> done) = 0;
  // Removes every type of data of the records with these display names.
  virtual void remove_records(std::vector<std::string> names, Done done) = 0;
  virtual void cookies(std::function<void(std::vector<StoreCookie>)> done) = 0;
  virtual void delete_cookie(StoreCookie cookie, Done done) = 0;
  virtual void add_cookie(StoreCookie cookie, Done done) = 0;
  // The cookies one Set-Cookie line makes for `url`, as the store would keep
  // them (none when the line or the address does not parse).
  virtual std::vector<StoreCookie> parse_set_cookie(std::string_view line, std::string_view url) const = 0;
};

// A store with no engine behind it: it holds records and cookies as plain
// values and keeps each operation asked of it until the test completes it.
// With `at_once`, every operation completes inside its call.
class ScriptedPaneData final : public PaneData {
 public:
  // One operation asked and not yet completed.
  struct Asked {
    std::string what;  // "clear", "records", "remove-records", "cookies", "delete-cookie", "add-cookie"
    std::function<void()> complete;
  };

  bool at_once = false;
  std::vector<std::string> held_records;
  std::vector<StoreCookie> held_cookies;
  // Every operation in the order it was asked.
  std::vector<std::string> log;

  void clear_all(Done done) override;
  void records(std::function<void(std::vector<std::string>)> done) override;
  void remove_records(std::vector<std::string> names, Done done) override;
  void cookies(std::function<void(std::vector<StoreCookie>)> done) override;
  void delete_cookie(StoreCookie cookie, Done done) override;
  void add_cookie(StoreCookie cookie, Done done) override;
  std::vector<StoreCookie> parse_set_cookie(std::string_view line, std::string_view url) const override;

  // How many operations wait for their completion.
  std::size_t waiting() const { return asked_.size(); }
  // The `what` of the waiting operation at `index`.
  std::string waiting_what(std::size_t index) const { return asked_.at(index).what; }
  // Completes the waiting operation at `index` (0: the oldest); false when
  // there is none.
  bool complete(std::size_t index = 0);

 private:
  void ask(std::string what, std::function<void()> complete);
  std::deque<Asked> asked_;
};

}  // namespace tessaline_desktop::platform
