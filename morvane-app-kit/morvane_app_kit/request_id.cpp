#include "morvane_app_kit/request_id.hpp"

#include <system_error>

#include "net/server_log.hpp"
#include "web_text/random.hpp"

namespace morvane_app_kit::request_id {

std::string of(const net::Request& request) {
  const RequestId* id = request.extensions().get<RequestId>();
  return id ? id->value : std::string();
}

net::Response attach(net::Response answer, LoggedError record) {
  answer.extensions().insert(std::move(record));
  return answer;
}

std::string draw() {
  // Without the system's random source the request fails (the server
  // answers a handler that throws with its failure answer) rather than
  // carrying an id another request could be given too.
  const auto id = web_text::random_uuid();
  if (!id) throw std::system_error(id.error(), "no random bytes for the request id");
  return web_text::uuid_text(*id);
}

net::Layer layer() {
  return [](net::Request request, net::Next next) -> net::asio::awaitable<net::Response> {
    const std::string id = draw();
    request.extensions().insert(RequestId{id});
    if (net::RequestTrace* trace = request.extensions().get<net::RequestTrace>()) {
      trace->add_log_field("request_id", id);
      trace->add_answer_header(HEADER, id);
    }
    net::Response answer = co_await next(std::move(request));
    answer.headers().set(HEADER, id);
    co_return answer;
  };
}

}  // namespace morvane_app_kit::request_id
