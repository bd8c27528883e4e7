#pragma once

// The net library's log lines, in one place. They go to the process's
// spdlog logger; no line carries a query string, a header value or a body.

#include <memory>
#include <string>
#include <string_view>

namespace net {

class Response;

// What the server's own words about one request carry beyond its method and
// path. The server puts one into every request's extensions before the
// handler runs; a layer that learns something worth naming (the request's
// id) adds a log field and, where the answer must say it too, an answer
// header. When the server answers for the handler itself (a handler that
// threw), its log line ends with the fields and its answer carries the
// headers. Copies share one record, so it outlives the request that the
// handler consumed.
class RequestTrace {
 public:
  RequestTrace();
  // A trace for a request about to be served on this thread: the record of
  // the last one made here, emptied, once nothing holds it any more (the
  // usual case: that request has been answered), else a new record. Spares
  // a request that names nothing the making of a record of its own.
  static RequestTrace for_next_request();

  void add_log_field(std::string_view key, std::string_view value);
  void add_answer_header(std::string_view name, std::string_view value);

  // " key=value" for each field in order (values quoted when they are not
  // plain words); empty without fields.
  std::string log_suffix() const;
  // Adds the headers to an answer the server made.
  void apply_headers(Response& answer) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace net
