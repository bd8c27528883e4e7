/*
 * Answers registry calls from plain in-memory vectors, so what one request changes (a grant, a
 * revocation, a pass) the next request sees. A request goes through narrowing gates in `answer`:
 * the validate, door and route calls are settled first under their own rules, then the bearer
 * credential must name a member, then the machine must belong to that member's organisation, and
 * last the grant calls need management rights. The lookups return pointers into the vectors, so a
 * caller must not add to the vector it holds a pointer into. An empty result means the model has
 * no answer, which differs from an error answer.
 */
#include "test_support/fake_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/query.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "test_support/fake_platform.hpp"
#include "web_text/rfc3339.hpp"

namespace test_support {

namespace {

// The writer appends to `body` by reference, so both objects must be ended before the text is
// moved into the answer.
PlatformAnswer error_answer(std::uint16_t status, std::string_view code, std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.end_object();
  w.end_object();
  return PlatformAnswer::json(status, std::move(body));
}

}  // namespace

// Rounds down, so 12:00:05.9 is written as 12:00:05 and the text never names a later moment than
// the real one.
std::string rfc3339_text(std::chrono::system_clock::time_point t) {
  return web_text::rfc3339_utc(std::chrono::floor<std::chrono::seconds>(t), web_text::Fraction::shortest, "Z");
}

namespace {

// A missing value leaves the key out altogether instead of writing null; a value that is present
// but empty is still written.
void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  w.string(*v);
}

// Shared by the list and create calls so that both give one shape. The grant's machine is not part
// of it.
void write_grant(json::Writer& w, const RegistryGrant& g) {
  w.begin_object();
  w.key("id");
  w.string(g.id);
  w.key("principal_ref");
  w.string(g.principal_ref);
  w.key("capability");
  w.string(g.capability);
  w.key("state");
  w.string(g.state);
  w.end_object();
}

// The first pair of that name wins. An absent name and an empty value both give empty text, which
// the grant list takes as "no filter".
std::string query_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs) {
    if (n == name) return v;
  }
  return {};
}

// Tells `limit=` from no limit at all: the first is parsed and refused, the second keeps the
// default.
bool has_query(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

}  // namespace

// The counter fills the last twelve hex digits, so number 10 ends in 00000000000a. Passes draw
// from the same counter, so grant ids may skip numbers.
std::string RegistryModel::fresh_id() {
  // Version-4-shaped ids, unique within the model.
  return fmt::format("00000000-0000-4000-8000-{:012x}", next_id_++);
}

// Checks neither the machine nor the member, nor whether the same grant exists; `grant_create`
// does that before calling. Appending may move the vector's storage, so references into `grants`
// taken earlier must not be used afterwards.
std::string RegistryModel::grant(std::string_view machine, std::string_view principal_ref,
                                 std::string_view capability) {
  RegistryGrant g{fresh_id(), std::string(machine), std::string(principal_ref), std::string(capability), "live"};
  grants.push_back(g);
  return g.id;
}

// Goes from credential to member id to member. A credential whose member is not in the model gives
// null, just like an unknown one.
const RegistryMember* RegistryModel::member_of_credential(std::string_view credential) const {
  for (const auto& [token, id] : credentials) {
    if (token == credential) return member(id);
  }
  return nullptr;
}

// The pointer is into `members` and holds only until that vector changes; `machine` and `org` work
// the same way on theirs.
const RegistryMember* RegistryModel::member(std::string_view id) const {
  for (const auto& m : members) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const RegistryMachine* RegistryModel::machine(std::string_view id) const {
  for (const auto& m : machines) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const RegistryOrg* RegistryModel::org(std::string_view id) const {
  for (const auto& o : orgs) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// The organisation is compared first, so a grant never opens a machine across organisations. A
// live grant of whatever capability is enough, while being an organisation owner or admin does not
// by itself open a private machine.
bool RegistryModel::can_open(const RegistryMember& who, const RegistryMachine& m) const {
  if (m.org != who.org) return false;
  // The empty check keeps a machine without an owner from matching a member whose id is empty.
  if (!m.owner.empty() && m.owner == who.id) return true;
  if (m.visibility == "org") return true;
  const std::string ref = "member:" + who.id;
  return std::any_of(grants.begin(), grants.end(), [&](const RegistryGrant& g) {
    return g.machine == m.id && g.principal_ref == ref && g.state == "live";
  });
}

// Does not ask whether the member may open the machine; `pass_mint` checks that first. For the
// machine's owner the grants are not consulted, since the fixed list is returned early.
std::vector<std::string> RegistryModel::capabilities(const RegistryMember& who, const RegistryMachine& m) const {
  // The organisation's owners and admins hold "admin" on every machine they
  // may open (the Accounts pages ask for it).
  const bool admin = who.org_owner || who.role == "admin";
  if (m.owner == who.id) {
    if (admin) return {"admin", "control", "prompt", "view"};
    return {"control", "prompt", "view"};
  }
  // An admin who is not the owner and holds live grants "prompt" and "view" collects view, admin,
  // prompt, view, and ends with admin, prompt, view.
  std::vector<std::string> cap{"view"};
  if (admin) cap.push_back("admin");
  for (const RegistryGrant& g : grants) {
    if (g.machine == m.id && g.principal_ref == "member:" + who.id && g.state == "live") cap.push_back(g.capability);
  }
  std::sort(cap.begin(), cap.end());
  // `unique` drops only equal neighbours, so the sort has to come first.
  cap.erase(std::unique(cap.begin(), cap.end()), cap.end());
  return cap;
}

// The "admin" role does not count here, only `org_owner`, unlike in `capabilities`. An
// organisation owner may thus manage the grants of a private machine they cannot open.
bool RegistryModel::manages(const RegistryMember& who, const RegistryMachine& m) const {
  if (m.org != who.org) return false;
  return (!m.owner.empty() && m.owner == who.id) || who.org_owner;
}

// The order of the checks decides which error a caller sees. `who`, `m` and `o` point into vectors
// that no branch changes: minting appends to `passes` and granting to `grants`.
std::optional<PlatformAnswer> RegistryModel::answer(const PlatformRequest& request,
                                                    std::chrono::system_clock::time_point now) {
  // The validate call: only for a credential the model knows, so that
  // tests that script it alone are answered as before.
  if (request.call == PlatformCall::auth_validate) {
    auto body = request.json_object();
    const json::Value* token = body ? body->find("token") : nullptr;
    // A body that is no object, a missing token and a token that is not a string all end like an
    // unknown credential: no answer from the model.
    const RegistryMember* who = token && token->as_string() ? member_of_credential(*token->as_string()) : nullptr;
    if (who == nullptr) return std::nullopt;
    const RegistryOrg* o = org(who->org);
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("valid");
    w.boolean(true);
    w.key("org_id");
    w.string(who->org);
    // A member whose organisation is not in the model still validates, only without a slug.
    if (o != nullptr) {
      w.key("org_slug");
      w.string(o->slug);
    }
    w.key("member_id");
    w.string(who->id);
    w.key("role");
    w.string(who->role);
    w.key("token_type");
    w.string("session");
    w.key("name");
    w.string(who->name);
    w.key("email");
    w.string(who->email);
    w.end_object();
    return PlatformAnswer::json(200, std::move(out));
  }

  // The door decides for itself, so the bearer and `x-org-id` checks further down do not apply to
  // these calls.
  if (request.call == PlatformCall::door_access || request.call == PlatformCall::door_sessions ||
      request.call == PlatformCall::door_relay) {
    return door_answer(request, now);
  }

  // The route lookup carries the route-service credential, not a member's.
  if (request.call == PlatformCall::machine_route) {
    const auto credential = request.bearer();
    if (!credential || *credential != route_credential) {
      return error_answer(401, "unauthorized", "the route lookup takes the route-service credential");
    }
    const RegistryMachine* m = machine(request.param("id"));
    if (m == nullptr) return error_answer(404, "not_found", "no such machine");
    const auto pass = request.header("x-tessaline-pass");
    // Token, machine and time must match in one and the same pass. The comparison is strict: with
    // the default lifetime of 300 seconds, a pass is refused from exactly 300 seconds after
    // minting. Expired passes stay in the vector, so this test is what ends them.
    const bool good = pass && std::any_of(passes.begin(), passes.end(), [&](const RegistryPass& p) {
                        return p.token == *pass && p.machine == m->id && p.expires_at > now;
                      });
    if (!good) return error_answer(403, "pass_refused", "the machine pass is unknown, expired or for another machine");
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("tunnel_slug");
    w.string(m->tunnel_slug);
    w.key("ingress_key");
    w.string(m->ingress_key);
    w.end_object();
    return PlatformAnswer::json(200, std::move(out));
  }

  // From here on `who` is known to be a member; a missing and an unknown credential get the same
  // 401.
  const auto credential = request.bearer();
  const RegistryMember* who = credential ? member_of_credential(*credential) : nullptr;
  if (who == nullptr) return error_answer(401, "unauthorized", "unknown credential");
  if (auto chosen = request.header("x-org-id")) {
    const RegistryOrg* o = org(who->org);
    // The header is optional. When the member's organisation is not in the model there is no slug
    // to compare, so only the id is accepted.
    if (*chosen != who->org && (o == nullptr || *chosen != o->slug)) {
      return error_answer(403, "org_mismatch", "the credential does not belong to that organisation");
    }
  }

  // Calls that name no machine are answered here; the rest fall through to the machine lookup.
  switch (request.call) {
    case PlatformCall::org_members:
    case PlatformCall::org_branding: {
      const RegistryOrg* o = org(request.param("org"));
      if (o == nullptr) return error_answer(404, "not_found", "no such organisation");
      // The path parameter is looked up by id only, so a slug gives 404. An organisation that
      // exists but is not the caller's gives 403.
      if (o->id != who->org) return error_answer(403, "forbidden", "not a member of that organisation");
      std::string out;
      json::Writer w(out);
      w.begin_object();
      if (request.call == PlatformCall::org_branding) {
        w.key("branding");
        if (o->branding) {
          // The branding is already JSON text and goes in unquoted, so it must be valid JSON by
          // itself or the whole body breaks.
          w.raw(*o->branding);
        } else {
          w.null();
        }
      } else {
        w.key("members");
        w.begin_array();
        for (const RegistryMember& m : members) {
          if (m.org != o->id) continue;
          w.begin_object();
          w.key("id");
          w.string(m.id);
          w.key("name");
          w.string(m.name);
          w.key("email");
          w.string(m.email);
          w.key("is_active");
          // Inactive members are listed with the flag false, not left out.
          w.boolean(m.active);
          w.end_object();
        }
        w.end_array();
      }
      w.end_object();
      return PlatformAnswer::json(200, std::move(out));
    }
    case PlatformCall::machine_list: {
      std::string out;
      json::Writer w(out);
      w.begin_object();
      w.key("instances");
      w.begin_array();
      for (const RegistryMachine& m : machines) {
        // Only the organisation filters the list; a private machine still appears and
        // `viewer_can_open` carries the difference.
        if (m.org != who->org) continue;
        const RegistryMember* owner = member(m.owner);
        w.begin_object();
        w.key("id");
        w.string(m.id);
        w.key("org_id");
        w.string(m.org);
        optional_string(w, "name", m.name);
        optional_string(w, "version", m.version);
        optional_string(w, "last_heartbeat", m.last_heartbeat);
        w.key("viewer_can_open");
        w.boolean(can_open(*who, m));
        // Both owner keys are left out when nobody owns the machine or its owner is not in the
        // model.
        if (owner != nullptr) {
          w.key("owner_member_id");
          w.string(owner->id);
          w.key("owner_name");
          w.string(owner->name);
        }
        optional_string(w, "device_key_fingerprint", m.device_key_fingerprint);
        w.key("visibility");
        w.string(m.visibility);
        w.end_object();
      }
      w.end_array();
      w.end_object();
      return PlatformAnswer::json(200, std::move(out));
    }
    default: break;
  }

  // Every other call is about one machine of the caller's organisation.
  const RegistryMachine* m = machine(request.param("id"));
  // A machine of another organisation gets the same 404 as one that does not exist, so the answer
  // does not reveal it.
  if (m == nullptr || m->org != who->org) return error_answer(404, "not_found", "no such machine");

  switch (request.call) {
    case PlatformCall::machine_get: {
      if (!can_open(*who, *m)) {
        return error_answer(403, "TESSALINE_PRIVATE", "this is another member's private machine");
      }
      const RegistryMember* owner = member(m->owner);
      std::string out;
      json::Writer w(out);
      w.begin_object();
      w.key("id");
      w.string(m->id);
      w.key("org_id");
      w.string(m->org);
      optional_string(w, "name", m->name);
      optional_string(w, "version", m->version);
      optional_string(w, "last_heartbeat", m->last_heartbeat);
      w.key("viewer_can_open");
      // Constant because the `can_open` check above has already turned everyone else away.
      w.boolean(true);
      if (owner != nullptr) {
        w.key("owner_member_id");
        w.string(owner->id);
        w.key("owner_name");
        w.string(owner->name);
      }
      optional_string(w, "device_key_fingerprint", m->device_key_fingerprint);
      w.key("visibility");
      w.string(m->visibility);
      w.end_object();
      return PlatformAnswer::json(200, std::move(out));
    }
    case PlatformCall::pass_mint: {
      if (!can_open(*who, *m)) {
        return error_answer(403, "TESSALINE_PRIVATE", "this is another member's private machine");
      }
      // Taken at minting and stored with the pass, so a grant revoked later does not change what
      // this pass lists.
      std::vector<std::string> cap = capabilities(*who, *m);
      // Drawn from the counter that also numbers grants, so it is unique but does not count
      // passes: after three grants in a new model the first default token starts with "pass-4-".
      const std::uint64_t n = next_id_++;
      std::string token = pass_token ? pass_token(n, m->id) : fmt::format("pass-{}-{}", n, m->id);
      RegistryPass pass{std::move(token), m->id, who->id, now + pass_lifetime, cap};
      // A copy is stored and the local `pass` is read for the answer.
      passes.push_back(pass);
      std::string out;
      json::Writer w(out);
      w.begin_object();
      w.key("token");
      w.string(pass.token);
      w.key("expires_at");
      w.string(rfc3339_text(pass.expires_at));
      w.key("instance_id");
      w.string(pass.machine);
      w.key("cap");
      w.begin_array();
      for (const auto& c : pass.cap) w.string(c);
      w.end_array();
      w.end_object();
      return PlatformAnswer::json(200, std::move(out));
    }
    default: break;
  }

  // The grant calls: the machine's owner and the organisation's owners only.
  if (!manages(*who, *m)) {
    return error_answer(403, "forbidden", "only the machine's owner or an organisation owner manages its grants");
  }
  switch (request.call) {
    case PlatformCall::grants_list: {
      const auto pairs = json::parse_form(request.query());
      const std::string state = query_value(pairs, "state");
      const std::string principal = query_value(pairs, "principal_ref");
      std::size_t limit = 100;
      if (has_query(pairs, "limit")) {
        try {
          // 250 becomes 100, 7 stays 7 and 0 lists nothing. `stoul` throws on text such as "abc",
          // on empty text and on numbers too large for it, and each becomes a 400.
          limit = std::min<std::size_t>(std::stoul(query_value(pairs, "limit")), 100);
        } catch (...) {
          return error_answer(400, "bad_request", "limit is not a number");
        }
      }
      std::string out;
      json::Writer w(out);
      w.begin_object();
      w.key("grants");
      w.begin_array();
      std::size_t listed = 0;
      for (const RegistryGrant& g : grants) {
        // Only grants that passed the filters are counted, so limit=2 gives the first two matches
        // however many others lie between them.
        if (listed == limit) break;
        if (g.machine != m->id) continue;
        if (!state.empty() && g.state != state) continue;
        if (!principal.empty() && g.principal_ref != principal) continue;
        write_grant(w, g);
        ++listed;
      }
      w.end_array();
      w.end_object();
      return PlatformAnswer::json(200, std::move(out));
    }
    case PlatformCall::grant_create: {
      auto body = json::value_of_text(request.body);
      const json::Value* capability = body ? body->find("capability") : nullptr;
      const json::Value* principal = body ? body->find("principal_id") : nullptr;
      const json::Value* kind = body ? body->find("principal_kind") : nullptr;
      // The null tests must come before the values are read. Any `principal_kind` other than
      // "member" is refused.
      if (!capability || !capability->as_string() || capability->as_string()->empty() || !principal ||
          !principal->as_string() || !kind || !kind->as_string() || *kind->as_string() != "member") {
        return error_answer(400, "bad_request", "capability, principal_id and principal_kind \"member\" are required");
      }
      const RegistryMember* grantee = member(*principal->as_string());
      // A member of another organisation is answered like an unknown one.
      if (grantee == nullptr || grantee->org != m->org) {
        return error_answer(422, "unknown_principal", "no such member in this organisation");
      }
      const std::string ref = "member:" + grantee->id;
      // Only live grants conflict, so a capability that was revoked can be granted again and gets
      // a new id.
      const bool exists = std::any_of(grants.begin(), grants.end(), [&](const RegistryGrant& g) {
        return g.machine == m->id && g.principal_ref == ref && g.capability == *capability->as_string() &&
               g.state == "live";
      });
      if (exists) return error_answer(409, "conflict", "already granted");
      const std::string id = grant(m->id, ref, *capability->as_string());
      std::string out;
      json::Writer w(out);
      // `grant` appends, so the last element is the one just made.
      write_grant(w, grants.back());
      (void)id;
      return PlatformAnswer::json(201, std::move(out));
    }
    case PlatformCall::grant_delete: {
      const std::string id = request.param("grant");
      // Taken by reference because the state is changed in place. The revoked grant stays in the
      // vector: it is still listed unless the request filters by state, and deleting it again
      // gives 204 once more.
      for (RegistryGrant& g : grants) {
        if (g.id == id && g.machine == m->id) {
          g.state = "revoked";
          PlatformAnswer done;
          done.status = 204;
          // A 204 has no body, so it names no content type either.
          done.content_type.clear();
          return done;
        }
      }
      return error_answer(404, "not_found", "no such grant");
    }
    default: return std::nullopt;
  }
}

}  // namespace test_support
