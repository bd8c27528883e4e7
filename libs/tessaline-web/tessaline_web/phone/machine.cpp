/*
 * Takes a phone route from the text of a path to an opened machine, and takes the machine's answer
 * back to the phone. `open` comes first and yields the `Machine`, whose port, key, pass and
 * secrets the other functions work from. `require` asks for capabilities under the machine's key
 * before a route uses an operation, and `contract_answer` masks the result with the same secrets.
 * Failures travel as finished responses in `std::unexpected`, so a caller returns them unchanged.
 */
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_web/phone/machine.hpp"

#include <utility>

#include "json/record.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "web_text/ascii.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_web::phone {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using Capabilities = contract::ops::slice::Capabilities;

namespace {

// Whether the text is valid UTF-8 with no character below U+0020 and none
// from U+007F to U+009F.
bool free_of_controls(std::string_view text) {
  if (!web_text::valid_utf8(text)) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    // Decoding moves `at` past the character; nothing else advances the loop. Characters are
    // tested rather than bytes, because a letter such as U+00C0 is C3 80 in UTF-8, and its second
    // byte alone would look like a control.
    const auto c = web_text::decode_utf8(text, at);
    if (!c) return false;
    if (*c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

}  // namespace

bool blank(std::string_view text) { return web_text::unicode_blank(text); }

namespace {

bool names(const clients::Pass& pass, std::string_view name) {
  for (const std::string& c : pass.cap) {
    if (c == name) return true;
  }
  return false;
}

}  // namespace

std::optional<clients::Uuid> machine_id(std::string_view text) { return clients::parse_any_uuid(text); }

asio::awaitable<std::expected<Machine, net::Response>> open(std::shared_ptr<core::HostedCore> core,
                                                            clients::Viewer viewer, std::string text) {
  const auto id = machine_id(text);
  // A segment that is no UUID is answered as not found before the budget or the machine is
  // touched.
  if (!id) co_return std::unexpected(failure(clients::Failure(clients::Failure::NotFound)));
  auto opened = co_await core::open_machine(core, viewer, *id, {.budget = viewer.key.for_machine(*id)});
  if (!opened) {
    core::OpenFailure& stopped = opened.error();
    // Each step fills a different field of the failure, so the field read has to match the step.
    // In the default case the machine had been opened, which is why secrets exist to mask the
    // port's error with.
    switch (stopped.step) {
      case core::OpenFailure::Step::over_budget: co_return std::unexpected(std::move(*stopped.answer));
      case core::OpenFailure::Step::not_reached: co_return std::unexpected(failure(*stopped.failure));
      default: co_return std::unexpected(port_error(*stopped.error, stopped.opened->secrets));
    }
  }
  Secrets secrets = opened->secrets;
  access::MachineAccess& reached = opened->reached;
  co_return Machine{std::move(*opened->port), std::move(reached.pass), std::move(secrets), std::move(reached.key), *id};
}

asio::awaitable<contract::Result<Capabilities>> capabilities_of(const core::HostedCore& core, const Machine& machine) {
  co_return co_await core::kept_capabilities(core, machine.key, machine.port);
}

bool too_old_to_tell(const contract::PortError& error) {
  // The last test rests on the wording of the agent line: changing that prefix where the error is
  // made would turn "needs update" answers into plain port errors.
  return error.code == contract::ErrorCode::not_found || error.code == contract::ErrorCode::unknown_op ||
         error.lines.agent.starts_with("invalid_response;");
}

bool offers(const Capabilities& capabilities, contract::Op op) {
  // The major version has to be equal, not merely high enough; a newer major is turned away like
  // an older one.
  return capabilities.contract_major == Capabilities::CONTRACT_MAJOR && capabilities.offers(op);
}

asio::awaitable<std::expected<Capabilities, net::Response>> require(const core::HostedCore& core,
                                                                    const Machine& machine, contract::Op op) {
  auto capabilities = co_await capabilities_of(core, machine);
  if (!capabilities) {
    if (too_old_to_tell(capabilities.error())) co_return std::unexpected(needs_update());
    co_return std::unexpected(port_error(capabilities.error(), machine.secrets));
  }
  if (offers(*capabilities, op)) co_return std::move(*capabilities);
  // Drops the kept entry so that the next request asks the machine again. Otherwise a machine
  // updated a moment ago would be refused until the entry ran out.
  core.capabilities->remove(machine.key);
  co_return std::unexpected(needs_update());
}

asio::awaitable<net::Response> contract_answer(net::Response answer, Secrets secrets) {
  std::string body;
  bool over = false;
  if (answer.is_stream()) {
    auto source = answer.take_stream();
    while (auto piece = co_await source->next_piece()) {
      body += *piece;
      // Checked after each piece, so a stream without end is dropped at most one piece past the
      // limit. A body of exactly the limit passes.
      if (body.size() > RELAY_BODY_LIMIT) {
        over = true;
        break;
      }
    }
  } else {
    body = std::string(answer.body_bytes());
    over = body.size() > RELAY_BODY_LIMIT;
  }
  if (over) {
    co_return contract_error(
        contract::PortError{contract::ErrorCode::config,
                            {"Your machine's answer was too large to show here. Open it in your browser.",
                             "body_limit; cause: the machine answered more than 10485760 bytes; fix: open this page "
                             "at the org's Morvane address"}},
        secrets);
  }
  net::Response out(answer.status());
  for (const auto& field : answer.headers()) {
    // Masking and decoding change the size, so the old length would be wrong: one invalid byte
    // alone becomes the three bytes of U+FFFD.
    if (!web_text::ascii_iequals(field.name, "content-length")) out.headers().add(field.name, field.value);
  }
  out.set_body(mask_text(web_text::utf8_with_replacement(body), secrets));
  // Without this mark `json_only` would replace the body with a general error for the status, even
  // for a 200.
  out.extensions().insert(Answered{});
  co_return out;
}

std::optional<net::Response> channel_ok(std::string_view channel) {
  // The size counts bytes, not characters: 50 characters of four bytes each already fill it.
  if (channel.size() <= 200 && free_of_controls(channel) && !blank(channel)) return std::nullopt;
  return bad_request("the session name is empty, over 200 bytes or holds a control character");
}

std::optional<net::Response> id_ok(std::string_view id, std::string_view what) {
  // Unlike a session name, an id of spaces alone passes, as ids are taken just as they stand.
  if (!id.empty() && id.size() <= 200 && free_of_controls(id)) return std::nullopt;
  return bad_request(std::string("the ") + std::string(what) +
                     " is empty, over 200 bytes or holds a control character");
}

bool may_write(const clients::Pass& pass) { return names(pass, "admin") || names(pass, "prompt"); }

bool is_admin(const clients::Pass& pass) { return names(pass, "admin"); }

}  // namespace tessaline_web::phone
