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

// The bare evaluation: the page's text through the same platform call.
std::size_t bare_read(Rig& rig) {
  auto answer = std::make_shared<std::promise<std::size_t>>();
  auto future = answer->get_future();
  (void)rig.shell.post([&rig, answer] {
    const auto view = pane::page_label(pane::FRONT.load());
    auto called = rig.shell.call_function(
        view,
        pane::agent::SCRIPT_WORLD,
        "return document.body.innerText;",
        [answer](std::expected<std::string, std::string> text) { answer->set_value(text ? text->size() : 0); });
    if (!called) answer->set_value(0);
  });
  return future.get();
}

// The bare picture: the view's PNG through the same platform call.
std::size_t bare_picture(Rig& rig) {
  auto answer = std::make_shared<std::promise<std::size_t>>();
  auto future = answer->get_future();
  (void)rig.shell.post([&rig, answer] {
    const auto view = pane::page_label(pane::FRONT.load());
    auto called = rig.shell.snapshot(
        view, [answer](std::expected<std::string, std::string> png) { answer->set_value(png ? png->size() : 0); });
    if (!called) answer->set_value(0);
  });
  return future.get();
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

int measure(Rig& rig, const std::string& base, int rounds) {
  auto pane = rig.lent();
  auto open = command("open", "open_url");
  open.url = base + "/controls";
  auto opened = rig.run(*pane, open);
  if (!opened || !opened->ok) {
    std::fprintf(stderr, "the page did not open: %s\n", opened && opened->error ? opened->error->c_str() : "no answer");
    return 1;
  }
  auto reads = take_turns(
      rounds,
      [&](int round) -> std::optional<std::size_t> {
        auto read = rig.run(*pane, command("read-" + std::to_string(round), "read_page"));
        if (!read || !read->ok) {
          std::fprintf(stderr, "a read failed: %s\n", read && read->error ? read->error->c_str() : "no answer");
          return std::nullopt;
        }
        return read->text ? read->text->size() : 0;
      },
      [&] { return bare_read(rig); });
  if (!reads) return 1;
  auto pictures = take_turns(
      rounds,
      [&](int round) -> std::optional<std::size_t> {
        auto picture = rig.run(*pane, command("picture-" + std::to_string(round), "screenshot"));
        if (!picture || !picture->ok || !picture->png_base64) {
          std::fprintf(
              stderr, "a picture failed: %s\n", picture && picture->error ? picture->error->c_str() : "no answer");
          return std::nullopt;
        }
        return picture->png_base64->size();
      },
      [&] { return bare_picture(rig); });
  if (!pictures) return 1;
  const double a = read_median(reads->agent_ms);
  const double b = read_median(reads->bare_ms);
  std::printf(
      "read_page through AgentPane::run: median %.1f ms (%zu bytes of text and items)\n", a, reads->agent_bytes);
  std::printf("bare document.body.innerText:     median %.1f ms (%zu bytes)\n", b, reads->bare_bytes);
  std::printf("ratio (read_page / bare): %.2f over %d rounds\n", b > 0 ? a / b : 0.0, rounds);
  const double pa = read_median(pictures->agent_ms);
  const double pb = read_median(pictures->bare_ms);
  std::printf(
      "screenshot through AgentPane::run: median %.1f ms (%zu bytes of base64 PNG)\n", pa, pictures->agent_bytes);
  std::printf("bare snapshot:                     median %.1f ms (%zu bytes of PNG)\n", pb, pictures->bare_bytes);
  std::printf("ratio (screenshot / bare): %.2f over %d rounds\n", pb > 0 ? pa / pb : 0.0, rounds);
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
