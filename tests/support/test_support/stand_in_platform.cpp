#include "test_support/stand_in_platform.hpp"

#include <utility>

#include "json/writer.hpp"
#include "runtime/clock.hpp"

namespace test_support {

namespace {

// The platform's refusal of a credential it does not know.
PlatformAnswer unauthorized() {
  return PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED","message":"invalid or expired token"})");
}

std::string validate_body(const OrganisationSeed& org, const MemberSeed& member) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("valid");
  w.boolean(true);
  w.key("org_id");
  w.string(org.org_id);
  w.key("org_slug");
  w.string(org.slug);
  w.key("member_id");
  w.string(member.member_id);
  w.key("role");
  w.string(member.role);
  w.key("scopes");
  w.begin_array();
  for (const std::string& scope : member.scopes) w.string(scope);
  w.end_array();
  w.key("token_type");
  w.string("session");
  w.key("email");
  w.string(member.email);
  w.key("name");
  w.string(member.name);
  w.end_object();
  return out;
}

std::string context_body(const OrganisationSeed& org, const MemberSeed& member) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("valid");
  w.boolean(true);
  w.key("org_id");
  w.string(org.org_id);
  w.key("member_id");
  w.string(member.member_id);
  w.key("role");
  w.string(member.role);
  w.key("permissions");
  w.begin_array();
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace

struct StandInPlatform::Model {
  mutable std::mutex mutex;
  OrganisationSeed organisation;

  std::optional<MemberSeed> by_token(std::string_view token) const {
    std::lock_guard lock(mutex);
    for (const MemberSeed& m : organisation.members) {
      if (!token.empty() && m.token == token) return m;
    }
    return std::nullopt;
  }

  std::optional<MemberSeed> by_id(std::string_view id) const {
    std::lock_guard lock(mutex);
    for (const MemberSeed& m : organisation.members) {
      if (m.member_id == id) return m;
    }
    return std::nullopt;
  }

  OrganisationSeed copy() const {
    std::lock_guard lock(mutex);
    return organisation;
  }
};

StandInPlatform::StandInPlatform(std::shared_ptr<runtime::Clock> clock, OrganisationSeed organisation,
                                 std::uint16_t port)
    : model_(std::make_shared<Model>()), clock_(clock), fake_(std::make_unique<FakePlatform>(std::move(clock), port)) {
  fake_->add_org(RegistryOrg{organisation.org_id, organisation.slug, std::nullopt});
  for (const MemberSeed& m : organisation.members) {
    fake_->add_member(
        RegistryMember{m.member_id, organisation.org_id, m.name, m.email, true, m.role == "owner", m.role});
    fake_->add_credential(m.token, m.member_id);
  }
  model_->organisation = std::move(organisation);
  std::weak_ptr<Model> weak = model_;
  auto validate = [weak](const PlatformRequest& request) -> PlatformAnswer {
    auto model = weak.lock();
    auto body = request.json_object();
    if (!model || !body) return PlatformAnswer::json(400, R"({"error":"BAD_REQUEST","message":"expected a token"})");
    const json::Value* token = body->find("token");
    if (token == nullptr || token->as_string() == nullptr) {
      return PlatformAnswer::json(400, R"({"error":"BAD_REQUEST","message":"expected a token"})");
    }
    auto member = model->by_token(*token->as_string());
    if (!member) return unauthorized();
    return PlatformAnswer::json(200, validate_body(model->copy(), *member));
  };
  fake_->respond(PlatformCall::auth_validate, validate);
  fake_->respond(PlatformCall::identity_validate, validate);
  fake_->respond(PlatformCall::platform_context, [weak](const PlatformRequest& request) -> PlatformAnswer {
    auto model = weak.lock();
    auto body = request.json_object();
    if (!model || !body)
      return PlatformAnswer::json(400, R"({"error":"BAD_REQUEST","message":"expected a JSON body"})");
    const json::Value* member_id = body->find("member_id");
    const json::Value* org_id = body->find("org_id");
    const OrganisationSeed org = model->copy();
    if (org_id == nullptr || org_id->as_string() == nullptr || *org_id->as_string() != org.org_id) {
      return PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this organisation"})");
    }
    if (member_id == nullptr || member_id->as_string() == nullptr) {
      return PlatformAnswer::json(200, R"({"valid":true,"org_id":")" + org.org_id + R"("})");
    }
    auto member = model->by_id(*member_id->as_string());
    if (!member) {
      return PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this organisation"})");
    }
    return PlatformAnswer::json(200, context_body(org, *member));
  });
}

StandInPlatform::~StandInPlatform() = default;

void StandInPlatform::add_machine(const MachineSeed& machine, const MachineEntrySeed& entry) {
  RegistryMachine m;
  m.id = machine.machine_id;
  m.org = model_->copy().org_id;
  m.owner = entry.owner;
  m.name = machine.name;
  m.version = machine.version.empty() ? std::nullopt : std::optional<std::string>(machine.version);
  m.last_heartbeat = machine.now;
  m.visibility = entry.visibility;
  m.tunnel_slug = machine.name;
  fake_->add_machine(std::move(m));
  for (const std::string& principal : entry.granted_to) fake_->add_grant(machine.machine_id, principal, "view");
}

bool StandInPlatform::pass_is_live(std::string_view machine_id, std::string_view pass) const {
  const auto now = clock_->wall_now();
  for (const RegistryPass& p : fake_->registry_passes()) {
    if (p.machine == machine_id && !pass.empty() && p.token == pass && p.expires_at > now) return true;
  }
  return false;
}

OrganisationSeed StandInPlatform::organisation() const { return model_->copy(); }

std::optional<MemberSeed> StandInPlatform::member_by_token(std::string_view token) const {
  return model_->by_token(token);
}

}  // namespace test_support
