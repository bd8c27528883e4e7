#pragma once

// The answers of one phone bundle as its reads finish, in any order: each
// read puts its answer at its own index, and `all_in` is set once the last
// one is in. Both ends of the bundle (the relay that answers a bundle and
// the web host that reads one through a machine) gather the same way.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/broadcast.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"

namespace tessaline_ui_contract::serve {

struct BundleGather {
  BundleGather(boost::asio::any_io_executor executor, std::size_t reads)
      : answers(reads), all_in(std::move(executor)), left(reads) {}

  void put(std::size_t index, ops::phone::DoorAnswer answer) {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      answers[index] = std::move(answer);
      last = --left == 0;
    }
    if (last) all_in.set(true);
  }

  std::mutex mutex;
  std::vector<ops::phone::DoorAnswer> answers;
  runtime::Broadcast<bool> all_in;
  std::size_t left;
};

}  // namespace tessaline_ui_contract::serve
