// The phone gate and its answers: which paths are phone paths, the bearer
// rule, the body limits, the rewriting of every answer not in the phone's
// form, the cache and cookie rules, the JSON compression of gated answers
// only, and the shared answer builders with their masking.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.hpp"
#include "mask_fixture.hpp"
#include "net/decode.hpp"
#include "net/router.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/phone/answers.hpp"
#include "tessaline_web/phone/gate.hpp"
#include "tessaline_web/phone/machine.hpp"
#include "tessaline_web/phone/routes.hpp"

namespace phone_gate_test {

namespace asio = boost::asio;
namespace phone = tessaline_web::phone;
namespace contract = tessaline_ui_contract;
using host_test::run;

// Spells the expected error text by hand, without spaces and in the order code, human, agent, so
// comparing a whole body with it also pins the order of the keys. Nothing is escaped: the three
// texts must hold no quote or backslash.
std::string error_body(std::string_view code, std::string_view human, std::string_view agent) {
  return std::string(R"({"error":{"code":")") + std::string(code) + R"(","human":")" + std::string(human) +
         R"(","agent":")" + std::string(agent) + R"("}})";
}

// Undoes gzip on a whole body by feeding the decoder what is left until it makes no more progress.
// On failure it returns what it has so far, so a caller has to check the result, as the
// compression test does with its size of 300.
std::string unzipped(std::string_view data) {
  const std::vector<std::string_view> names = {"gzip"};
  auto decoder = net::content_decoder_for(names);
  // Two things can be missing: the lookup's result, and the decoder inside it. Both are tested
  // before the decoder is used. The function returns a value, so it cannot stop with an ASSERT and
  // returns an empty text instead.
  EXPECT_TRUE(decoder && *decoder);
  if (!decoder || !*decoder) return {};
  std::string out;
  // One step can write at most these 65,536 bytes, so a longer text takes several turns of the
  // loop.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto step = (*decoder)->step(data, buffer);
    if (!step) return out;
    out.append(buffer.data(), step->produced);
    // Only the bytes the decoder took are dropped; the rest is offered again in the next step.
    data.remove_prefix(step->consumed);
    // A step that neither takes nor gives anything marks the end. Without this check the loop
    // would spin forever once the input is used up.
    if (step->consumed == 0 && step->produced == 0) break;
  }
  return out;
}

TEST(PhoneGate, DoorAndRelayPaths) {
  struct Case {
    std::string path;
    bool door;
    bool relay;
  };
  // A door path has _api, in upper or lower case, as a whole segment directly after the prefix, so
  // "_apix" and "m/_api" fall outside. A relay path is narrower: lower-case _api, then v1, one
  // machine segment and exactly ui-data. "sessions/ui-data" has the name one segment too late, and
  // v2 is not relayed.
  const std::vector<Case> cases = {
      {"/tessalines/_api", true, false},
      {"/tessalines/_api/", true, false},
      {"/tessalines/_API/v1/machines", true, false},
      {"/tessalines/_Api/v1/m/ui-data/v1/x", true, false},  // the relay test keeps case
      {"/tessalines/_apix", false, false},
      {"/tessalines/_ap", false, false},
      {"/tessalines/m/_api", false, false},
      {"/other/_api/v1/machines", false, false},
      {"/tessalines/_api/v1/machines", true, false},
      {"/tessalines/_api/v1/m/ui-data", true, true},
      {"/tessalines/_api/v1/m/ui-data/v1/_bundle", true, true},
      {"/tessalines/_api/v1/m/ui-datax/v1", true, false},
      {"/tessalines/_api/v1/m/sessions/ui-data", true, false},
      {"/tessalines/_api/v2/m/ui-data/v1/x", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phone::is_door("/tessalines", c.path), c.door) << c.path;
    EXPECT_EQ(phone::is_relay("/tessalines", c.path), c.relay) << c.path;
  }
  // The larger limit, 10 times 1024 times 1024 bytes, needs both a relay path and a POST. The same
  // path under GET, or a POST to a session route, gets 64 times 1024.
  EXPECT_EQ(phone::body_limit("/tessalines", "POST", "/tessalines/_api/v1/m/ui-data/v1/x"), 10'485'760u);
  EXPECT_EQ(phone::body_limit("/tessalines", "GET", "/tessalines/_api/v1/m/ui-data/v1/x"), 65'536u);
  EXPECT_EQ(phone::body_limit("/tessalines", "POST", "/tessalines/_api/v1/m/sessions/c/prompt"), 65'536u);
}

TEST(PhoneGate, BearerOnlyRefusesEverythingButOneBearerCredential) {
  const std::string malformed_agent =
      "bearer_malformed; cause: the Authorization header is not one bearer credential of at most 4096 visible "
      "characters; fix: send exactly one Authorization header with the bearer scheme";
  struct Case {
    // A list of pairs and not a map, because one case sends the Authorization header twice.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string code;  // empty: admitted
  };
  // The rows also fix which refusal wins. A cookie comes first: with an X-Api-Key and no bearer it
  // is still cookie_refused. The length limit counts the credential without its scheme, so 4096
  // characters pass and 4097 do not. The scheme is matched with its capital, and a space, a tab or
  // a byte outside ASCII spoils the credential. Two Authorization headers are refused even when
  // they are equal.
  const std::vector<Case> cases = {
      {{{"Authorization", "Bearer tok"}}, ""},
      {{{"Authorization", "Bearer " + std::string(4096, 'a')}}, ""},
      {{{"Authorization", "Bearer tok"}, {"Cookie", "a=b"}}, "cookie_refused"},
      {{{"Cookie", "a=b"}, {"X-Api-Key", "k"}}, "cookie_refused"},
      {{{"Authorization", "Bearer tok"}, {"X-Session-Token", "s"}}, "mixed_credentials"},
      {{{"Authorization", "Bearer tok"}, {"X-Api-Key", "k"}}, "mixed_credentials"},
      {{}, "bearer_required"},
      {{{"Authorization", "bearer tok"}}, "bearer_malformed"},
      {{{"Authorization", "Bearer "}}, "bearer_malformed"},
      {{{"Authorization", "Bearer " + std::string(4097, 'a')}}, "bearer_malformed"},
      {{{"Authorization", "Bearer to k"}}, "bearer_malformed"},
      {{{"Authorization", "Bearer tok\t"}}, "bearer_malformed"},
      {{{"Authorization", "Bearer tok"}, {"Authorization", "Bearer tok"}}, "bearer_malformed"},
      {{{"Authorization", "Bearer t\xc3\xa9"}}, "bearer_malformed"},
  };
  for (const auto& c : cases) {
    net::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    auto refused = phone::bearer_only(headers);
    // The label for failures is cut to 20 characters, since two of the values are over 4000 long.
    const std::string what = c.headers.empty() ? "(none)" : c.headers.front().second.substr(0, 20);
    if (c.code.empty()) {
      EXPECT_FALSE(refused.has_value()) << what;
      continue;
    }
    ASSERT_TRUE(refused.has_value()) << what;
    EXPECT_EQ(refused->status(), 401) << what;
    EXPECT_NE(refused->body().find("\"code\":\"" + c.code + "\""), std::string::npos) << what << refused->body();
    // The mark matters for what follows: `json_only` turns an unmarked 401 into signed_out, and
    // the phone would lose the exact reason for the refusal.
    EXPECT_TRUE(refused->extensions().contains<phone::Answered>());
  }
  net::Headers lower;
  lower.add("Authorization", "bearer tok");
  // The loop looks only for the code; this compares one refusal in full, both lines included.
  EXPECT_EQ(phone::bearer_only(lower)->body(),
            error_body("bearer_malformed",
                       "This request could not be accepted. Sign in to the Morvane app again.",
                       malformed_agent));
}

// `json_only` sees only the finished answer, not the request, so the old status decides the new
// status, the code and the agent line.
TEST(PhoneGate, JsonOnlyRewritesUnmarkedAnswersByStatus) {
  struct Case {
    std::uint16_t old_status;
    std::uint16_t status;
    std::string code;
    std::string agent_part;
  };
  // Redirects count as a lost sign-in and become 401, since a phone has no use for a sign-in page.
  // Statuses with a meaning of their own keep it. The others become 500, and that includes an
  // unmarked 200: success alone does not show that the body is in the phone's form. The agent line
  // then still names the old status.
  const std::vector<Case> cases = {
      {302, 401, "signed_out", "signed_out; status: 302; cause: morvane-auth"},
      {301, 401, "signed_out", "status: 301;"},
      {401, 401, "signed_out", "status: 401;"},
      {400, 400, "bad_request", "a header or query this route does not take"},
      {403, 403, "forbidden", "the sign-in check refused"},
      {404, 404, "not_found", "no phone route or machine at this address"},
      {405, 405, "method_not_allowed", "this route does not take that method"},
      {413, 413, "body_too_large", "over 10485760 bytes"},
      {502, 502, "machine_error", "answered with something unreadable"},
      {503, 503, "machine_offline", "offline; cause: transport unavailable"},
      {504, 504, "machine_slow", "slow; cause: the call exceeded its deadline"},
      {200, 500, "server_error", "server_error; status: 200;"},
      {402, 500, "server_error", "status: 402;"},
      {501, 500, "server_error", "status: 501;"},
      {426, 500, "server_error", "status: 426;"},
      {101, 500, "server_error", "status: 101;"},
  };
  for (const auto& c : cases) {
    net::Response old = net::Response::text(c.old_status, "<html>old</html>");
    // Of these three headers the first two outlive the rewriting and the last does not, so headers
    // are kept by choice and not copied wholesale.
    old.headers().add("x-frame-options", "DENY");
    old.headers().add("x-vantry-fault", "machine");
    old.headers().add("x-other", "dropped");
    auto out = phone::json_only(std::move(old));
    const std::string what = std::to_string(c.old_status);
    EXPECT_EQ(out.status(), c.status) << what;
    EXPECT_NE(out.body().find("\"code\":\"" + c.code + "\""), std::string::npos) << what;
    EXPECT_NE(out.body().find(c.agent_part), std::string::npos) << what << out.body();
    EXPECT_EQ(out.header("content-type"), "application/json") << what;
    // The mark is for the layers inside the host, so the rewritten answer leaves without one.
    EXPECT_FALSE(out.extensions().contains<phone::Answered>()) << what;
    EXPECT_FALSE(out.header("x-other").has_value()) << what;
    // The 413 is the exception: its answer does not take over the old x-frame-options. Its agent
    // line names 10485760 bytes, because no path is at hand here to tell which of the two limits
    // was passed.
    if (c.old_status != 413) {
      EXPECT_EQ(out.header("x-frame-options"), "DENY") << what;
      EXPECT_EQ(out.header("x-vantry-fault"), "machine") << what;
    } else {
      EXPECT_FALSE(out.header("x-frame-options").has_value());
    }
  }

  // A budget's refusal keeps its wait, in both lines and in its header.
  net::Response busy = net::Response::text(429, "Too many requests");
  // A number of seconds is worked into both lines, here 7, and the header goes along unchanged.
  busy.headers().add("retry-after", "7");
  auto limited = phone::json_only(std::move(busy));
  EXPECT_EQ(limited.status(), 429);
  EXPECT_EQ(limited.body(),
            error_body("rate_limited",
                       "Too many requests. Try again in 7 seconds.",
                       "rate_limited; cause: the request limit for this sign-in or address was reached; fix: wait 7 "
                       "seconds (Retry-After)"));
  EXPECT_EQ(limited.header("retry-after"), "7");
  net::Response odd = net::Response::text(429, "x");
  // A wait that is not a number cannot be put into the sentence, so the human line says "shortly".
  // The header is still passed on as it came.
  odd.headers().add("retry-after", "soon");
  auto shortly = phone::json_only(std::move(odd));
  EXPECT_NE(shortly.body().find("Try again shortly."), std::string::npos);
  EXPECT_EQ(shortly.header("retry-after"), "soon");

  // A marked answer passes as it is, without its mark.
  auto marked = phone::bad_request("x");
  // Copied before the move, because `marked` may not be read afterwards.
  const std::string body = marked.body();
  auto kept = phone::json_only(std::move(marked));
  EXPECT_EQ(kept.body(), body);
  EXPECT_FALSE(kept.extensions().contains<phone::Answered>());
}

TEST(PhoneGate, FinishForbidsCachingCookiesAndRedirects) {
  net::Response answer = net::Response::json(200, "{}");
  // `finish` must replace this value and not add to it: the check below expects no-store as the
  // single cache-control header.
  answer.headers().add("cache-control", "max-age=60");
  answer.headers().add("set-cookie", "a=b");
  // Set twice on purpose. If only the first were removed, the lookup below would still find the
  // second.
  answer.headers().add("set-cookie", "c=d");
  answer.headers().add("location", "/elsewhere");
  // The mark has done its work by the time `finish` runs, and the last check expects it to be
  // gone.
  answer.extensions().insert(phone::Answered{});
  auto out = phone::finish(std::move(answer));
  EXPECT_EQ(out.headers().get_all("cache-control"), std::vector<std::string_view>{"no-store"});
  EXPECT_FALSE(out.header("set-cookie").has_value());
  EXPECT_FALSE(out.header("location").has_value());
  EXPECT_FALSE(out.extensions().contains<phone::Answered>());
}

// A router with the three phone layers around a few routes, as the web
// host stacks them.
net::Router gated_router() {
  net::Router r;
  // The handler reports how many bytes it read, so a test can see that the whole body got through.
  // It reports 0 when the reading fails and has no 413 of its own, so the 413 for an oversized
  // body comes from outside the handler.
  r.post("/tessalines/_api/v1/{machine}/sessions/{channel}/prompt",
         [](net::Request request) -> asio::awaitable<net::Response> {
           auto body = co_await request.body().read_all();
           auto answer = net::Response::json(202, "{\"read\":" + std::to_string(body ? body->size() : 0) + "}");
           // The phone routes mark their answers as already in the phone's form. Unmarked, a
           // success would be rewritten into a server_error.
           answer.extensions().insert(phone::Answered{});
           co_return answer;
         });
  // The same handler under a relay path, so that the two body limits can be compared on equal
  // terms. The trailing wildcard takes operation names that contain slashes, such as
  // sessions/composer_send.
  r.post("/tessalines/_api/v1/{machine}/ui-data/v1/{*op}", [](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto answer = net::Response::json(200, "{\"read\":" + std::to_string(body ? body->size() : 0) + "}");
    answer.extensions().insert(phone::Answered{});
    co_return answer;
  });
  r.get("/tessalines/_api/v1/big/{size}", [](net::Request request) -> asio::awaitable<net::Response> {
    const std::size_t size = std::stoul(std::string(request.param("size")));
    // The brackets and quotes take four characters, so a size of 300 means 296 letters and a body
    // of exactly 300 bytes. The size must be at least 4, or the unsigned subtraction wraps round.
    auto answer = net::Response::json(200, "[\"" + std::string(size - 4, 'a') + "\"]");
    // Set here so that a test can see the guard take it off again.
    answer.headers().add("set-cookie", "s=1");
    answer.extensions().insert(phone::Answered{});
    co_return answer;
  });
  // A page outside the door, with the headers the phone must not get. Its body is 404 bytes, well
  // over the 256 needed for compression, so when it comes out plain its size is not the reason.
  r.get("/tessalines/page", [](net::Request) -> asio::awaitable<net::Response> {
    auto answer = net::Response::json(200, "[\"" + std::string(400, 'a') + "\"]");
    answer.headers().add("cache-control", "max-age=5");
    answer.headers().add("set-cookie", "s=1");
    co_return answer;
  });
  // The order counts. The x-tessaline-encoding header repeats what content-encoding says, so the
  // naming has to see an answer after the compression has dealt with it.
  r.layer(phone::guard("/tessalines"));
  r.layer(phone::json_compression());
  r.layer(phone::name_encoding());
  return r;
}

// Carries one well-formed bearer, so that a refusal in these tests comes from the rule under test
// and not from the credential check.
net::Request phone_request(std::string method, std::string target) {
  net::Request r(std::move(method), std::move(target));
  r.headers().add("authorization", "Bearer tok");
  return r;
}

TEST(PhoneGate, BodyLimitsHoldBeforeAndWhileReading) {
  const auto router = gated_router();
  const std::string prompt = "/tessalines/_api/v1/m/sessions/c/prompt";
  const std::string relay = "/tessalines/_api/v1/m/ui-data/v1/sessions/composer_send";

  // Announced over the limit: refused before the body is read.
  auto announced = phone_request("POST", prompt);
  // Only the header speaks of 65537 bytes; no body is attached. The 413 can therefore come from
  // nothing but the announced length.
  announced.headers().add("content-length", "65537");
  auto refused = run(router.call(std::move(announced)));
  EXPECT_EQ(refused.status(), 413);
  EXPECT_EQ(refused.body(),
            error_body("body_too_large",
                       "That message is too long to send.",
                       "body_too_large; cause: the request body is over 65536 bytes; fix: send a shorter prompt or "
                       "smaller images"));
  // Refusals made before the route runs go through the same finishing as answers, so they may not
  // be cached either.
  EXPECT_EQ(refused.header("cache-control"), "no-store");
  // A request refused at the door does not carry this mark on its answer, while the admitted one
  // further down does.
  EXPECT_FALSE(refused.extensions().contains<phone::BearerOnly>());
  auto plus = phone_request("POST", prompt);
  // A leading plus sign is read as part of the number, so it is no way round the limit.
  plus.headers().add("content-length", "+65537");
  EXPECT_EQ(run(router.call(std::move(plus))).status(), 413);
  // Leading digits past 64 bits are over every limit, whatever follows them.
  for (const std::string huge : {"18446744073709551616", "+99999999999999999999999", "99999999999999999999999x"}) {
    auto past = phone_request("POST", prompt);
    // The first value is 2 to the power of 64. Read into 64 bits with wrap-around it would become
    // 0 and slip under the limit, so overflow has to count as too large.
    past.headers().add("content-length", huge);
    EXPECT_EQ(run(router.call(std::move(past))).status(), 413) << huge;
  }

  // The same size through the relay is admitted.
  auto relayed = phone_request("POST", relay);
  // 65537 is over the limit of the prompt route but far below the relay's 10,485,760.
  relayed.headers().add("content-length", "65537");
  relayed.set_body(net::Body(std::string(65537, 'x')));
  auto through = run(router.call(std::move(relayed)));
  EXPECT_EQ(through.status(), 200);
  EXPECT_EQ(through.body(), "{\"read\":65537}");

  // Exactly the limit passes; one byte more, found while reading, does not.
  auto exact = phone_request("POST", prompt);
  // The test announces no length here, so the limit has to be kept by counting the bytes as they
  // are read. The count in the answer shows that all 65536 reached the handler.
  exact.set_body(net::Body(std::string(65536, 'x')));
  auto fits = run(router.call(std::move(exact)));
  EXPECT_EQ(fits.status(), 202);
  EXPECT_EQ(fits.body(), "{\"read\":65536}");
  EXPECT_TRUE(fits.extensions().contains<phone::BearerOnly>());
  auto over = phone_request("POST", prompt);
  over.set_body(net::Body(std::string(65537, 'x')));
  EXPECT_EQ(run(router.call(std::move(over))).status(), 413);
  // A length that does not read is left to the reading.
  auto unread = phone_request("POST", prompt);
  // Unlike the "x" case above, the leading digits here are a small number, so the header is passed
  // over instead of refused. The real body of 10 bytes is what counts.
  unread.headers().add("content-length", "12a");
  unread.set_body(net::Body(std::string(10, 'x')));
  EXPECT_EQ(run(router.call(std::move(unread))).status(), 202);
}

TEST(PhoneGate, OnlyGatedJsonOfAtLeast256BytesIsCompressedAndNamed) {
  const auto router = gated_router();
  // Each request offers a single encoding, so the expected header is never a matter of the
  // server's preference.
  auto ask = [&](std::string target, std::string encoding) {
    auto r = phone_request("GET", std::move(target));
    r.headers().add("accept-encoding", std::move(encoding));
    return run(router.call(std::move(r)));
  };
  // The sizes 300 and 200 lie on either side of the 256 bytes from which compression starts.
  auto big = ask("/tessalines/_api/v1/big/300", "gzip");
  EXPECT_EQ(big.header("content-encoding"), "gzip");
  EXPECT_EQ(big.header("x-tessaline-encoding"), "gzip");
  // The route itself set a cookie and no cache rule, so both of these results are the guard's
  // work.
  EXPECT_EQ(big.header("cache-control"), "no-store");
  EXPECT_FALSE(big.header("set-cookie").has_value());
  // Back to the 300 bytes the route produced, so what was labelled gzip really is gzip and
  // complete.
  EXPECT_EQ(unzipped(big.body()).size(), 300u);
  for (const char* encoding : {"br", "zstd", "deflate"}) {
    auto other = ask("/tessalines/_api/v1/big/300", encoding);
    EXPECT_EQ(other.header("content-encoding"), encoding);
    EXPECT_EQ(other.header("x-tessaline-encoding"), encoding);
  }
  auto small = ask("/tessalines/_api/v1/big/200", "gzip");
  EXPECT_FALSE(small.header("content-encoding").has_value());
  // With nothing compressed there is no encoding to name, so the phone's own header stays away as
  // well.
  EXPECT_FALSE(small.header("x-tessaline-encoding").has_value());
  EXPECT_EQ(small.body().size(), 200u);

  // A page answer is none of the phone's business.
  auto page = ask("/tessalines/page", "gzip");
  EXPECT_FALSE(page.header("content-encoding").has_value());
  EXPECT_FALSE(page.header("x-tessaline-encoding").has_value());
  // The page route sets both of these headers itself, and they pass untouched: the guard acts on
  // door paths only.
  EXPECT_EQ(page.header("cache-control"), "max-age=5");
  EXPECT_EQ(page.header("set-cookie"), "s=1");

  // A path the router does not know, under the door in capitals: its
  // refusal reaches the phone as a phone error.
  auto capitals = ask("/tessalines/_API/v1/machines", "gzip");
  // The door test ignores case but the route match does not. The router thus finds no route, while
  // the guard still treats the path as the phone's and gives its 404 the phone's form.
  EXPECT_EQ(capitals.status(), 404);
  EXPECT_NE(capitals.body().find("\"code\":\"not_found\""), std::string::npos);
  EXPECT_EQ(capitals.header("cache-control"), "no-store");
  // A method the route does not take.
  auto wrong = run(router.call(phone_request("DELETE", "/tessalines/_api/v1/m/sessions/c/prompt")));
  // The router's own refusal keeps its status and gains a phone error body, although no handler
  // ran.
  EXPECT_EQ(wrong.status(), 405);
  EXPECT_NE(wrong.body().find("\"code\":\"method_not_allowed\""), std::string::npos);
}

TEST(PhoneAnswers, PortErrorsByCodeWithMaskedLines) {
  // The list takes an empty entry among the real ones, as happens when a credential is not set. It
  // must not disturb the masking of the others.
  const phone::Secrets secrets = mask_fixture::encoded({"cred-1", "", "key-9", "link"});
  struct Case {
    contract::ErrorCode code;
    std::string agent;
    std::uint16_t status;
    std::string phone_code;
  };
  // For `refused` the status is read out of the agent line. With 502 or 503, written as "status:"
  // or as "HTTP", the machine is at fault and the phone gets 503. With 404, 50, +99, text or no
  // status at all it stays a plain 403. The other codes each have a fixed status whatever the line
  // says.
  const std::vector<Case> cases = {
      {contract::ErrorCode::offline, "offline; cause: x", 503, "machine_offline"},
      {contract::ErrorCode::slow, "slow; cause: x", 504, "machine_slow"},
      {contract::ErrorCode::not_found, "not_found; cause: x", 404, "not_found"},
      {contract::ErrorCode::config, "config; cause: x", 502, "machine_error"},
      {contract::ErrorCode::refused, "refused; status: 502; cause: x", 503, "machine_error"},
      {contract::ErrorCode::refused, "refused;HTTP 503 Service Unavailable", 503, "machine_error"},
      {contract::ErrorCode::refused, "refused; status: +99; cause: x", 403, "forbidden"},
      {contract::ErrorCode::refused, "refused; HTTP 404; cause: x", 403, "forbidden"},
      {contract::ErrorCode::refused, "refused; status: 50", 403, "forbidden"},
      {contract::ErrorCode::refused, "refused; status: abc", 403, "forbidden"},
      {contract::ErrorCode::refused, "refused; cause: no status", 403, "forbidden"},
      {contract::ErrorCode::unknown_op, "unknown_op; cause: x", 426, "needs_update"},
  };
  for (const auto& c : cases) {
    // The human line holds two of the secrets, so each row also shows that masking works on that
    // kind of error.
    contract::PortError e{c.code, {"Held key-9 for cred-1.", c.agent}};
    auto out = phone::port_error(e, secrets);
    EXPECT_EQ(out.status(), c.status) << c.agent;
    EXPECT_NE(out.body().find("\"code\":\"" + c.phone_code + "\""), std::string::npos) << c.agent;
    EXPECT_EQ(out.body().find("key-9"), std::string::npos) << c.agent;
    EXPECT_EQ(out.body().find("cred-1"), std::string::npos) << c.agent;
    // An unknown operation gets fixed lines in place of the machine's own, so there is no masked
    // text to look for and the whole body can be compared.
    if (c.code != contract::ErrorCode::unknown_op) {
      EXPECT_NE(out.body().find("Held [redacted] for [redacted]."), std::string::npos) << out.body();
    } else {
      EXPECT_EQ(out.body(), error_body("needs_update", phone::NEEDS_UPDATE_LINE, phone::NEEDS_UPDATE_AGENT));
    }
  }
}

TEST(PhoneAnswers, FailuresByKind) {
  using F = tessaline_web::clients::Failure;
  // Some kinds share a status: Refused and Private are both 403, Offline and OfflineExpired both
  // 503. The phone can tell these apart only by the code, which is why both are checked. The last
  // three rows, by contrast, are one and the same error to the phone.
  const std::vector<std::tuple<F, std::uint16_t, std::string>> cases = {
      {F(F::NotFound), 404, "not_found"},
      {F(F::Offline), 503, "machine_offline"},
      {F(F::Slow), 504, "machine_slow"},
      {F(F::Refused), 403, "forbidden"},
      {F(F::Private), 403, "machine_private"},
      {F(F::NotReachable), 501, "machine_not_reachable"},
      {F(F::OfflineExpired), 503, "offline_pass_expired"},
      {F::config("base"), 502, "machine_error"},
      {F(F::Unavailable), 502, "machine_error"},
      {F(F::TooLarge), 502, "machine_error"},
  };
  for (const auto& [failure, status, code] : cases) {
    auto out = phone::failure(failure);
    EXPECT_EQ(out.status(), status) << code;
    EXPECT_NE(out.body().find("\"code\":\"" + code + "\""), std::string::npos) << code;
  }
  // These three bodies are compared in full, because the loop above does not look at the wording.
  EXPECT_EQ(phone::failure(F(F::NotFound)).body(),
            error_body("not_found",
                       "That machine was not found. Choose one from your list.",
                       "not_found; cause: no machine with this id that this sign-in may see; fix: list machines "
                       "again"));
  EXPECT_EQ(phone::unknown().body(),
            error_body("not_found",
                       "That was not found.",
                       "not_found; cause: no phone route at this address; fix: check the path against "
                       "docs/phone-api-v1.md"));
  // The argument becomes the cause in the agent line. The human line stays general and does not
  // repeat it.
  EXPECT_EQ(phone::bad_request("content is empty").body(),
            error_body("bad_request",
                       "This request could not be accepted. Update the Morvane app.",
                       "bad_request; cause: content is empty; fix: send the body or query docs/phone-api-v1.md "
                       "describes"));
}

TEST(PhoneAnswers, MaskingReachesEscapedSecretsAndNeverSendsTheRecordUnmasked) {
  // A credential may hold `"` and `\`: the JSON text spells them escaped.
  const std::string credential = R"(tok"with\both)";
  // In the JSON text the credential reads tok\"with\\both. A search for its raw spelling would
  // miss it there, so the secrets have to match the escaped form as well.
  const phone::Secrets secrets = mask_fixture::encoded({credential, "", "", "link-secret"});
  // The time field carries the secrets only because it is a text that the record sends on. Masking
  // works on the whole text and does not care which field it is.
  contract::ops::phone::PhoneSeen seen{1, "c", "at " + credential + " and link-secret"};
  auto out = phone::masked(seen, secrets);
  EXPECT_EQ(out.status(), 200);
  EXPECT_EQ(out.body(), R"({"v":1,"channel":"c","seen_at":"at [redacted] and [redacted]"})");
  EXPECT_TRUE(out.extensions().contains<phone::Answered>());

  // The outcome of a write; an empty secret changes nothing.
  auto accepted = phone::accepted("done by link-secret", mask_fixture::encoded({"", "", "", "link-secret"}));
  EXPECT_EQ(accepted.status(), 202);
  EXPECT_EQ(accepted.body(), R"({"v":1,"accepted":true,"outcome":"done by [redacted]"})");
  auto plain = phone::accepted(std::nullopt, mask_fixture::encoded({"", "", "", ""}));
  // A missing outcome is sent as null and the key stays. An empty text is found at every position,
  // so an empty secret has to be skipped, or it would fill the answer with redactions.
  EXPECT_EQ(plain.body(), R"({"v":1,"accepted":true,"outcome":null})");

  // A secret spelled by the JSON structure itself (here the version
  // number): masking it breaks the text, and the phone gets 502, never the
  // record.
  contract::ops::phone::PhoneSeen broken{1, "c", "x"};
  // Masking "1" turns {"v":1 into {"v":[redacted], which is no longer JSON. The masked text
  // therefore has to be checked before it is sent.
  auto refused = phone::masked(broken, mask_fixture::encoded({"1"}));
  EXPECT_EQ(refused.status(), 502);
  EXPECT_NE(refused.body().find("\"code\":\"machine_error\""), std::string::npos);
  // The name of a field is enough to show that no part of the record slipped into the error.
  EXPECT_EQ(refused.body().find("seen_at"), std::string::npos);
}

TEST(PhoneMachineAccess, PathTexts) {
  // Session names.
  struct Text {
    std::string text;
    bool ok;
  };
  // The limit is 200 bytes, not characters. Spaces are trimmed only to decide whether a name is
  // empty, so " main " passes, while three spaces or one ideographic space do not. Control
  // characters are refused beyond ASCII too: the bytes c2 85 are U+0085. A lone ff is not valid
  // UTF-8 and is refused, while the two bytes of an accented letter are fine.
  const std::vector<Text> channels = {
      {std::string(200, 'c'), true},
      {std::string(201, 'c'), false},
      {"   ", false},
      {"", false},
      {"a\x01", false},
      {"a\xc2\x85", false},
      {"a\x7f", false},
      {"a\xff", false},
      {" main ", true},
      {"caf\xc3\xa9", true},
      {"\xe3\x80\x80", false},  // only an ideographic space
  };
  for (const auto& c : channels) {
    auto refused = phone::channel_ok(c.text);
    // `channel_ok` returns the refusal, so an empty result means the name is good; hence the
    // negation.
    EXPECT_EQ(!refused.has_value(), c.ok) << c.text;
    if (refused) {
      EXPECT_EQ(refused->status(), 400);
      EXPECT_NE(refused->body().find("the session name is empty, over 200 bytes or holds a control character"),
                std::string::npos);
    }
  }
  // Message and request ids are not trimmed.
  const std::vector<Text> ids = {
      {std::string(200, 'i'), true},
      {std::string(201, 'i'), false},
      {"", false},
      {"   ", true},
      {"a\tb", false},
      {"a\nb", false},
  };
  for (const auto& c : ids) {
    // The second argument is the name the refusal uses for the value, as the message below shows.
    auto refused = phone::id_ok(c.text, "request id");
    EXPECT_EQ(!refused.has_value(), c.ok) << c.text;
    if (refused) {
      EXPECT_NE(refused->body().find("the request id is empty, over 200 bytes or holds a control character"),
                std::string::npos);
    }
  }
}

// The phone reads a machine segment as a page's machine address reads its
// id (clients::parse_any_uuid, the page host's check): every form one takes
// the other takes as the same machine, and every form one refuses the other
// refuses.
TEST(PhoneMachineAccess, MachineIdsFollowThePageAddressRule) {
  const std::string lower = "10000000-0000-4000-8000-00000000000a";
  // The reference value for every accepted spelling. It is checked at once, since two empty
  // results would also compare as equal.
  const auto expected = tessaline_web::clients::parse_any_uuid(lower);
  ASSERT_TRUE(expected.has_value());
  struct Case {
    std::string id;
    bool taken;
  };
  // The accepted rows are one id in different spellings: either case, with or without hyphens, in
  // braces or behind the urn prefix. The refused ones stay close to these: one brace missing, a
  // space in front or inside, a digit too many, or a wrapper with nothing in it.
  const std::vector<Case> cases = {
      {lower, true},
      {"10000000-0000-4000-8000-00000000000A", true},
      {"1000000000004000800000000000000A", true},
      {"1000000000004000800000000000000a", true},
      {"{10000000-0000-4000-8000-00000000000A}", true},
      {"urn:uuid:10000000-0000-4000-8000-00000000000a", true},
      {"URN:UUID:10000000-0000-4000-8000-00000000000a", true},
      // Braces and the urn prefix hold the hyphenated form only.
      {"{1000000000004000800000000000000a}", false},
      {"urn:uuid:1000000000004000800000000000000a", false},
      {"URN:UUID:1000000000004000800000000000000a", false},
      {"{urn:uuid:10000000-0000-4000-8000-00000000000a}", false},
      {"urn:uuid:{10000000-0000-4000-8000-00000000000a}", false},
      {"{10000000-0000-4000-8000-00000000000a", false},
      {"10000000-0000-4000-8000-00000000000a}", false},
      {"100000000000400080000000000000 0A", false},
      {" 10000000-0000-4000-8000-00000000000a", false},
      {"10000000-0000-4000-8000-00000000000a0", false},
      {"m1", false},
      {"", false},
      {"{}", false},
      {"urn:uuid:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Both readers go through the same table, so a change to one that the other does not follow
    // fails here.
    const auto phone_read = phone::machine_id(c.id);
    const auto page_read = tessaline_web::clients::parse_any_uuid(c.id);
    EXPECT_EQ(phone_read.has_value(), c.taken);
    EXPECT_EQ(page_read.has_value(), c.taken);
    if (c.taken) {
      // Being accepted is not enough: a spelling must also lead to the same machine, or the phone
      // and the page would disagree about what an address means.
      EXPECT_EQ(phone_read, expected);
      EXPECT_EQ(page_read, expected);
    }
  }
}

TEST(PhoneMachines, TimesInUtcWithTheFewestFractionDigits) {
  using tessaline_web::clients::UtcTime;
  struct Case {
    std::string in;
    std::string out;
  };
  // The fraction is dropped when it is zero and otherwise written with three digits, or with six
  // where three would lose something: .5 becomes .500, and .1234 stays .123400. An offset is
  // worked into the time, so 11:00 at +02:00 comes out as 09:00 at +00:00.
  const std::vector<Case> cases = {
      {"2025-06-02T09:00:00Z", "2025-06-02T09:00:00+00:00"},
      {"2025-06-02T09:00:00.5Z", "2025-06-02T09:00:00.500+00:00"},
      {"2025-06-02T09:00:00.123400Z", "2025-06-02T09:00:00.123400+00:00"},
      {"2025-06-02T11:00:00.000001+02:00", "2025-06-02T09:00:00.000001+00:00"},
  };
  for (const auto& c : cases) {
    const auto t = UtcTime::parse(c.in);
    // An ASSERT, because the next line reads the parsed time without asking again.
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(phone::phone_time(*t), c.out);
  }
}

}  // namespace phone_gate_test

namespace phone_gate_test {

TEST(PhoneRelayAnswers, TheContractRoutersAnswerMaskedAndBounded) {
  const phone::Secrets secrets = mask_fixture::encoded({"tok-viewer", "pass-1", "", "link"});
  auto routed =
      net::Response::json(200, R"({"text":"by tok-viewer and \"pass-1\"","bad":")" + std::string("\xff") + "\"}");
  // A length that is wrong on purpose. Masking changes the size of the body, so the old length
  // must not go out with the new text; other headers are kept.
  routed.headers().add("content-length", "999");
  routed.headers().add("x-kept", "yes");
  auto out = run(phone::contract_answer(std::move(routed), secrets));
  EXPECT_EQ(out.status(), 200);
  // The escaped quotes around the second secret survive, so the text is still JSON. The stray byte
  // ff has become ef bf bd, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(out.body(), "{\"text\":\"by [redacted] and \\\"[redacted]\\\"\",\"bad\":\"\xef\xbf\xbd\"}");
  EXPECT_FALSE(out.header("content-length").has_value());
  EXPECT_EQ(out.header("x-kept"), "yes");
  EXPECT_TRUE(out.extensions().contains<phone::Answered>());

  // One byte over the limit of 10,485,760.
  auto huge = net::Response::json(200, std::string(10'485'761, 'x'));
  auto refused = run(phone::contract_answer(std::move(huge), secrets));
  EXPECT_EQ(refused.status(), 500);
  // Relay errors use the contract's own form, a code with its lines, and not the "error" object of
  // the other phone routes. The whole answer is replaced; none of the oversized body is sent in
  // part.
  EXPECT_EQ(refused.body(),
            R"({"code":"config","lines":{"human":"Your machine's answer was too large to show here. Open it in your )"
            R"(browser.","agent":"body_limit; cause: the machine answered more than 10485760 bytes; fix: open this )"
            R"(page at the org's Morvane address"}})");
  // Exactly the limit still passes. The letters are not JSON, and the 200 shows that this alone is
  // no ground for refusing a relayed answer.
  auto fits = run(phone::contract_answer(net::Response::json(200, std::string(10'485'760, 'x')), secrets));
  EXPECT_EQ(fits.status(), 200);

  auto e = phone::contract_error(phone::relay_bad_request(), secrets);
  EXPECT_EQ(e.status(), 500);
  EXPECT_NE(e.body().find("invalid_request; cause: the address or query"), std::string::npos);
  // The operation's name comes from the request, so only its first 120 characters are quoted. The
  // check looks for the space right after them, which fails if even one more letter gets through.
  auto off = phone::contract_error(phone::not_on_door(std::string(130, 'o')), secrets);
  EXPECT_EQ(off.status(), 501);
  EXPECT_NE(off.body().find("cause: " + std::string(120, 'o') + " is not one"), std::string::npos);
}

TEST(PhoneRelayAnswers, TheDoorsOperationsInTheirOrder) {
  // This list pins both the members and the order of DESKTOP_OPS. Adding, removing or moving an
  // operation there means changing the same place here.
  const std::vector<std::string> names = {"capabilities",
                                          "prefs.read",
                                          "sessions.summary",
                                          "accounts.read",
                                          "sessions/head",
                                          "sessions/activity",
                                          "settings/recap.read",
                                          "sessions/transcript",
                                          "sessions/composer_facts",
                                          "sessions/fork_turns",
                                          "sessions/event_full",
                                          "sessions/event_image",
                                          "sessions/raw_window",
                                          "sessions/info",
                                          "live/permissions",
                                          "live/context",
                                          "sessions/create_facts",
                                          "sessions/recap",
                                          "sessions/prompts",
                                          "sessions/composer_send",
                                          "sessions/interrupt",
                                          "live/prompt",
                                          "live/interrupt",
                                          "live/answer",
                                          "live/held.cancel",
                                          "sessions/sleep_after",
                                          "sessions/pin",
                                          "sessions/tags.edit",
                                          "sessions/seen",
                                          "sessions/create",
                                          "browser/link",
                                          "live/page_events",
                                          "sessions/watch"};
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(std::size(phone::DESKTOP_OPS), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The entries are compared by their contract name, so a mismatch reports two readable names
    // and the position.
    EXPECT_EQ(contract::name(static_cast<contract::Op>(phone::DESKTOP_OPS[i])), names[i]) << i;
  }
}

}  // namespace phone_gate_test
