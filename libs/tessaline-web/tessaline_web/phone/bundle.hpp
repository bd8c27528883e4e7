#pragma once

// The page bundle behind the relay ("/_bundle"): up to twelve contract reads
// of one machine in one POST, all run at once through the contract router
// here, each within the same wait (15 seconds at most: "late"), the whole
// held to 10,420,224 bytes of content (a read over what is left becomes
// "too_large"; a later, smaller one may still fit), answered in the reads'
// order and masked. A "sessions.summary" read with `window=first` comes back
// shaped as the session rail's first window. A bundle of n reads spends n
// requests of the viewer's budget for the machine.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_web/phone/handler.hpp"

namespace tessaline_web::phone {

boost::asio::awaitable<net::Response> bundle(Core core, clients::Viewer viewer, std::string machine,
                                             net::Request request);

}  // namespace tessaline_web::phone
