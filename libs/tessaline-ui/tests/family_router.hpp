#pragma once

// One page family's routes served alone, as its tests ask them: the
// family's module over the parts a test's state holds (its port, its frame
// and, where the state keeps one, its clock).

#include <memory>
#include <type_traits>

#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/page_module.hpp"

template <class State>
net::Router family_router(const tessaline_ui::page_module::Module& module, const State& state) {
  tessaline_ui::page_module::Parts parts{state.port, state.frame, nullptr};
  if constexpr (requires { std::shared_ptr<runtime::Clock>(state.clock); }) parts.clock = state.clock;
  return tessaline_ui::page_module::router_over(module, std::move(parts));
}
