#include "tessaline_web/hub/hub.hpp"

#include <utility>

namespace tessaline_web::hub {

Hub::Hub(std::shared_ptr<session_objects::SessionObjects> objects, std::chrono::steady_clock::duration idle_period,
         std::chrono::steady_clock::duration approvals_period)
    : objects_(std::move(objects)), idle_period_(idle_period), approvals_period_(approvals_period) {}

}  // namespace tessaline_web::hub
