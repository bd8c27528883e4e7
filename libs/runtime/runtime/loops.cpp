/*
 * Gives each loop one thread that runs its io_context until stop(), which the destructor calls
 * too.
 */
#include "runtime/loops.hpp"

#include "runtime/cores.hpp"
#include "runtime/serial.hpp"

namespace runtime {

Loops::Loops(std::size_t threads) {
  if (threads == 0) threads = usable_cores();
  loops_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
  for (auto& loop : loops_) {
    loop->thread = std::jthread([context = &loop->context] {
      const OnlyThreadOf only(*context);
      context->run();
    });
  }
}

Loops::~Loops() { stop(); }

std::vector<asio::any_io_executor> Loops::executors() {
  std::vector<asio::any_io_executor> out;
  out.reserve(loops_.size());
  for (auto& loop : loops_) out.push_back(loop->context.get_executor());
  return out;
}

void Loops::stop() {
  for (auto& loop : loops_) {
    loop->work.reset();
    // Dropping the guard alone would let run() go on while work remains; this makes it return with
    // handlers still queued.
    loop->context.stop();
  }
  for (auto& loop : loops_) {
    // No longer joinable after an earlier stop(), so calling it again is harmless.
    if (loop->thread.joinable()) loop->thread.join();
  }
}

}  // namespace runtime
