/*
 * Answers two requests about one machine: show who it is shared with, and change that through a
 * form. Both find their target in the request, give an offline viewer an empty answer, and read
 * the machine's record and grants before anything is drawn. A change then spends from a budget,
 * checks the form, asks the directory to grant or revoke, and reads the machine again so that the
 * page shows the grants as they now stand. What came of it travels as an Outcome down to draw,
 * which turns it into a sentence on the page. Nothing is kept here between requests.
 */
#include "tessaline_web/sharing/sharing.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "tessaline_ui/pages/states/kept_panels.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "web_text/percent.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::sharing {

namespace asio = boost::asio;
namespace ui = tessaline_ui::states::sharing;
using clients::Failure;

namespace {

// Written in this order, so a share that fails at the second write leaves the member with "view"
// alone.
constexpr std::array<std::string_view, 2> CAPABILITIES = {"view", "prompt"};

// The member a grant is for, when its holder is "member:" and a UUID.
std::optional<clients::Uuid> member_of(const clients::Grant& grant) {
  constexpr std::string_view PREFIX = "member:";
  if (!std::string_view(grant.principal_ref).starts_with(PREFIX)) return std::nullopt;
  return clients::parse_any_uuid(std::string_view(grant.principal_ref).substr(PREFIX.size()));
}

// The body depends on who is signed in, so caches are told not to store it, and Vary names the two
// headers that identify the viewer.
net::Response section(std::uint16_t status, std::string body) {
  auto answer = net::Response::html(status, std::move(body));
  answer.headers().set("cache-control", "no-store, private");
  answer.headers().set("vary", "Cookie, Authorization");
  return answer;
}

struct Target {
  clients::Viewer viewer;
  clients::Uuid machine;
  std::string action;
};

// The viewer, the machine's id and the form address, or the answer.
std::variant<Target, net::Response> target_of(const net::Request& request) {
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  const auto id = request.find_param("id");
  // The viewer, the mount and the route's id are put in place by the server, so a gap is a 500; an
  // id that does not parse is the caller's and answers as not found.
  if (!viewer || !mount || !id) return net::Response::text(500, "The sharing part is missing a part of its request.\n");
  const auto machine = clients::parse_any_uuid(*id);
  if (!machine) return Failure(Failure::NotFound).response();
  // The address is built from the parsed id, not from the request's text. A mount at "/machines"
  // gives "/machines/<id>/_sharing".
  return Target{*viewer, *machine, mount->path + "/" + clients::id_text(*machine) + "/_sharing"};
}

}  // namespace

// A repeated field voids the form instead of letting the first or last one win:
// "op=share&op=stop&member=x" gives nothing. Other fields are ignored, and the values themselves
// are checked in change.
std::optional<Change> read_form(std::string_view body) {
  std::optional<std::string> op;
  std::optional<std::string> member;
  for (auto& [key, value] : web_text::form_pairs(body)) {
    if (key == "op") {
      if (op) return std::nullopt;
      op = std::move(value);
    } else if (key == "member") {
      if (member) return std::nullopt;
      member = std::move(value);
    }
  }
  if (!op || !member) return std::nullopt;
  return Change{std::move(*op), std::move(*member)};
}

// The same empty 204 serves an offline viewer, a machine that cannot be read and one the viewer
// may not open, so the answer does not tell these cases apart.
net::Response hidden() {
  net::Response answer(204);
  answer.headers().set("cache-control", "no-store, private");
  return answer;
}

Failed refused(std::string_view operation, const clients::WriteRefused& refusal) {
  std::string human;
  // Must come before the general 403 case, which would otherwise tell even the owner that only an
  // owner can do this.
  if (refusal.status == 403 && refusal.message.find("login-user") != std::string::npos) {
    human =
        "This machine runs as the person signed in on it, so it can't be shared. Connect it again as a service to "
        "share it.";
  } else if (refusal.status == 401 || refusal.status == 403 || refusal.status == 404) {
    human = "Only this machine's owner or an org owner can change who it is shared with.";
  } else if (refusal.status == 429) {
    human = "Too many changes at once. Wait a minute and try again.";
  } else {
    human = "That change could not be saved just now. Try again in a moment.";
  }
  const std::string_view message = refusal.message.empty() ? std::string_view("no message") : refusal.message;
  // Status 0 gets its own hint, to check that morvane-auth answers at all, since there is then no
  // cause to read.
  const std::string_view fix = refusal.status == 0 ? "check that morvane-auth answers, then try again"
                                                   : "read the cause; retry once it is fixed";
  return Failed{
      std::move(human),
      fmt::format("{}; cause: morvane-auth answered HTTP {}: {}; fix: {}", operation, refusal.status, message, fix)};
}

// Takes any text, not only names: draw also passes the details of a failure through it.
std::string name_of(const core::HostedCore& core, const clients::Viewer& viewer, std::string_view text) {
  return core::viewer_mask(core, viewer).text(text);
}

asio::awaitable<std::variant<Read, net::Response>> read(core::HostedCore& core, const clients::Viewer& viewer,
                                                        clients::Uuid machine, std::string action) {
  // 1-2. The record, and whether the viewer may open the machine.
  auto record = co_await core.directory.get(machine, viewer);
  // Any failure to get the record hides the section without a word; only a failure to read the
  // grants, below, is explained on the page.
  if (!record || record->viewer_can_open == false) co_return hidden();
  // 3. The live grants.
  auto grants = co_await core.directory.grants_where(machine, std::nullopt, viewer);
  if (!grants) {
    const auto kind = grants.error().kind();
    // These two kinds say the machine is not for this viewer, so they are hidden like a missing
    // record. Other kinds keep the section and show the failure in it.
    if (kind == Failure::NotFound || kind == Failure::Private) co_return hidden();
    const Outcome failed = Failed{
        "Who this machine is shared with could not be read just now. Try again in a moment.",
        fmt::format("sharing_unavailable; cause: morvane-auth GET /v1/tessaline-instances/{}/grants failed ({}); "
                    "fix: try again in a moment, then check morvane-auth and Tollen",
                    clients::id_text(machine),
                    grants.error().debug())};
    const std::vector<clients::OrgMember> nobody;
    const Read bare{std::move(*record), {}};
    // Sent as a finished response with no people in it, so the callers return it as it is and do
    // not go on to fetch members.
    co_return section(200, draw(core, viewer, bare, nobody, failed, action));
  }
  co_return Read{std::move(*record), std::move(*grants)};
}

asio::awaitable<net::Response> answer(core::HostedCore& core, const clients::Viewer& viewer, Read read,
                                      std::optional<Outcome> outcome, std::uint16_t status, std::string action) {
  std::vector<clients::OrgMember> members;
  std::optional<clients::Uuid> org = viewer.key.org;
  // Starts as a failure so that a viewer without an org takes the same path as one whose member
  // list could not be read.
  std::expected<std::vector<clients::OrgMember>, Failure> asked = std::unexpected(Failure(Failure::NotFound));
  if (org) asked = co_await core.directory.members(*org, viewer);
  if (asked) {
    members = std::move(*asked);
  } else if (!outcome) {
    outcome = Failed{"The people in this org could not be read just now. Try again in a moment.",
                     fmt::format("members_unavailable; cause: morvane-auth GET /v1/orgs/{}/members failed ({}); fix: "
                                 "try again in a moment",
                                 org ? clients::id_text(*org) : std::string(),
                                 asked.error().debug())};
  }
  co_return section(status, draw(core, viewer, read, members, outcome, action));
}

std::string draw(const core::HostedCore& core, const clients::Viewer& viewer, const Read& read,
                 const std::vector<clients::OrgMember>& members, const std::optional<Outcome>& outcome,
                 std::string_view action) {
  const std::optional<clients::Uuid> owner = read.record.owner_member_id;
  // Names and addresses pass the viewer's mask here, for both lists alike.
  auto person = [&](const clients::OrgMember& m) {
    return ui::SharedPerson{clients::id_text(m.id), name_of(core, viewer, m.name), name_of(core, viewer, m.email)};
  };
  auto find = [&](const clients::Uuid& id) -> const clients::OrgMember* {
    const auto found = std::ranges::find_if(members, [&](const clients::OrgMember& m) { return m.id == id; });
    return found == members.end() ? nullptr : &*found;
  };

  ui::SharingFacts facts;
  facts.action = std::string(action);
  // 1. Shared with: members holding "view" or "prompt", once each, owner left out.
  std::vector<clients::Uuid> shared;
  for (const auto& grant : read.grants) {
    if (grant.capability != "view" && grant.capability != "prompt") continue;
    const auto member = member_of(grant);
    // A member with both "view" and "prompt" has two grants but is listed once. `shared` also
    // serves the second list, which leaves these members out.
    if (!member || (owner && *member == *owner) || std::ranges::find(shared, *member) != shared.end()) continue;
    shared.push_back(*member);
    if (const auto* m = find(*member)) {
      facts.shared.push_back(person(*m));
    } else {
      // An id without a matching member is still listed, since its grant is live and stopping it
      // needs only the id.
      facts.shared.push_back({clients::id_text(*member), "A former member", ""});
    }
  }
  // 2. Can be shared with: active members but the owner, the viewer and
  // those already shared with.
  const auto* viewer_member = std::get_if<cache::Who::Member>(&viewer.key.who.form);
  // `viewer_member` is null when the viewer is not a member; then nobody is left out on that
  // ground.
  for (const auto& m : members) {
    if (!m.is_active || (owner && m.id == *owner)) continue;
    if (viewer_member && viewer_member->id == m.id) continue;
    if (std::ranges::find(shared, m.id) != shared.end()) continue;
    facts.candidates.push_back(person(m));
  }
  if (outcome) {
    if (const auto* done = std::get_if<Done>(&*outcome)) {
      // Any name in this sentence was masked when change built it.
      facts.done = done->sentence;
    } else {
      const auto& failed = std::get<Failed>(*outcome);
      // The details quote what the registry answered, which may echo the
      // request's credential back: masked like every name on the page.
      facts.failure = std::make_pair(failed.human, name_of(core, viewer, failed.agent));
    }
  }
  facts.org_wide = read.record.visibility == "org";
  return ui::sharing(facts).str();
}

asio::awaitable<net::Response> show(std::shared_ptr<core::HostedCore> core, net::Request request) {
  auto target = target_of(request);
  if (auto* refusal = std::get_if<net::Response>(&target)) co_return std::move(*refusal);
  // These names refer into `target`, which lives as long as the coroutine, so they stay valid
  // across the awaits below.
  auto& [viewer, machine, action] = std::get<Target>(target);
  if (viewer.offline) co_return hidden();
  auto got = co_await read(*core, viewer, machine, action);
  if (auto* instead = std::get_if<net::Response>(&got)) co_return std::move(*instead);
  co_return co_await answer(*core, viewer, std::get<Read>(std::move(got)), std::nullopt, 200, action);
}

asio::awaitable<net::Response> change(std::shared_ptr<core::HostedCore> core, net::Request request) {
  // 1. The machine, and an offline viewer.
  auto target = target_of(request);
  if (auto* refusal = std::get_if<net::Response>(&target)) co_return std::move(*refusal);
  auto& [viewer, machine, action] = std::get<Target>(target);
  if (viewer.offline) co_return hidden();
  // 2. The shared budget, under the viewer's key for this machine.
  if (auto over = core::spend_budget(*core, viewer.key.without_scopes().for_machine(machine))) {
    co_return std::move(*over);
  }
  // 3. The form.
  std::optional<Change> form;
  std::optional<clients::Uuid> member;
  // A body that cannot be read leaves the form empty and ends in the 400 of step 5.
  if (auto body = co_await request.body().read_all()) {
    form = read_form(*body);
    if (form) member = clients::parse_any_uuid(web_text::trim_ascii_space(form->member));
  }
  // 4. The machine as it stands.
  auto got = co_await read(*core, viewer, machine, action);
  if (auto* instead = std::get_if<net::Response>(&got)) co_return std::move(*instead);
  Read before = std::get<Read>(std::move(got));
  // 5. A form that names no change.
  if (!form || !member || (form->op != "share" && form->op != "stop")) {
    Outcome invalid = Failed{"Choose a person, then try again.",
                             "share_form_invalid; cause: the form needs op=share|stop and member=<member id>; fix: "
                             "choose a person from the list"};
    co_return co_await answer(*core, viewer, std::move(before), std::move(invalid), 400, action);
  }
  // 6. The person's name.
  std::string person = "That person";
  // The name is wanted only for the success sentence, so a failed lookup does not stop the change.
  // A blank name falls back to the email address.
  if (viewer.key.org) {
    if (auto members = co_await core->directory.members(*viewer.key.org, viewer)) {
      const auto found = std::ranges::find_if(*members, [&](const clients::OrgMember& m) { return m.id == *member; });
      if (found != members->end()) {
        person = name_of(*core, viewer, web_text::trim_ascii_space(found->name).empty() ? found->email : found->name);
      }
    }
  }
  // A placeholder; each path below replaces it.
  Outcome outcome = Done{};
  if (form->op == "share") {
    // 7. Each capability the member does not hold yet.
    std::optional<Failed> failed;
    for (std::string_view capability : CAPABILITIES) {
      // Someone who holds "view" already gets one write, for "prompt"; someone who holds both gets
      // none, and sharing again still answers as done.
      const bool held = std::ranges::any_of(before.grants, [&](const clients::Grant& g) {
        return g.capability == capability && clients::held_by_member(g, *member);
      });
      if (held) continue;
      net::ClientRequest write =
          core->directory.grant_request(machine, *member, capability, clients::SHARE_NOTE, viewer);
      auto done = co_await core->directory.change(std::move(write));
      if (!done) {
        failed = refused("share_failed", done.error());
        // Earlier grants are not taken back; the read in step 9-10 shows what is held now.
        break;
      }
    }
    if (failed) {
      outcome = std::move(*failed);
    } else {
      outcome = Done{person + " can now open this machine and use its sessions."};
    }
  } else {
    // 8. Take the member's grants back, then read them again.
    auto own = co_await core->directory.grants_where(machine, *member, viewer);
    if (!own) {
      outcome = Failed{"That change could not be saved just now. Try again in a moment.",
                       fmt::format("unshare_read_failed; cause: morvane-auth GET /v1/tessaline-instances/{}/grants "
                                   "for this member failed ({}); fix: try again",
                                   clients::id_text(machine),
                                   own.error().debug())};
    } else if (auto taken = co_await core->directory.unshare(machine, *member, std::move(*own), viewer); !taken) {
      // Each link of this chain runs only if the one before it succeeded: read, revoke, read
      // again, compare.
      outcome = refused("unshare_failed", taken.error());
    } else if (auto again = co_await core->directory.grants_where(machine, *member, viewer); !again) {
      // The revoking itself reported no error here, so the sentence says "may" and sends the
      // reader to a reload.
      outcome = Failed{"Stopping may not have finished. Reload to see who it is shared with now.",
                       fmt::format("unshare_unconfirmed; cause: re-reading this member's grants failed ({}); fix: "
                                   "reload the page",
                                   again.error().debug())};
    } else if (std::ranges::any_of(*again,
                                   [&](const clients::Grant& g) { return clients::held_by_member(g, *member); })) {
      outcome = Failed{"Some of this person\u2019s access could not be taken back. Try Stop sharing again.",
                       fmt::format("unshare_incomplete; cause: morvane-auth still lists a live grant for member:{} on "
                                   "tessaline:{} after revoking; fix: press Stop sharing again, then check Tollen",
                                   clients::id_text(*member),
                                   clients::id_text(machine))};
    } else {
      // Reached only when the second read succeeded and lists no grant held by the member, so the
      // sentence rests on what the registry now says.
      outcome = Done{person + " can no longer open this machine."};
    }
  }
  // 9-10. The status, and the machine read again.
  const std::uint16_t status = std::holds_alternative<Failed>(outcome) ? 409 : 200;
  // `before` predates the change, so drawing from it would show the old list beside the new
  // outcome.
  auto after = co_await read(*core, viewer, machine, action);
  if (auto* instead = std::get_if<net::Response>(&after)) co_return std::move(*instead);
  co_return co_await answer(*core, viewer, std::get<Read>(std::move(after)), std::move(outcome), status, action);
}

}  // namespace tessaline_web::sharing
