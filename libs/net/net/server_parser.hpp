#pragma once

// The server's request parser: fills a Request straight from the wire (the
// request line, each field, and body bytes into a pending piece it keeps),
// is handed the bytes a connection has read, and judges a head once it is
// read: served, or refused with a status of the server's own. It touches no
// socket; the connection reads and hands it what came.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/system/error_code.hpp>

#include "net/request.hpp"

namespace net::server_detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}

  bool expects_continue() const { return expect_continue_; }
  int host_count() const { return host_count_; }
  // The body bytes parsed and not yet handed out.
  std::string& body_piece() { return body_sink_; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
  std::string body_sink_;
  bool expect_continue_ = false;
  int host_count_ = 0;
};

// Hands the buffered bytes to the parser until its head is done or it needs
// more (`ec` stays clear then), counting them in `head_bytes`.
void parse_buffered(RequestParser& parser, boost::beast::flat_buffer& buffer, boost::system::error_code& ec,
                    std::size_t& head_bytes);

// Hands `held` (bytes a small read left outside the read buffer) to the
// parser; only what it does not take (the rest of a head that goes on, a
// body, the next request) is copied into `buffer`, which a usual small
// request then never needs. `ec` and `head_bytes` as in `parse_buffered`.
void parse_held(RequestParser& parser, std::string_view held, boost::beast::flat_buffer& buffer,
                boost::system::error_code& ec, std::size_t& head_bytes);

// What a request's head came to: served, or ended with a refusal of the
// server's own (`status`, `text`) or, with status 0, without an answer.
struct HeadVerdict {
  bool ends = false;
  std::uint16_t status = 0;
  std::string_view text;
};

// Whether the head read (`ec`; `timed_out`: its time limit passed) is
// served or refused; an absolute-form target is made origin form.
HeadVerdict judge_head(const boost::system::error_code& ec, bool timed_out, Request& request,
                       const RequestParser& parser);

}  // namespace net::server_detail
