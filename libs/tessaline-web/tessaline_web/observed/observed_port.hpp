#pragma once

// `ObservedPort`: the `UiPort` every hosted page module talks to. The page
// host builds one for each page request around the machine's port and
// hands it to the module as a shared handle. Each operation asks the
// machine through the operation of the same name with the same request and
// adds around that call what its class (`op_class.hpp`) says:
//
// - every answer is recorded: the session-summary and session-head reads
//   log one line, a failure has the viewer's secrets taken out, drops the
//   viewer's cached capabilities when it shows the machine lacks the
//   operation, and is listed for the page host;
// - a write drops the viewer's page reads and capabilities before and after
//   the machine call, then marks the machine's kept answers as changing;
// - the capabilities, account, preference and recap-setting reads are
//   answered from the web host's caches while they hold them;
// - the session rows of list answers go to the kept session objects;
// - a prompt sent without its page gets the viewer's latest page context;
// - the session rail's list is answered from kept objects when the machine
//   is offline or slow.
//
// Operations are lazy: calling one only sets up its state, and nothing (not
// even a write's first cache drop) happens before it is first awaited. An
// operation dropped while it waits for the machine runs none of its later
// steps: it records nothing, drops nothing more and marks nothing. No clock
// is read around a machine call.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/secret_mask.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/cache/page_cache.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_web/observed/op_class.hpp"
#include "tessaline_web/page_context/page_context.hpp"

namespace tessaline_web::observed {

namespace contract = tessaline_ui_contract;
using contract::Pending;
using contract::PortError;
using contract::Result;
using CapabilityCache = cache::ViewerCache<contract::ops::slice::Capabilities>;

// How long the viewer's capabilities are kept once read from the machine.
inline constexpr std::chrono::seconds CAPABILITIES_LIFE{60};
// The most kept-object updates a page holds before the page host passes
// them on.
inline constexpr std::size_t HELD_UPDATES_MAX = 1024;
// The module path of the observed port's log lines.
inline constexpr std::string_view LOG_TARGET = "tessaline_web::finishing";

// One failure an operation answered, as it answered it.
struct FailureEntry {
  // The machine's error with the viewer's secrets taken out.
  PortError error;
  // Whether this failure dropped the viewer's cached capabilities.
  bool capabilities_dropped = false;

  bool operator==(const FailureEntry&) const = default;
};

// The session rows a page's reads turned into kept-object updates, held
// until the page host passes them on.
struct ListedObjects {
  // In the order they were made; never more than `HELD_UPDATES_MAX`.
  std::vector<session_objects::Update> updates;
  // Set once the page host took the updates; from then on they go straight
  // to the session objects.
  bool flushed = false;
};

// What the page host builds an observed port from.
struct ObservedParts {
  // The web host's kept session objects.
  std::shared_ptr<session_objects::SessionObjects> objects;
  // The machine's port; every machine call goes through it.
  std::shared_ptr<const contract::UiPort> port;
  // The viewer's key; its machine names the machine this page talks to.
  cache::ViewerKey key;
  // The web host's per-viewer capability cache.
  std::shared_ptr<CapabilityCache> capability_cache;
  // The web host's page-read cache.
  std::shared_ptr<cache::PageCache> page_cache;
  // The web host's latest page contexts, read by the composer send.
  std::shared_ptr<page_context::PageContexts> contexts;
  // Texts no failure may show back: the viewer's credential, the machine
  // pass token, the route's ingress key, the link secret.
  json::SecretMask secrets;
  // The wall time of an answer rebuilt from kept objects.
  std::shared_ptr<runtime::Clock> clock;
};

// A failure with every secret of the mask replaced in its human line and
// its agent line (in the forms the mask finds: the request's finds any of
// the encodings a machine may have written it in); the code stays.
PortError redact_error(PortError error, const json::SecretMask& secrets);

class ObservedPort final : public contract::UiPort, public std::enable_shared_from_this<ObservedPort> {
 public:
  static std::shared_ptr<ObservedPort> make(ObservedParts parts);

#define TESSALINE_OBSERVED_METHOD(variant, method, name, path, verb, Request, Answer) \
  Pending<contract::Answer> method(contract::Request request) const override;
  TESSALINE_UI_OPS(TESSALINE_OBSERVED_METHOD)
#undef TESSALINE_OBSERVED_METHOD

  // The rail's list: the machine's session summary, or, when the machine
  // is offline or slow, the sessions kept for it.
  Pending<contract::ops::slice::SessionsSummary> session_list_summary() const override;

  // Turns session rows into kept-object updates and holds them for the page
  // host, or hands them on once it has flushed. Never fails.
  void keep_rows(const std::vector<contract::ops::sessions::SessionRow>& rows) const;

  // For the page host once the module has answered: passes the held
  // updates to the session objects; later rows go straight to them.
  void flush_listed() const;
  // A copy of the failures listed so far, in the order they happened.
  std::vector<FailureEntry> failures() const;
  // The updates held now (for the page host's checks and tests).
  std::size_t held_updates() const;

  const cache::ViewerKey& key() const { return parts_.key; }

  // Each operation's steps, one coroutine per class (observed_port.cpp).
  struct Steps;

 private:
  explicit ObservedPort(ObservedParts parts) : parts_(std::move(parts)) {}

  ObservedParts parts_;
  mutable std::mutex listed_mutex_;
  mutable ListedObjects listed_;
  mutable std::mutex failures_mutex_;
  mutable std::vector<FailureEntry> failures_;
};

}  // namespace tessaline_web::observed
