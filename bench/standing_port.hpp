#pragma once

// The benches' standing machine port: every operation it holds an answer
// for is answered with that same record, or by the operation's answerer from
// its request (a paged read), and every stream it holds an opener for with a
// fresh stream, after the operation's delay when it has one; other
// operations and streams are unknown to it.
//
// The 103 answers are compiled once, in standing_port.cpp (the bench support
// library): a program that includes this header declares them only.

#include <any>
#include <chrono>
#include <functional>
#include <map>

#include "tessaline_ui_contract/ui_port.hpp"

namespace bench_support {

namespace contract = tessaline_ui_contract;

class StandingPort final : public contract::UiPort {
 public:
  std::map<contract::Op, std::any> answers;
  // How long an operation takes before its answer (none: at once).
  std::map<contract::Op, std::chrono::milliseconds> delays;
  // Answers that depend on the request: given the request (in a `std::any`),
  // the answer, in place of the operation's entry in `answers`.
  std::map<contract::Op, std::function<std::any(const std::any&)>> answerers;
  // The streams it opens: each call answers a new one.
  std::map<contract::Op, std::function<contract::ops::live::LiveEvents()>> streams;

#define TESSALINE_STANDING_METHOD(variant, method, name, path, verb, Request, Answer) \
  contract::Pending<contract::Answer> method(contract::Request request) const override;
  TESSALINE_UI_OPS(TESSALINE_STANDING_METHOD)
#undef TESSALINE_STANDING_METHOD

 private:
  template <contract::Op op, class Request>
  contract::Pending<typename contract::OpTypes<op>::Answer> reply(Request request) const;
};

}  // namespace bench_support
