#include "net/server_parser.hpp"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "web_text/ascii.hpp"

namespace net::server_detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// The fields a usual request brings (a browser's dozen fits the second step).
constexpr std::size_t USUAL_FIELDS = 8;

// How a request target stands: kept as it is (origin form, and `*` for
// OPTIONS), rewritten (absolute form, made origin form in `rewritten`, its
// host in `authority`), or refused (forms a server of pages does not take,
// and an absolute form without a host or with user information). The usual
// origin-form target is looked at, never copied.
enum class TargetForm : std::uint8_t { kept, rewritten, refused };

TargetForm origin_form(std::string_view method, std::string_view target, std::string& rewritten,
                       std::string& authority) {
  if (!target.empty() && target.front() == '/') return TargetForm::kept;
  if (target == "*" && method == "OPTIONS") return TargetForm::kept;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && web_text::ascii_iequals(target.substr(0, scheme.size()), scheme)) {
      const auto slash = target.find('/', scheme.size());
      const auto query = target.find('?', scheme.size());
      const std::string_view rest = target.substr(scheme.size());
      authority.assign(rest.substr(0, rest.find_first_of("/?")));
      if (authority.empty() || authority.find_first_of("@#") != std::string::npos) return TargetForm::refused;
      if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash)) {
        rewritten.assign("/");
        if (query != std::string_view::npos) rewritten.append(target.substr(query));
      } else {
        rewritten.assign(target.substr(slash));
      }
      return TargetForm::rewritten;
    }
  }
  return TargetForm::refused;
}

}  // namespace

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version, error_code&) {
  request_.set_method(std::string(method));
  request_.set_target(std::string(target));
  request_.set_version(version);
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(http::field name, string_view name_text, string_view value, error_code&) {
  if (name == http::field::host) ++host_count_;
  if (name == http::field::expect && web_text::ascii_iequals(value, "100-continue")) expect_continue_ = true;
  // Room for a usual request's fields at once, rather than grown field by field.
  if (request_.headers().empty()) request_.headers().reserve(USUAL_FIELDS);
  request_.headers().add(std::string(name_text), std::string(value));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  body_sink_.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  body_sink_.append(body.data(), body.size());
  return body.size();
}

void parse_buffered(RequestParser& parser, beast::flat_buffer& buffer, error_code& ec, std::size_t& head_bytes) {
  while (buffer.size() > 0 && !parser.is_header_done()) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    head_bytes += used;
    if (ec == http::error::need_more) {
      ec = {};
      break;
    }
    if (ec || used == 0) break;
  }
}

void parse_held(RequestParser& parser, std::string_view held, beast::flat_buffer& buffer, error_code& ec,
                std::size_t& head_bytes) {
  std::size_t used = 0;
  while (used < held.size() && !parser.is_header_done()) {
    const std::size_t took = parser.put(boost::asio::buffer(held.data() + used, held.size() - used), ec);
    used += took;
    head_bytes += took;
    if (ec == http::error::need_more) {
      ec = {};
      break;
    }
    if (ec || took == 0) break;
  }
  if (used < held.size()) {
    boost::asio::buffer_copy(buffer.prepare(held.size() - used),
                             boost::asio::buffer(held.data() + used, held.size() - used));
    buffer.commit(held.size() - used);
  }
}

HeadVerdict judge_head(const error_code& ec, bool timed_out, Request& request, const RequestParser& parser) {
  if (ec) {
    if (timed_out) return {true, 408, "The request headers did not arrive in time.\n"};
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return {true, 431, "Request headers are too large.\n"};
    if (ec.category() == make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return {true, 400, "The request could not be read.\n"};
    }
    return {true, 0, {}};
  }
  if (request.version() != 10 && request.version() != 11)
    return {true, 505, "Only HTTP/1.0 and HTTP/1.1 are served here.\n"};
  if ((request.version() == 11 && parser.host_count() != 1) || parser.host_count() > 1)
    return {true, 400, "The request needs exactly one Host header.\n"};
  if (request.headers().contains("Transfer-Encoding") && !parser.chunked()) {
    // The body's end cannot be told: refuse rather than read the rest
    // as the next request.
    return {true, 400, "The request's transfer coding is not chunked.\n"};
  }
  std::string rewritten;
  std::string authority;
  const TargetForm form = origin_form(request.method_name(), request.target(), rewritten, authority);
  if (form == TargetForm::refused) return {true, 400, "The request target is not a path.\n"};
  if (form == TargetForm::rewritten) {
    // An absolute-form target names the host itself, and that host wins
    // over the Host header (RFC 9112, section 3.2.2): the handler judges
    // the host the client asked for, not the one it wrote beside it.
    request.set_target(std::move(rewritten));
    request.headers().set("host", std::move(authority));
  }
  return {};
}

}  // namespace net::server_detail
