// The account, usage, preference and subscription answers as `HttpPort`
// reads them: object and array forms, the shortest and longest arrays and one
// past each, nulls where a value must stand, value forms, repeated keys, and
// a fault inside a nested record failing the whole answer.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace slice = tessaline_ui_contract::ops::slice;

// Each row pairs the text a machine sends with the answer as written back, and nullptr marks a
// text that must be refused. An array fills the fields in order, so [[],1] sets accounts and now,
// while six nulls are refused as one past the five fields. A null field reads as absent, but a
// null inside accounts fails. An unknown key such as "skip" is dropped. A second "now" is refused
// even though the first was null.
TEST(AccountsReadAnswer, FiveOptionalValuesAndNestedRecords) {
  check<slice::AccountsRead>(
      Op::AccountsRead,
      {
          {R"({"accounts":[{"name":"a1","email":"a@x"}],"now":-5,"last_refresh_at":7,)"
           R"("registry_error":{"code":"reg"},"providers":[{"name":"claude:me"}],"skip":{"x":[1,{}]}})",
           R"({"accounts":[{"name":"a1","email":"a@x"}],"now":-5,"last_refresh_at":7,)"
           R"("registry_error":{"code":"reg"},"providers":[{"name":"claude:me"}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {"[[],1]", R"({"accounts":[],"now":1})"},
          {R"([[],1,2,{"code":"c"},[]])",
           R"({"accounts":[],"now":1,"last_refresh_at":2,"registry_error":{"code":"c"},"providers":[]})"},
          {"[null,null,null,null,null,null]", nullptr},
          {R"({"accounts":null,"registry_error":null,"providers":null})", "{}"},
          {R"({"accounts":[null]})", nullptr},
          // One account or provider that its own reader refuses fails all.
          {R"({"now":1,"accounts":[{"name":"a"},{"email":"no name"}]})", nullptr},
          {R"({"providers":[{"provider":"claude"}]})", nullptr},
          {R"({"registry_error":{"since":"yesterday"}})", nullptr},
          {R"({"now":1.5})", nullptr},
          {R"({"now":"5"})", nullptr},
          {R"({"now":null,"now":1})", nullptr},
      });
}

// Length is judged before content: the third element of [["a"],3,null] is only a null, yet it is
// one more than the two fields and fails the answer. An empty text is a valid entry of the list
// and a null is not. A bare "a" is not taken as a list of one.
TEST(AccountsRefreshAnswer, TextListAndTime) {
  check<slice::AccountsRefresh>(
      Op::AccountsRefresh,
      {
          {R"({"refreshing":["a",""],"last_refresh_at":3})", R"({"refreshing":["a",""],"last_refresh_at":3})"},
          {"[]", "{}"},
          {R"([["a"],3])", R"({"refreshing":["a"],"last_refresh_at":3})"},
          {R"([["a"],3,null])", nullptr},
          {R"({"refreshing":[]})", R"({"refreshing":[]})"},
          {R"({"refreshing":["a",null]})", nullptr},
          {R"({"refreshing":"a"})", nullptr},
      });
}

// The nested report takes the array form too, which is why "report":[] yields a report that is
// present with nothing in it, while "report":null yields no report at all. Code that tests for the
// report's presence sees these two as different. The outer array holds one element at most, so
// [null,null] is refused.
TEST(UsageReportAnswer, OneOptionalReport) {
  check<slice::UsageReport>(Op::UsageReport,
                            {
                                {R"({"report":{"sessions":3,"top":[{"channel":"c","output":9}]}})",
                                 R"({"report":{"sessions":3,"top":[{"channel":"c","output":9}]}})"},
                                {"[]", "{}"},
                                {R"([{"sessions":1}])", R"({"report":{"sessions":1}})"},
                                {"[null,null]", nullptr},
                                {R"({"report":null})", "{}"},
                                {R"({"report":[]})", R"({"report":{}})"},
                                // A top session without its channel is refused by its reader.
                                {R"({"report":{"top":[{"account":"x"}]}})", nullptr},
                                {R"({"report":"none"})", nullptr},
                            });
}

// The channel is required, so [] and {}, which read as an empty record where all fields are
// optional, are refused here, and ["c"] is the shortest array accepted. The flag must be a JSON
// boolean: neither 1 nor "true" is converted. A false flag is written back rather than left out,
// and the token count may be negative.
TEST(AccountSetAnswer, ChannelFirstThenThreeOptional) {
  check<slice::AccountSet>(
      Op::SessionsSetAccount,
      {
          {R"({"channel":"c","account":"a","confirm_required":true,"last_context_tokens":-1})",
           R"({"channel":"c","account":"a","confirm_required":true,"last_context_tokens":-1})"},
          {R"(["c"])", R"({"channel":"c"})"},
          {R"(["c","a",false,9])", R"({"channel":"c","account":"a","confirm_required":false,"last_context_tokens":9})"},
          {R"(["c","a",false,9,null])", nullptr},
          {"[]", nullptr},
          {"{}", nullptr},
          {R"({"account":"a"})", nullptr},
          {R"({"channel":null})", nullptr},
          {"[null]", nullptr},
          {R"({"channel":"c","confirm_required":1})", nullptr},
          {R"({"channel":"c","confirm_required":"true"})", nullptr},
          {R"({"channel":"c","last_context_tokens":null,"last_context_tokens":1})", nullptr},
      });
}

// An empty blocker_code is kept as "" and a null one becomes absent, so presence, not length,
// tells whether there is a blocker. In the array form a null keeps the place of a skipped field:
// in ["c",null,"codex","seat"] the account is absent and "codex" still lands in harness.
TEST(AccountEligibilityAnswer, EmptyBlockerIsABlocker) {
  check<slice::AccountEligibility>(
      Op::SessionsAccountEligibility,
      {
          {R"({"channel":"c","account":"a","harness":"claude","blocker_code":""})",
           R"({"channel":"c","account":"a","harness":"claude","blocker_code":""})"},
          {R"({"channel":"c","blocker_code":null})", R"({"channel":"c"})"},
          {R"(["c"])", R"({"channel":"c"})"},
          {R"(["c",null,"codex","seat"])", R"({"channel":"c","harness":"codex","blocker_code":"seat"})"},
          {R"(["c",null,"codex","seat",null])", nullptr},
          {"[]", nullptr},
          {R"({"account":"a"})", nullptr},
          {R"({"channel":7})", nullptr},
          {"[null]", nullptr},
      });
}

// Both operations answer with the same type, so one table runs for the read and for the write. The
// texts come back untouched: " Mod " keeps its spaces and "" stays a value of its own. No set of
// allowed words is applied, only the JSON type counts, so 1 and true are refused rather than
// turned into text.
TEST(PrefsAnswer, TwoFreeTexts) {
  for (Op op : {Op::PrefsRead, Op::PrefsWrite}) {
    check<slice::Prefs>(op,
                        {
                            {R"({"enter_key":" Mod ","cache_alert":""})", R"({"enter_key":" Mod ","cache_alert":""})"},
                            {"{}", "{}"},
                            {"[]", "{}"},
                            {R"(["alt"])", R"({"enter_key":"alt"})"},
                            {R"(["alt","on"])", R"({"enter_key":"alt","cache_alert":"on"})"},
                            {R"(["alt","on",null])", nullptr},
                            {R"({"enter_key":null})", "{}"},
                            {R"({"enter_key":1})", nullptr},
                            {R"({"cache_alert":true})", nullptr},
                        });
  }
}

// The first row fixes the order in which the fields are written, which is also the order of the
// array form. An array may stop early: three elements set the key, fingerprint and instance, and
// the other four fields stay absent. Eight elements are refused, although the last is null. One
// subscription without its id fails the answer even when the one before it is good.
TEST(SubscriptionsReadAnswer, SevenOptionalValues) {
  check<slice::SubscriptionsRead>(
      Op::SubscriptionsRead,
      {
          {R"({"public_key":"BAAA","fingerprint":"fp","instance_id":"i","subscriptions":[{"id":"s1","sessions":2}],)"
           R"("key_error":{"human":"No key."},"isolated":false,"free_model":"m","other":[[]]})",
           R"({"public_key":"BAAA","fingerprint":"fp","instance_id":"i","subscriptions":[{"id":"s1","sessions":2}],)"
           R"("key_error":{"human":"No key."},"isolated":false,"free_model":"m"})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {R"(["pk","fp","inst"])", R"({"public_key":"pk","fingerprint":"fp","instance_id":"inst"})"},
          {R"(["pk","fp","inst",[{"id":"s"}],{"code":"k"},true,"m"])",
           R"({"public_key":"pk","fingerprint":"fp","instance_id":"inst","subscriptions":[{"id":"s"}],)"
           R"("key_error":{"code":"k"},"isolated":true,"free_model":"m"})"},
          {R"(["pk","fp","inst",[],null,true,"m",null])", nullptr},
          {R"({"subscriptions":[null]})", nullptr},
          {R"({"subscriptions":[{"id":"s1"},{"label":"no id"}]})", nullptr},
          {R"({"key_error":{"human":5}})", nullptr},
          {R"({"isolated":1})", nullptr},
          {R"({"isolated":"true"})", nullptr},
          {R"({"isolated":null})", "{}"},
      });
}

// The counts moved and stopped are whole numbers without a sign. For moved, 4294967295 is the
// largest value of 32 bits and passes, while 4294967296 and -1 are refused instead of wrapping
// round. 1.0 is refused for stopped although its value is whole. Here human is plain text, so an
// object with human and agent lines does not fit. Both operations share the answer type and
// therefore the table.
TEST(SubscriptionChangeAnswer, IdFirstThenFiveOptional) {
  for (Op op : {Op::SubscriptionsAdd, Op::SubscriptionsRemove}) {
    check<slice::SubscriptionChange>(
        op,
        {
            {R"({"id":"s","outcome":"removed","human":"Removed.","subscription":{"id":"s"},)"
             R"("moved":4294967295,"stopped":0})",
             R"({"id":"s","outcome":"removed","human":"Removed.","subscription":{"id":"s"},)"
             R"("moved":4294967295,"stopped":0})"},
            {R"(["s"])", R"({"id":"s"})"},
            {R"(["s","added",null,{"id":"s","label":"L"},1,2])",
             R"({"id":"s","outcome":"added","subscription":{"id":"s","label":"L"},"moved":1,"stopped":2})"},
            {R"(["s","added",null,null,1,2,null])", nullptr},
            {"[]", nullptr},
            {R"({"outcome":"x"})", nullptr},
            {R"({"id":null})", nullptr},
            {"[null]", nullptr},
            {R"({"id":"s","moved":-1})", nullptr},
            {R"({"id":"s","moved":4294967296})", nullptr},
            {R"({"id":"s","stopped":1.0})", nullptr},
            {R"({"id":"s","human":{"human":"h","agent":"a"}})", nullptr},
            {R"({"id":"s","outcome":null,"outcome":"x"})", nullptr},
            {R"({"id":"s","subscription":{"label":"no id"}})", nullptr},
        });
  }
}

}  // namespace
