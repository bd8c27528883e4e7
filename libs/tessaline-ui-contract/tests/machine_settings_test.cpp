// Picker choices, machine settings and one session's settings: the answers
// the machine client reads and the router writes, and the write bodies the
// router reads.

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"
#include "tessaline_ui_contract/ops/machine_session_settings.hpp"
#include "tessaline_ui_contract/ops/machine_settings.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::machine;
using record_checks::check;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_body_request;
using tessaline_ui_contract::read_query_request;
using tessaline_ui_contract::ops::sessions::SessionTarget;

// Settings with all eleven keys absent, in the order in which they are written. Tests compare
// whole texts, so a new or moved field must be changed here too.
constexpr const char* NO_SETTINGS =
    R"({"harness":null,"model":null,"effort":null,"permission_mode":null,"system_prompt":null,)"
    R"("append_system_prompt":null,"concurrency_group":null,"interactive_permissions":null,)"
    R"("permission_timeout":null,"idle_timeout_secs":null,"account":null})";
// The seven feature switches when none is set. This is what an empty features object gives, as
// distinct from features being null.
constexpr const char* NO_FEATURES =
    R"({"widgets":null,"audio":null,"surface_tools":null,"watch":null,"session_mgmt":null,)"
    R"("secret_sharing":null,"interaction":null})";
// The seven top-level keys with no values, which machine_settings_with uses as its template. It
// has to list every key that the helper may be asked to set.
constexpr const char* NO_MACHINE_SETTINGS =
    R"({"defaults":null,"features":null,"recap_enabled":null,"sleep_choices":null,)"
    R"("idle_timeout_flag_secs":null,"idle_timeout_default_secs":null,"models":null})";

// Builds an expected answer that differs from the all-null one in a single key. The value is
// pasted in as raw JSON, so objects and lists can be passed as text.
std::string machine_settings_with(const std::string& key, const std::string& value) {
  std::string out = NO_MACHINE_SETTINGS;
  const std::string null_entry = "\"" + key + "\":null";
  // The key must be present in the template with a null value. Otherwise find returns npos and
  // replace throws std::out_of_range, which fails the test instead of comparing a wrong text. For
  // models and [] the entry "models":null becomes "models":[] in place, so the order of keys is
  // kept.
  out.replace(out.find(null_entry), null_entry.size(), "\"" + key + "\":" + value);
  return out;
}

// ---------------------------------------------------------------------------
// Choices

TEST(ModelChoice, IdIsRequiredAndTheRestWrittenAsNull) {
  // What a model with only an id is written as. The object, the object with an unknown key and the
  // one-value array must all come to this same text.
  constexpr const char* bare = R"({"id":"m","label":null,"group":null,"note":null,"effort":null})";
  // A repeated id is refused rather than letting the last one win, and a label of the wrong type
  // fails the whole choice even though the label is optional. Input keys may come in any order,
  // but the output order is fixed.
  check<ModelChoice>({
      {R"({"id":"m"})", bare},
      {R"({"id":"m","vendor":{"x":[1]},"label":null})", bare},
      {R"({"effort":"high","note":"n","group":"g","label":"L","id":"m"})",
       R"({"id":"m","label":"L","group":"g","note":"n","effort":"high"})"},
      {R"({"label":"no id"})", nullptr},
      {R"({"id":"m","id":"n"})", nullptr},
      {R"({"id":"m","label":1})", nullptr},
      // Array: one to five values.
      {R"([])", nullptr},
      {R"(["m"])", bare},
      {R"(["m","L","g","n","high"])", R"({"id":"m","label":"L","group":"g","note":"n","effort":"high"})"},
      {R"(["m","L","g","n","high",null])", nullptr},
  });
}

TEST(SleepChoice, BothValuesMayBeMissing) {
  // Zero seconds is a real value and must not be written as null. The range is that of an unsigned
  // 64-bit number: 18446744073709551615 passes and the next number is refused. Text such as "60"
  // is not converted. Since nothing is required, [] is valid and gives two nulls.
  check<SleepChoice>({
      {R"({})", R"({"seconds":null,"label":null})"},
      {R"({"seconds":0})", R"({"seconds":0,"label":null})"},
      {R"({"label":"1 hour","seconds":3600})", R"({"seconds":3600,"label":"1 hour"})"},
      {R"({"seconds":18446744073709551615})", R"({"seconds":18446744073709551615,"label":null})"},
      {R"({"seconds":-1})", nullptr},
      {R"({"seconds":1.5})", nullptr},
      {R"({"seconds":"60"})", nullptr},
      {R"({"seconds":18446744073709551616})", nullptr},
      {R"([])", R"({"seconds":null,"label":null})"},
      {R"([60,"a minute"])", R"({"seconds":60,"label":"a minute"})"},
      {R"([60,"a minute",null])", nullptr},
  });
}

TEST(AccountChoice, LabelIsTheOneKeyLeftOutWhenAbsent) {
  // The absent label has no key at all here, while the three other optional fields are written as
  // null.
  constexpr const char* bare = R"({"name":"n","email":null,"health":null,"disabled":null})";
  // An explicit null label also disappears on writing, so null and missing cannot be told apart
  // afterwards. In the array form the label is the fifth position, and nulls hold the places of an
  // absent email and health. A sixth value is refused even if it is null.
  check<AccountChoice>({
      {R"({"name":"n"})", bare},
      {R"({"name":"n","disabled":null,"label":null})", bare},
      {R"({"label":"Work","disabled":false,"health":"ok","email":"a@b","name":"n"})",
       R"({"name":"n","email":"a@b","health":"ok","disabled":false,"label":"Work"})"},
      {R"({"name":"n","disabled":"true"})", nullptr},
      {R"({"email":"a@b"})", nullptr},
      {R"([])", nullptr},
      {R"(["n"])", bare},
      {R"(["n",null,null,true,"L"])", R"({"name":"n","email":null,"health":null,"disabled":true,"label":"L"})"},
      {R"(["n",null,null,true,"L",null])", nullptr},
  });
}

// Signed_in has three states: true, false and unknown. An absent value must stay null, because
// writing false would claim that the account is signed out.
TEST(CodexAccountChoice, ValueIsRequiredAndAnAbsentSignInIsNotFalse) {
  constexpr const char* bare =
      R"({"value":"v","name":null,"email":null,"signed_in":null,"use_words":null,"sign_in":null})";
  // The similar names hold different types: signed_in is a flag and sign_in is a text, so "no" is
  // refused for the first while "codex login" is fine for the second. The array takes one to six
  // values, with value always first.
  check<CodexAccountChoice>({
      {R"({"value":"v"})", bare},
      {R"({"value":"v","signed_in":false,"sign_in":"codex login"})",
       R"({"value":"v","name":null,"email":null,"signed_in":false,"use_words":null,"sign_in":"codex login"})"},
      {R"({"name":"n"})", nullptr},
      {R"({"value":"v","signed_in":"no"})", nullptr},
      {R"([])", nullptr},
      {R"(["v"])", bare},
      {R"(["v","n","e",true,"w","s"])",
       R"({"value":"v","name":"n","email":"e","signed_in":true,"use_words":"w","sign_in":"s"})"},
      {R"(["v","n","e",true,"w","s",null])", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Machine settings

TEST(MachineSettings, EveryKeyIsWrittenAndListsKeepAbsentApartFromEmpty) {
  // An absent list is written as null and an empty one as [], so "not told" and "none" stay
  // distinct. Parts may mix forms: [["m"]] is a list with one model, itself in array form. Errors
  // inside a part refuse the whole answer, as with a timeout of "30" or -1. A null is allowed for
  // the list but not for a model inside it. The last full array is read by position, so
  // ["claude-code"] becomes defaults with just a harness, and ["on"] becomes features with just
  // widgets.
  check<MachineSettings>({
      {R"({})", NO_MACHINE_SETTINGS},
      {R"([])", NO_MACHINE_SETTINGS},
      {R"({"features":{}})", machine_settings_with("features", NO_FEATURES).c_str()},
      {R"({"features":null,"defaults":{}})", machine_settings_with("defaults", NO_SETTINGS).c_str()},
      {R"({"models":null})", NO_MACHINE_SETTINGS},
      {R"({"models":[]})", machine_settings_with("models", "[]").c_str()},
      {R"({"models":[["m"]]})",
       machine_settings_with("models", R"([{"id":"m","label":null,"group":null,"note":null,"effort":null}])").c_str()},
      {R"({"sleep_choices":[{}],"recap_enabled":false,"idle_timeout_flag_secs":0})",
       R"({"defaults":null,"features":null,"recap_enabled":false,"sleep_choices":[{"seconds":null,"label":null}],)"
       R"("idle_timeout_flag_secs":0,"idle_timeout_default_secs":null,"models":null})"},
      {R"({"defaults":{"permission_timeout":"30"}})", nullptr},
      {R"({"defaults":{"idle_timeout_secs":-1}})", nullptr},
      {R"({"defaults":"x"})", nullptr},
      {R"({"models":"m"})", nullptr},
      {R"({"models":{}})", nullptr},
      {R"({"models":[null]})", nullptr},
      {R"({"models":[{"label":"no id"}]})", nullptr},
      {R"({"models":null,"models":[]})", nullptr},
      {R"({"recap_enabled":"true"})", nullptr},
      {R"({"idle_timeout_default_secs":1.0})", nullptr},
      // Array: up to seven values, each part an object or an array itself.
      {R"([["claude-code"],["on"],true,[],600,900,[]])",
       R"({"defaults":{"harness":"claude-code","model":null,"effort":null,"permission_mode":null,)"
       R"("system_prompt":null,"append_system_prompt":null,"concurrency_group":null,"interactive_permissions":null,)"
       R"("permission_timeout":null,"idle_timeout_secs":null,"account":null},)"
       R"("features":{"widgets":"on","audio":null,"surface_tools":null,"watch":null,"session_mgmt":null,)"
       R"("secret_sharing":null,"interaction":null},)"
       R"("recap_enabled":true,"sleep_choices":[],"idle_timeout_flag_secs":600,"idle_timeout_default_secs":900,)"
       R"("models":[]})"},
      {R"([null,null,null,null,null,null,null,null])", nullptr},
  });
}

TEST(PublicSettingsAndFeatures, KeysInDeclarationOrderAndArraysUpToTheirLength) {
  // The object row gives its keys in reverse to prove that output order comes from the declaration
  // and not from the input. Eleven nulls fill the array form and a twelfth is refused. A flag
  // given as 1 is not taken as true.
  check<PublicSettings>({
      {R"({"account":"w","idle_timeout_secs":0,"permission_timeout":30,"interactive_permissions":true,)"
       R"("concurrency_group":"g","append_system_prompt":"a","system_prompt":"s","permission_mode":"plan",)"
       R"("effort":"high","model":"m","harness":"codex"})",
       R"({"harness":"codex","model":"m","effort":"high","permission_mode":"plan","system_prompt":"s",)"
       R"("append_system_prompt":"a","concurrency_group":"g","interactive_permissions":true,)"
       R"("permission_timeout":30,"idle_timeout_secs":0,"account":"w"})"},
      {R"([null,null,null,null,null,null,null,null,null,null,null])", NO_SETTINGS},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null])", nullptr},
      {R"({"interactive_permissions":1})", nullptr},
  });
  // A switch holds text such as "on", "off" or "auto", so a JSON true is refused. The unknown
  // teleport switch is dropped here, because these features are fixed fields; the save request
  // below keeps such names in its map.
  check<PublicFeatures>({
      {R"({"interaction":"auto","audio":"off","teleport":"on"})",
       R"({"widgets":null,"audio":"off","surface_tools":null,"watch":null,"session_mgmt":null,)"
       R"("secret_sharing":null,"interaction":"auto"})"},
      {R"([null,null,null,null,null,null,null])", NO_FEATURES},
      {R"([null,null,null,null,null,null,null,null])", nullptr},
      {R"({"audio":true})", nullptr},
  });
}

// The two forms differ in strictness. A missing object key reads as absent, but the array must
// have exactly five values, with nulls in the unused places, so four values fail where the answers
// above accept a short array.
TEST(DefaultsSaveRequest, ObjectKeysMayBeMissingButTheArrayHoldsAllFive) {
  // The text shared by the empty object, the array of five nulls and a default-built request.
  constexpr const char* none =
      R"({"model":null,"system_prompt":null,"append_system_prompt":null,"concurrency_group":null,)"
      R"("idle_timeout_secs":null})";
  // The timeout travels as text in this request, though the settings answer holds it as a number.
  // So "soon" is read without complaint and the number 600 is refused: reading checks the type
  // here, not whether the text makes sense.
  check<DefaultsSaveRequest>({
      {R"({})", none},
      {R"({"idle_timeout_secs":"soon"})",
       R"({"model":null,"system_prompt":null,"append_system_prompt":null,"concurrency_group":null,)"
       R"("idle_timeout_secs":"soon"})"},
      {R"({"idle_timeout_secs":600})", nullptr},
      {R"({"model":null,"model":"m"})", nullptr},
      {R"([null,null,null,null])", nullptr},
      {R"([null,null,null,null,null])", none},
      {R"(["m","s","a","g","600"])",
       R"({"model":"m","system_prompt":"s","append_system_prompt":"a","concurrency_group":"g",)"
       R"("idle_timeout_secs":"600"})"},
      {R"([null,null,null,null,null,null])", nullptr},
  });
  EXPECT_EQ(json::to_text(DefaultsSaveRequest{}), none);
}

// The switches are a map ordered by key bytes: written in that order, and a
// switch named twice keeps its last value.
TEST(FeaturesSaveRequest, SortedMapWhereARepeatedSwitchKeepsItsLastValue) {
  // Two kinds of repetition behave differently. A switch repeated inside the map overwrites the
  // earlier value, so audio on, then watch, then audio off leaves audio as off. The record's own
  // features key repeated at the top is refused. The map is required, so {} and null fail while an
  // empty map is valid, and each switch must hold a string. The array form takes exactly one
  // value, the map.
  check<FeaturesSaveRequest>({
      {R"({"features":{}})", R"({"features":{}})"},
      {R"({"features":{"watch":"on","audio":"off"}})", R"({"features":{"audio":"off","watch":"on"}})"},
      {R"({"features":{"audio":"on","audio":"off"}})", R"({"features":{"audio":"off"}})"},
      {R"({"features":{"audio":"on","watch":"auto","audio":"off"}})", R"({"features":{"audio":"off","watch":"auto"}})"},
      // Byte order: upper case before lower case before non-ASCII.
      {R"({"features":{"z":"1","é":"2","A":"3"}})", R"({"features":{"A":"3","z":"1","é":"2"}})"},
      // Any switch name passes, not only the known ones.
      {R"({"features":{"teleport":"maybe"},"other":1})", R"({"features":{"teleport":"maybe"}})"},
      {R"([{"audio":"on"}])", R"({"features":{"audio":"on"}})"},
      {R"({})", nullptr},
      {R"({"features":null})", nullptr},
      {R"({"features":[]})", nullptr},
      {R"({"features":{"audio":true}})", nullptr},
      {R"({"features":{"audio":null}})", nullptr},
      {R"({"features":{},"features":{}})", nullptr},
      {R"([])", nullptr},
      {R"([{},{}])", nullptr},
  });
  FeaturesSaveRequest request;
  // Filled with watch before audio on purpose: the written text must have audio first, since order
  // comes from the map and not from insertion.
  request.features = {{"watch", "on"}, {"audio", "auto"}};
  EXPECT_EQ(json::to_text(request), R"({"features":{"audio":"auto","watch":"on"}})");
  const auto refused = std::unexpected(PortError::invalid_request());
  // The unknown switches key is ignored, so this fails because features is missing, not because of
  // the extra name.
  EXPECT_EQ(read_body_request<FeaturesSaveRequest>("application/json", R"({"switches":{}})"), refused);
  // A media type ending in +json is accepted as JSON. The empty map reads as a default-built
  // request, which differs from the refusal just above.
  EXPECT_EQ(read_body_request<FeaturesSaveRequest>("application/problem+json", R"({"features":{}})"),
            FeaturesSaveRequest{});
}

// ---------------------------------------------------------------------------
// One session's settings

TEST(SessionSettingsRead, ChannelIsRequiredAndEveryOtherKeyWrittenAsNull) {
  // One session's settings with nothing but the channel known. Both the object and the one-value
  // array must give this text.
  constexpr const char* bare =
      R"({"channel":"c","settings":null,"idle_timeout_default_secs":null,"sleep_choices":null,"efforts":null,)"
      R"("permission_modes":null,"models":null})";
  // The settings part is read by the same rules as the machine defaults: {"model":"m"} is widened
  // to all eleven keys with nulls. Lists again keep [] apart from null, and a single bad element,
  // such as the 1 after "high", refuses the whole answer. The fifth array position is efforts and
  // the seventh is models, which the row with two empty lists confirms.
  check<SessionSettingsRead>({
      {R"({"channel":"c"})", bare},
      {R"({"channel":"c","efforts":null,"tab":"x"})", bare},
      {R"({"channel":"c","efforts":[]})",
       R"({"channel":"c","settings":null,"idle_timeout_default_secs":null,"sleep_choices":null,"efforts":[],)"
       R"("permission_modes":null,"models":null})"},
      {R"({"channel":"c","settings":{"model":"m"},"permission_modes":["plan"],"idle_timeout_default_secs":0})",
       R"({"channel":"c","settings":{"harness":null,"model":"m","effort":null,"permission_mode":null,)"
       R"("system_prompt":null,"append_system_prompt":null,"concurrency_group":null,)"
       R"("interactive_permissions":null,"permission_timeout":null,"idle_timeout_secs":null,"account":null},)"
       R"("idle_timeout_default_secs":0,"sleep_choices":null,"efforts":null,"permission_modes":["plan"],)"
       R"("models":null})"},
      {R"({"settings":{}})", nullptr},
      {R"({"channel":null})", nullptr},
      {R"({"channel":"c","idle_timeout_default_secs":-1})", nullptr},
      {R"({"channel":"c","efforts":["high",1]})", nullptr},
      {R"({"channel":"c","sleep_choices":[{"seconds":1.5}]})", nullptr},
      // Array: the channel, then up to six more values.
      {R"([])", nullptr},
      {R"(["c"])", bare},
      {R"(["c",null,null,null,[],null,[]])",
       R"({"channel":"c","settings":null,"idle_timeout_default_secs":null,"sleep_choices":null,"efforts":[],)"
       R"("permission_modes":null,"models":[]})"},
      {R"(["c",null,null,null,null,null,null,null])", nullptr},
  });
  // Asked for by channel alone; the channel is not checked, so an empty one
  // reaches the port.
  EXPECT_EQ(read_query_request<SessionTarget>("channel=&k=1"), SessionTarget{""});
  // Leaving the channel out is still an error: required means that the key is present, not that
  // its text is nonblank.
  EXPECT_EQ(read_query_request<SessionTarget>("k=1"), std::unexpected(PortError::invalid_request()));
}

TEST(SessionSettingsSaveRequest, ObjectNeedsOnlyTheChannelButTheArrayHoldsAllTen) {
  // The object form suits a partial save, where missing keys read as absent. The array form has no
  // names to show what was left out, so its length must be exactly ten.
  constexpr const char* bare =
      R"({"channel":"c","model":null,"model_source":null,"effort":null,"permission_mode":null,)"
      R"("system_prompt":null,"append_system_prompt":null,"concurrency_group":null,)"
      R"("interactive_permissions":null,"permission_timeout":null})";
  // The permission timeout is text here, so "forever" passes and 30 does not, whereas
  // interactive_permissions is a real flag and refuses "true". False is kept apart from null, and
  // an empty channel is read as given. Nine and eleven values both fail, even though all but the
  // first are null.
  check<SessionSettingsSaveRequest>({
      {R"({"channel":"c"})", bare},
      {R"({"channel":"c","permission_timeout":"forever"})",
       R"({"channel":"c","model":null,"model_source":null,"effort":null,"permission_mode":null,)"
       R"("system_prompt":null,"append_system_prompt":null,"concurrency_group":null,)"
       R"("interactive_permissions":null,"permission_timeout":"forever"})"},
      {R"({"channel":"","model_source":"global","interactive_permissions":false})",
       R"({"channel":"","model":null,"model_source":"global","effort":null,"permission_mode":null,)"
       R"("system_prompt":null,"append_system_prompt":null,"concurrency_group":null,)"
       R"("interactive_permissions":false,"permission_timeout":null})"},
      {R"({"channel":"c","permission_timeout":30})", nullptr},
      {R"({"channel":"c","interactive_permissions":"true"})", nullptr},
      {R"({"model":"m"})", nullptr},
      {R"(["c",null,null,null,null,null,null,null,null])", nullptr},
      {R"(["c",null,null,null,null,null,null,null,null,null])", bare},
      {R"(["c",null,null,null,null,null,null,null,null,null,null])", nullptr},
  });
  // A request built in code with just its channel must write the same text as one read from JSON,
  // and must equal the one read from a body.
  SessionSettingsSaveRequest request;
  request.channel = "c";
  EXPECT_EQ(json::to_text(request), bare);
  EXPECT_EQ(read_body_request<SessionSettingsSaveRequest>("application/json", R"({"channel":"c"})"), request);
  // The body is valid JSON, so the refusal comes from the content type alone: text/json is not
  // accepted.
  EXPECT_EQ(read_body_request<SessionSettingsSaveRequest>("text/json", R"({"channel":"c"})"),
            std::unexpected(PortError::invalid_request()));
}

TEST(SessionSleepAfterRequest, BothTextsAreRequired) {
  // Both fields must be present strings, but neither is judged for content: an empty channel and
  // "in a while" are both read. A null, a missing key or the number 600 is refused. With nothing
  // optional, the array form must hold exactly two values, the channel first.
  check<SessionSleepAfterRequest>({
      {R"({"sleep_after":"never","channel":"c"})", R"({"channel":"c","sleep_after":"never"})"},
      {R"({"channel":"","sleep_after":"in a while"})", R"({"channel":"","sleep_after":"in a while"})"},
      {R"({"channel":"c","sleep_after":null})", nullptr},
      {R"({"channel":"c"})", nullptr},
      {R"({"channel":"c","sleep_after":600})", nullptr},
      {R"({"sleep_after":"0"})", nullptr},
      {R"(["c"])", nullptr},
      {R"(["c","default"])", R"({"channel":"c","sleep_after":"default"})"},
      {R"(["c","default",null])", nullptr},
  });
}

}  // namespace
