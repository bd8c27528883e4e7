#pragma once

// `ValidateResponse`: the answer the platform's auth service and the identity
// service give about one credential at "/v1/auth/validate", and the answer
// composed from the identity service's and the platform context. Read only;
// this program never writes it.
//
// The reader takes the keys in any order, skips unknown keys, and refuses a
// repeated key ("duplicate field `x`"), a missing required key ("missing
// field `x`") and a value of the wrong type. It also takes the positional
// form: an array of the 21 values in declaration order. Null stands for an
// absent optional key, except for the two keys with a default
// (`is_platform_staff`, `key_type`), where it is refused.

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace wq8_auth {

struct ValidateResponse {
  bool valid = false;
  std::string org_id;  // the credential's own organisation, UUID text (checked by validation)
  std::optional<std::string> org_slug;
  std::optional<std::string> member_id;  // UUID text; one that is not a UUID yields no member
  std::string role;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::vector<std::string>> permissions;
  std::optional<std::string> token_type;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool is_platform_staff = false;
  std::optional<json::Uuid> workspace_id;  // a present value that is not a UUID fails the read
  std::optional<json::Uuid> project_id;    // likewise
  std::optional<std::vector<std::string>> workspace_capabilities;
  std::optional<std::string> environment;
  std::string key_type = "standard";
  std::optional<std::string> principal_id;
  std::optional<std::string> source_token_id;
  std::optional<std::vector<std::string>> resources;
  std::optional<std::vector<std::string>> audiences;
  std::optional<std::string> credential_id;

  bool operator==(const ValidateResponse&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ValidateResponse;
    return json::record<R>("ValidateResponse",
                           json::array_with_all_fields,
                           json::field("valid", &R::valid),
                           json::field("org_id", &R::org_id),
                           json::field("org_slug", &R::org_slug, json::omit_if_absent),
                           json::field("member_id", &R::member_id, json::omit_if_absent),
                           json::field("role", &R::role),
                           json::field("scopes", &R::scopes, json::omit_if_absent),
                           json::field("permissions", &R::permissions, json::omit_if_absent),
                           json::field("token_type", &R::token_type, json::omit_if_absent),
                           json::field("email", &R::email, json::omit_if_absent),
                           json::field("name", &R::name, json::omit_if_absent),
                           json::field("is_platform_staff", &R::is_platform_staff, json::defaulted),
                           json::field("workspace_id", &R::workspace_id, json::omit_if_absent),
                           json::field("project_id", &R::project_id, json::omit_if_absent),
                           json::field("workspace_capabilities", &R::workspace_capabilities, json::omit_if_absent),
                           json::field("environment", &R::environment, json::omit_if_absent),
                           json::field("key_type", &R::key_type, json::defaulted),
                           json::field("principal_id", &R::principal_id, json::omit_if_absent),
                           json::field("source_token_id", &R::source_token_id, json::omit_if_absent),
                           json::field("resources", &R::resources, json::omit_if_absent),
                           json::field("audiences", &R::audiences, json::omit_if_absent),
                           json::field("credential_id", &R::credential_id, json::omit_if_absent));
  }
};

}  // namespace wq8_auth
