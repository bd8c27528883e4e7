#pragma once

// The records the platform's machine registry answers and takes, as the web
// host reads them. Every record ignores keys it does not know and refuses a
// known key given twice; UUIDs are read from their text form. Their readers
// and writers are compiled once, in records.cpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tessaline_web::clients {

using Uuid = json::Uuid;

// A UTC date and time, read from RFC 3339 text with any offset and kept in
// UTC to the microsecond (further digits are dropped); written as
// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z".
struct UtcTime {
  std::chrono::sys_time<std::chrono::microseconds> instant{};

  auto operator<=>(const UtcTime&) const = default;

  static std::optional<UtcTime> parse(std::string_view text);
  static UtcTime of(std::chrono::system_clock::time_point t) {
    return UtcTime{std::chrono::floor<std::chrono::microseconds>(t)};
  }
  std::string text() const;

  static void json_read(json::Reader& r, UtcTime& out);
  static void json_write(json::Writer& w, const UtcTime& v);
};

// The registry's record of one machine, as the asking viewer sees it.
struct Machine {
  Uuid id{};
  // The organisation the machine belongs to.
  Uuid org_id{};
  // The machine's name as the person sees it.
  std::optional<std::string> name;
  // The version of the machine's daemon as the registry knows it.
  std::optional<std::string> version;
  // When the machine last reported to the platform.
  std::optional<UtcTime> last_heartbeat;
  // Whether the asking viewer may open the machine.
  std::optional<bool> viewer_can_open;
  std::optional<Uuid> owner_member_id;
  std::optional<std::string> owner_name;
  std::optional<std::string> device_key_fingerprint;
  // The machine's visibility as the registry words it.
  std::optional<std::string> visibility;

  bool operator==(const Machine&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Machine;
    return json::record<R>("Machine",
                           json::no_array,
                           json::field("id", &R::id),
                           json::field("org_id", &R::org_id),
                           json::field("name", &R::name, json::omit_if_absent),
                           json::field("version", &R::version, json::omit_if_absent),
                           json::field("last_heartbeat", &R::last_heartbeat, json::omit_if_absent),
                           json::field("viewer_can_open", &R::viewer_can_open, json::omit_if_absent),
                           json::field("owner_member_id", &R::owner_member_id, json::omit_if_absent),
                           json::field("owner_name", &R::owner_name, json::omit_if_absent),
                           json::field("device_key_fingerprint", &R::device_key_fingerprint, json::omit_if_absent),
                           json::field("visibility", &R::visibility, json::omit_if_absent));
  }
};

// The answer of the machine list.
struct Machines {
  std::vector<Machine> instances;

  template <class = void>
  static constexpr auto json_record() {
    using R = Machines;
    return json::record<R>("Machines", json::no_array, json::field("instances", &R::instances));
  }
};

// One grant: one principal, one capability, one machine.
struct Grant {
  // Used to take the grant back.
  Uuid id{};
  // Who holds it; a member is "member:" and the member's id.
  std::string principal_ref;
  // What it allows ("view", "prompt", ...).
  std::string capability;
  // "live" for a grant in force; empty when the registry gave none.
  std::string state;

  bool operator==(const Grant&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Grant;
    return json::record<R>("Grant",
                           json::no_array,
                           json::field("id", &R::id),
                           json::field("principal_ref", &R::principal_ref),
                           json::field("capability", &R::capability),
                           json::field("state", &R::state, json::defaulted));
  }
};

// The answer of the grants read.
struct Grants {
  std::vector<Grant> grants;

  template <class = void>
  static constexpr auto json_record() {
    using R = Grants;
    return json::record<R>("Grants", json::no_array, json::field("grants", &R::grants));
  }
};

// One member of an organisation.
struct OrgMember {
  Uuid id{};
  std::string name;
  std::string email;
  bool is_active = false;

  bool operator==(const OrgMember&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = OrgMember;
    return json::record<R>("OrgMember",
                           json::no_array,
                           json::field("id", &R::id),
                           json::field("name", &R::name, json::defaulted),
                           json::field("email", &R::email, json::defaulted),
                           json::field("is_active", &R::is_active, json::defaulted));
  }
};

// The answer of the members read.
struct Members {
  std::vector<OrgMember> members;

  template <class = void>
  static constexpr auto json_record() {
    using R = Members;
    return json::record<R>("Members", json::no_array, json::field("members", &R::members));
  }
};

// The `error` of a registry refusal (a 403's body): its `code`.
struct RefusalCode {
  std::optional<std::string> code;

  template <class = void>
  static constexpr auto json_record() {
    using R = RefusalCode;
    return json::record<R>("Code", json::no_array, json::field("code", &R::code, json::omit_if_absent));
  }
};

// A registry refusal's body.
struct Refusal {
  RefusalCode error;

  template <class = void>
  static constexpr auto json_record() {
    using R = Refusal;
    return json::record<R>("Refusal", json::no_array, json::field("error", &R::error));
  }
};

// The `error` of a refused write: its `message`.
struct WriteRefusalInner {
  std::optional<std::string> message;

  template <class = void>
  static constexpr auto json_record() {
    using R = WriteRefusalInner;
    return json::record<R>("Inner", json::no_array, json::field("message", &R::message, json::omit_if_absent));
  }
};

// A refused write's body.
struct WriteRefusal {
  WriteRefusalInner error;

  template <class = void>
  static constexpr auto json_record() {
    using R = WriteRefusal;
    return json::record<R>("WriteRefusal", json::no_array, json::field("error", &R::error));
  }
};

// The body of a grant write: give `capability` to a member.
struct GrantBody {
  std::string capability;
  std::string note;
  std::string principal_id;  // the member's id, lower-case hyphenated
  std::string principal_kind = "member";

  template <class = void>
  static constexpr auto json_record() {
    using R = GrantBody;
    return json::record<R>("GrantBody",
                           json::no_array,
                           json::field("capability", &R::capability),
                           json::field("note", &R::note),
                           json::field("principal_id", &R::principal_id),
                           json::field("principal_kind", &R::principal_kind));
  }
};

// A machine pass: a short-lived credential the platform issues to one
// viewer for one machine. `token` and the entries of `cap` other than
// "view" are the platform's own and opaque here.
struct Pass {
  std::string token;
  // When the platform stops accepting the pass.
  UtcTime expires_at;
  // The machine the pass is for.
  Uuid instance_id{};
  // What the pass allows; a pass without "view" is not accepted.
  std::vector<std::string> cap;

  bool operator==(const Pass&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Pass;
    return json::record<R>("Pass",
                           json::no_array,
                           json::field("token", &R::token),
                           json::field("expires_at", &R::expires_at),
                           json::field("instance_id", &R::instance_id),
                           json::field("cap", &R::cap));
  }
};

// How one machine is addressed. Exactly one form is used: `ready_base`
// when set (the hosted door), else `local_port` (a proved daemon on this
// Mac), else the tunnel slug and ingress key (the platform tunnel).
struct TunnelRoute {
  // The machine's host label under the tunnel domain.
  std::string tunnel_slug;
  // The key sent with every tunnel call.
  std::string ingress_key;
  // A complete base address used as it is.
  std::optional<std::string> ready_base;
  // The loopback port of a proved daemon on this Mac.
  std::optional<std::uint16_t> local_port;

  bool operator==(const TunnelRoute&) const = default;
};

// The route answer of the auth service: the slug and the key, both
// required; an array of the two texts reads the same.
struct RouteAnswer {
  std::string tunnel_slug;
  std::string ingress_key;

  template <class = void>
  static constexpr auto json_record() {
    using R = RouteAnswer;
    return json::record<R>("RouteAnswer",
                           json::array_with_all_fields,
                           json::field("tunnel_slug", &R::tunnel_slug),
                           json::field("ingress_key", &R::ingress_key));
  }

  TunnelRoute route() const { return TunnelRoute{tunnel_slug, ingress_key, std::nullopt, std::nullopt}; }
};

// The branding answer of the auth service: the `branding` value, null when
// the key is missing.
struct BrandingAnswer {
  std::optional<json::Value> branding;

  template <class = void>
  static constexpr auto json_record() {
    using R = BrandingAnswer;
    return json::record<R>(
        "BrandingAnswer", json::no_array, json::field("branding", &R::branding, json::omit_if_absent));
  }
};

// A UUID in any written form: hyphenated, 32 hex digits, in braces, or as
// "urn:uuid:" and the hyphenated form; hex digits of either case.
std::optional<Uuid> parse_any_uuid(std::string_view text);

}  // namespace tessaline_web::clients
