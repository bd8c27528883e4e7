// An agent's read of a page with 5,000 controls and about 1 MB of text
// through `AgentPane::run` (the runner's checks, the step, the page script
// in its own world, the answer's JSON and the done record) beside a bare
// evaluation of `document.body.innerText` in the same view through the same
// platform call; then a picture of that page through `AgentPane::run` (the
// same checks, the PNG in base64 in the done record) beside a bare snapshot
// of the view through the same platform call. Same process and window
// system, taking turns.
//
//   agent_read_bench.sh BENCH NODE PAGES [ROUNDS]   (starts Xvfb and the pages)
//   agent_read_bench PAGES_PORT [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_rig.hpp"

namespace {

using namespace agent_rig;
using Clock = std::chrono::steady_clock;

double read_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A bare side: a platform call on the page's view, made on the main loop,
// answering the size of what it gave (0 when it failed).
template <typename Call>
std::size_t bare_call(Rig& rig, Call call) {
  auto answer = std::make_shared<std::promise<std::size_t>>();
  auto future = answer->get_future();
  (void)rig.shell.post([answer, call] {
    const auto view = pane::page_label(pane::FRONT.load());
    auto called =
        call(view, [answer](std::expected<std::string, std::string> got) { answer->set_value(got ? got->size() : 0); });
    if (!called) answer->set_value(0);
  });
  return future.get();
}

// The bare evaluation: the page's text through the same platform call.
std::size_t bare_read(Rig& rig) {
  return bare_call(rig, [&rig](const auto& view, auto done) {
    return rig.shell.call_function(view, pane::agent::SCRIPT_WORLD, "return document.body.innerText;", std::move(done));
  });
}

// The bare picture: the view's PNG through the same platform call.
std::size_t bare_picture(Rig& rig) {
  return bare_call(rig, [&rig](const auto& view, auto done) { return rig.shell.snapshot(view, std::move(done)); });
}

// Times of the two sides, taking turns, after two rounds to warm up. The
// agent's side answers its bytes, or nothing when its command failed, which
// ends the run.
struct Sides {
  std::vector<double> agent_ms;
  std::vector<double> bare_ms;
  std::size_t agent_bytes = 0;
  std::size_t bare_bytes = 0;
};

template <typename Agent, typename Bare>
std::optional<Sides> take_turns(int rounds, Agent agent_side, Bare bare_side) {
  Sides sides;
  for (int round = 0; round < rounds + 2; ++round) {
    auto started = Clock::now();
    auto bytes = agent_side(round);
    const double agent = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!bytes) return std::nullopt;
    sides.agent_bytes = *bytes;
    started = Clock::now();
    sides.bare_bytes = bare_side();
    const double bare = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (round >= 2) {
      sides.agent_ms.push_back(agent);
      sides.bare_ms.push_back(bare);
    }
  }
  return sides;
}

// The agent's side of a turn: the command `action` (its id `what` and the
// round) through `AgentPane::run`, answering `size_of` its done record, or
// nothing when the command failed (said on the standard error).
template <typename SizeOf>
auto agent_side(Rig& rig, AgentPane& pane, std::string what, std::string action, SizeOf size_of) {
  return [&rig, &pane, what, action, size_of](int round) -> std::optional<std::size_t> {
    auto done = rig.run(pane, command(what + "-" + std::to_string(round), action));
    std::optional<std::size_t> size;
    if (done && done->ok) size = size_of(*done);
    if (!size) {
      std::fprintf(stderr, "a %s failed: %s\n", what.c_str(), done && done->error ? done->error->c_str() : "no answer");
    }
    return size;
  };
}

// What a report calls the two sides and their sizes; each side's label ends
// with its own padding, so that the figures line up.
struct Labels {
  const char* agent;
  const char* agent_bytes;
  const char* bare;
  const char* bare_bytes;
  const char* ratio;
};

// The two sides' medians and their ratio.
void report(const Sides& sides, int rounds, const Labels& labels) {
  const double a = read_median(sides.agent_ms);
  const double b = read_median(sides.bare_ms);
  std::printf("%smedian %.1f ms (%zu bytes%s)\n", labels.agent, a, sides.agent_bytes, labels.agent_bytes);
  std::printf("%smedian %.1f ms (%zu bytes%s)\n", labels.bare, b, sides.bare_bytes, labels.bare_bytes);
  std::printf("%s: %.2f over %d rounds\n", labels.ratio, b > 0 ? a / b : 0.0, rounds);
}

int measure(Rig& rig, const std::string& base, int rounds) {
  auto pane = rig.lent();
  auto open = command("open", "open_url");
  open.url = base + "/controls";
  auto opened = rig.run(*pane, open);
  if (!opened || !opened->ok) {
    std::fprintf(stderr, "the page did not open: %s\n", opened && opened->error ? opened->error->c_str() : "no answer");
    return 1;
  }
  auto reads = take_turns(rounds,
                          agent_side(rig,
                                     *pane,
                                     "read",
                                     "read_page",
                                     [](const BrowserDone& read) -> std::optional<std::size_t> {
                                       return read.text ? read.text->size() : 0;
                                     }),
                          [&] { return bare_read(rig); });
  if (!reads) return 1;
  auto pictures = take_turns(rounds,
                             agent_side(rig,
                                        *pane,
                                        "picture",
                                        "screenshot",
                                        [](const BrowserDone& picture) -> std::optional<std::size_t> {
                                          if (!picture.png_base64) return std::nullopt;
                                          return picture.png_base64->size();
                                        }),
                             [&] { return bare_picture(rig); });
  if (!pictures) return 1;
  report(*reads,
         rounds,
         {.agent = "read_page through AgentPane::run: ",
          .agent_bytes = " of text and items",
          .bare = "bare document.body.innerText:     ",
          .bare_bytes = "",
          .ratio = "ratio (read_page / bare)"});
  report(*pictures,
         rounds,
         {.agent = "screenshot through AgentPane::run: ",
          .agent_bytes = " of base64 PNG",
          .bare = "bare snapshot:                     ",
          .bare_bytes = " of PNG",
          .ratio = "ratio (screenshot / bare)"});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: agent_read_bench PAGES_PORT [ROUNDS]\n");
    return 2;
  }
  const std::string base = "http://" + std::string(PUBLIC_HOST) + ":" + argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  Rig rig("dev.tessaline.agent-read-bench");
  int result = 1;
  std::thread work;
  (void)rig.shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    if (!rig.set_up()) {
      rig.shell.request_exit(1);
      return;
    }
    work = std::thread([&] {
      result = measure(rig, base, rounds);
      rig.shell.request_exit(result);
    });
  });
  if (work.joinable()) work.join();
  pane::drop();
  return result;
}
