/*
 * Asks the machine registry for records on a viewer's behalf and sends the sharing writes. A read
 * builds a path, sends it with the viewer's credential, turns `Busy` into `Unavailable` and, for
 * machines, checks the organisation before anything is handed out. The silent variants send and
 * parse in two steps, because a failed send and a bad answer must come out differently. Writes are
 * built as requests first and go out through `change`, which `unshare` calls once per matching
 * grant. The registry client is the one member, and no call changes it here.
 */
#include "tessaline_web/clients/directory.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "runtime/clock.hpp"

namespace tessaline_web::clients {

namespace {

constexpr std::string_view INSTANCES = "/v1/tessaline-instances";
constexpr std::chrono::seconds FRESH_FOR{120};

// A record of the asked id in the viewer's organisation, else `NotFound`.
std::expected<Machine, Failure> checked_record(Machine machine, const Uuid& id, const Viewer& viewer) {
  // The organisation is tested for presence before it is read; a viewer without one is refused
  // here even when the id matches.
  if (machine.id != id || !viewer.key.org || machine.org_id != *viewer.key.org) {
    return std::unexpected(Failure(Failure::NotFound));
  }
  return machine;
}

// Every record of the viewer's organisation (none for a viewer without
// one), else `Unavailable`.
std::expected<std::vector<Machine>, Failure> checked_list(std::vector<Machine> machines, const Viewer& viewer) {
  // One foreign record refuses the whole list instead of being filtered out. An empty list passes,
  // also for a viewer without an organisation.
  for (const Machine& m : machines) {
    if (!viewer.key.org || m.org_id != *viewer.key.org) return std::unexpected(Failure(Failure::Unavailable));
  }
  return machines;
}

// The root locale keeps the result, and so the order of machines, independent of the host's
// language settings: "I" becomes "i" even where Turkish rules would give a dotless one.
std::string lowered(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string id_text(const Uuid& id) { return json::uuid_text(id); }

// The id and viewer are taken by value, here and in the other coroutines, because the frame then
// owns them across each `co_await`, even when the caller passed temporaries.
asio::awaitable<std::expected<Machine, Failure>> MachineDirectory::get(Uuid id, Viewer viewer) const {
  std::string path = std::string(INSTANCES) + "/" + id_text(id);
  auto answered = co_await registry_.read<Machine>(viewer, std::move(path));
  auto record = busy_unavailable(std::move(answered));
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return checked_record(std::move(*record), id, viewer);
}

asio::awaitable<OrSilent<Machine>> MachineDirectory::get_or_silent(Uuid id, Viewer viewer) const {
  net::ClientRequest request = registry_.viewer("GET", std::string(INSTANCES) + "/" + id_text(id), viewer);
  auto sent = co_await registry_.send(std::move(request));
  // Nothing but a failed send becomes `Silence`. From here on an HTTP answer exists, so a bad
  // status or body comes back as a `Failure`.
  if (!sent) co_return Silence{};
  auto answered = co_await registry_.answer<Machine>(std::move(*sent));
  auto record = busy_unavailable(std::move(answered));
  if (!record) co_return std::move(record.error());
  auto checked = checked_record(std::move(*record), id, viewer);
  if (!checked) co_return std::move(checked.error());
  co_return std::move(*checked);
}

asio::awaitable<std::expected<std::vector<Machine>, Failure>> MachineDirectory::list(Viewer viewer) const {
  std::string path(INSTANCES);
  auto answered = co_await registry_.read<Machines>(viewer, std::move(path));
  auto record = busy_unavailable(std::move(answered));
  if (!record) co_return std::unexpected(std::move(record.error()));
  auto machines = checked_list(std::move(record->instances), viewer);
  if (!machines) co_return std::unexpected(std::move(machines.error()));
  // Sorted after the check, so a refused list is never reordered. The wall clock is used because
  // heartbeats are compared as calendar instants.
  in_steady_order(*machines, registry_.client.http->clock()->wall_now());
  co_return std::move(*machines);
}

asio::awaitable<OrSilent<std::vector<Machine>>> MachineDirectory::list_or_silent(Viewer viewer) const {
  net::ClientRequest request = registry_.viewer("GET", INSTANCES, viewer);
  auto sent = co_await registry_.send(std::move(request));
  if (!sent) co_return Silence{};
  auto answered = co_await registry_.answer<Machines>(std::move(*sent));
  auto record = busy_unavailable(std::move(answered));
  if (!record) co_return std::move(record.error());
  auto machines = checked_list(std::move(record->instances), viewer);
  if (!machines) co_return std::move(machines.error());
  co_return std::move(*machines);
}

asio::awaitable<std::expected<std::vector<Grant>, Failure>> MachineDirectory::grants_where(Uuid machine,
                                                                                           std::optional<Uuid> member,
                                                                                           Viewer viewer) const {
  // The query already asks for live grants; the loop below checks the state again on what comes
  // back.
  std::string path = std::string(INSTANCES) + "/" + id_text(machine) + "/grants?state=live&limit=100";
  if (member) path += "&principal_ref=member:" + id_text(*member);
  auto answered = co_await registry_.read<Grants>(viewer, std::move(path));
  auto record = busy_unavailable(std::move(answered));
  if (!record) co_return std::unexpected(std::move(record.error()));
  std::vector<Grant> live;
  for (Grant& g : record->grants) {
    // An empty state counts as live, so a record that names no state is kept.
    if (g.state.empty() || g.state == "live") live.push_back(std::move(g));
  }
  co_return live;
}

asio::awaitable<std::expected<std::vector<OrgMember>, Failure>> MachineDirectory::members(Uuid org,
                                                                                          Viewer viewer) const {
  std::string path = "/v1/orgs/" + id_text(org) + "/members";
  auto answered = co_await registry_.read<Members>(viewer, std::move(path));
  auto record = busy_unavailable(std::move(answered));
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return std::move(record->members);
}

asio::awaitable<WriteOutcome> MachineDirectory::change(net::ClientRequest request) const {
  auto sent = co_await registry_.send(std::move(request));
  if (!sent) {
    // Both cases carry status 0, so the message alone tells a time-out from a failed connection.
    const bool timed_out = sent.error().kind == net::ClientErrorKind::timeout;
    co_return std::unexpected(
        WriteRefused{timed_out ? "morvane-auth took too long to answer" : "morvane-auth could not be reached", 0});
  }
  const auto status = static_cast<std::uint16_t>(sent->response.status);
  if (status >= 200 && status <= 299) co_return WriteOutcome{};
  std::string message;
  // The status is reported whatever becomes of the body: a 409 whose body is too long, not
  // readable as a refusal or without a message gives an empty message and 409.
  if (auto body = co_await bounded(*sent, registry_.limit)) {
    if (auto refusal = json::from_text<WriteRefusal>(*body); refusal && refusal->error.message) {
      message = std::move(*refusal->error.message);
    }
  }
  co_return std::unexpected(WriteRefused{std::move(message), status});
}

// Not all or nothing: with three matching grants and a refusal on the second, the first stays
// revoked and the third is not tried. With no matching grant it succeeds without sending anything.
asio::awaitable<WriteOutcome> MachineDirectory::unshare(Uuid machine, Uuid member, std::vector<Grant> grants,
                                                        Viewer viewer) const {
  for (const Grant& grant : grants) {
    if (!held_by_member(grant, member)) continue;
    net::ClientRequest request = revoke_request(machine, grant.id, viewer);
    WriteOutcome done = co_await change(std::move(request));
    if (!done) co_return done;
  }
  co_return WriteOutcome{};
}

net::ClientRequest MachineDirectory::grant_request(Uuid machine, Uuid member, std::string_view capability,
                                                   std::string_view note, const Viewer& viewer) const {
  net::ClientRequest request =
      registry_.viewer("POST", std::string(INSTANCES) + "/" + id_text(machine) + "/grants", viewer);
  request.headers.set("content-type", "application/json");
  // The values follow the field order of `GrantBody`, so the two texts at the front must not be
  // swapped.
  request.body = json::to_text(GrantBody{std::string(capability), std::string(note), id_text(member), "member"});
  return request;
}

net::ClientRequest MachineDirectory::revoke_request(Uuid machine, Uuid grant, const Viewer& viewer) const {
  return registry_.viewer(
      "DELETE", std::string(INSTANCES) + "/" + id_text(machine) + "/grants/" + id_text(grant), viewer);
}

bool held_by_member(const Grant& grant, const Uuid& member) {
  constexpr std::string_view PREFIX = "member:";
  const std::string_view ref = grant.principal_ref;
  if (ref.size() <= 6 || !ref.starts_with(PREFIX)) return false;
  // The ids are compared as parsed values, not as text, so an upper-case id still matches; one
  // that does not parse belongs to nobody.
  const auto id = parse_any_uuid(ref.substr(PREFIX.size()));
  return id && *id == member;
}

void in_steady_order(std::vector<Machine>& machines, std::chrono::system_clock::time_point now) {
  if (machines.size() < 2) return;
  // The sort keys are worked out once per machine, so that names are not lowered again at each
  // comparison.
  struct Keyed {
    bool stale;
    std::optional<std::string> name;
    Uuid id;
    Machine machine;
  };
  const auto now_us = std::chrono::floor<std::chrono::microseconds>(now);
  std::vector<Keyed> keyed;
  keyed.reserve(machines.size());
  for (Machine& m : machines) {
    // A machine that never sent a heartbeat stays stale.
    bool stale = true;
    if (m.last_heartbeat) {
      // The cast cuts off part seconds: an age of 120.9 s counts as 120 and is fresh, 121 s is
      // stale. A heartbeat ahead of `now` gives a negative age and is fresh.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now_us - m.last_heartbeat->instant);
      stale = age > FRESH_FOR;
    }
    std::optional<std::string> name;
    if (m.name) name = lowered(*m.name);
    const Uuid id = m.id;
    keyed.push_back(Keyed{stale, std::move(name), id, std::move(m)});
  }
  // Each test settles the order or falls through to the next, which keeps it a strict ordering as
  // the sort requires. A stale "Alpha", a fresh "beta" and a fresh nameless machine come out as
  // nameless, "beta", "Alpha".
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.stale != b.stale) return !a.stale;
    if (a.name.has_value() != b.name.has_value()) return !a.name.has_value();
    // Names compare by their UTF-8 bytes, not by a language's alphabet, so "zoe" comes before
    // "émile". "Alpha" and "alpha" are equal here and the id decides.
    if (a.name && *a.name != *b.name) return *a.name < *b.name;
    return a.id < b.id;
  });
  // The records were moved out of `machines` above, so every slot must be filled again; both lists
  // have the same length.
  for (std::size_t i = 0; i < keyed.size(); ++i) machines[i] = std::move(keyed[i].machine);
}

}  // namespace tessaline_web::clients
