// Two costs of a live session stream against what they stand on.
//
// Pieces: a 200 KB reply streamed in pieces of 20 characters, four secrets
// of 64 characters (each appears in the reply a few times), passed through
// one `PieceHold` (held tails, cut points, masking of what is released)
// against masking each piece alone with `redact_rendered`, one call per
// secret, as a stream without the hold would do (and would let split
// secrets through).
//
// Frame: one live reply event through `Renderer::frame` (person view,
// row, one-line markup, the live mark, the typed form) against
// `render_event_partial` of the same event.
//
// Tool row: a live tool result of a turn that ran 100 tool calls, on the
// chat page's stream (which sends the turn's whole tool fold with it, drawn
// from all the turn's records) against the same row on a stream of another
// page (the row alone).
//
// Each pair is named Ours/... and Anchor/...; the run ends with the ratios
// of Ours to Anchor per input.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/secret_mask.hpp"
#include "ratios.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/piece_hold.hpp"
#include "tessaline_web/stream/renderer.hpp"

namespace {

namespace live = tessaline_ui_contract::ops::live;
namespace stream = tessaline_web::stream;

constexpr std::size_t REPLY_BYTES = 200 * 1024;
constexpr std::size_t PIECE_CHARS = 20;

std::vector<std::string> make_secrets() {
  std::mt19937 rng(7);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::string> out;
  for (int s = 0; s < 4; ++s) {
    std::string secret;
    for (int i = 0; i < 64; ++i) secret += alphabet[rng() % alphabet.size()];
    out.push_back(secret);
  }
  return out;
}

// Prose with a secret every 16 KB or so.
std::string make_reply(const std::vector<std::string>& secrets) {
  const std::string words[] = {"the ", "retry ", "loop ", "answers ", "every ", "failure; ", "tests ", "pass.\n"};
  std::mt19937 rng(11);
  std::string out;
  std::size_t next_secret = 16 * 1024;
  while (out.size() < REPLY_BYTES) {
    out += words[rng() % std::size(words)];
    if (out.size() >= next_secret) {
      out += secrets[rng() % secrets.size()] + " ";
      next_secret += 16 * 1024;
    }
  }
  return out;
}

std::vector<live::LivePiece> make_pieces(const std::string& reply) {
  std::vector<live::LivePiece> out;
  for (std::size_t at = 0; at < reply.size(); at += PIECE_CHARS) {
    live::LivePiece piece;
    piece.turn = 3;
    piece.message_id = "msg_01";
    piece.offset = at;  // ASCII: characters are bytes
    piece.text = reply.substr(at, PIECE_CHARS);
    out.push_back(std::move(piece));
  }
  return out;
}

struct Pieces {
  std::vector<std::string> secrets = make_secrets();
  std::vector<live::LivePiece> pieces = make_pieces(make_reply(secrets));
  // The request's mask: every spelling of each secret, as a stream masks.
  json::SecretMask mask = json::SecretMask::of(secrets, json::SecretMask::Forms::encoded);
};

const Pieces& pieces() {
  static const Pieces p;
  return p;
}

void BM_HoldPieces(benchmark::State& state) {
  const auto& p = pieces();
  for (auto _ : state) {
    stream::PieceHold hold;
    std::size_t sent = 0;
    for (const auto& piece : p.pieces) {
      if (auto out = hold.pass(piece, p.mask)) sent += out->text.size();
    }
    benchmark::DoNotOptimize(sent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * REPLY_BYTES));
}

void BM_MaskEachPiece(benchmark::State& state) {
  const auto& p = pieces();
  for (auto _ : state) {
    std::size_t sent = 0;
    for (const auto& piece : p.pieces) {
      std::string text = piece.text;
      for (const auto& secret : p.secrets) text = tessaline_web::finishing::redact_rendered(text, secret);
      sent += text.size();
    }
    benchmark::DoNotOptimize(sent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * REPLY_BYTES));
}

constexpr std::string_view REPLY_EVENT =
    R"({"type":"assistant","uuid":"a-1","turn":4,"timestamp":"2026-03-01T10:00:05Z","message":{"role":"assistant",)"
    R"("content":[{"type":"text","text":"I looked at `src/server.rs` and the retry loop. The problem is that )"
    R"(**every** failure is retried, including the ones that can never succeed; see )"
    R"(https://docs.example.test/retries for the policy.\n\n- split `send_all` into `send_one` and `retry`\n)"
    R"(- stop on 4xx answers\n- keep the back-off bounded\n\nNext I'll run the tests."}]}})";

void BM_RendererFrame(benchmark::State& state) {
  live::LiveEvent item;
  item.position = 1;
  item.source = "live_broadcast";
  item.event = *json::value_of_text(REPLY_EVENT);
  const live::LiveFrame frame{item};
  auto renderer = *stream::Renderer::new_at(
      {}, *json::from_text<live::LiveSnapshot>(R"({"cost":{"channel":"c"}})"), 0, false, {}, 0);
  for (auto _ : state) {
    auto fragments = renderer.frame(frame);
    benchmark::DoNotOptimize(fragments);
  }
}

void BM_RenderEventPartial(benchmark::State& state) {
  const json::Value event = *json::value_of_text(REPLY_EVENT);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    auto row = tessaline_ui::events::render_event_partial(seq++, event);
    benchmark::DoNotOptimize(row);
  }
}

constexpr std::size_t TURN_CALLS = 100;

std::string tool_event(std::size_t i, bool result) {
  const std::string id = "t" + std::to_string(i);
  const std::string at = R"(,"turn":3,"timestamp":"2026-03-01T10:00:05Z")";
  if (!result) {
    return R"({"type":"assistant")" + at + R"(,"message":{"content":[{"type":"tool_use","id":")" + id +
           R"(","name":"Read","input":{"file_path":"src/file_)" + std::to_string(i) + R"(.rs"}}]}})";
  }
  return R"({"type":"user")" + at + R"(,"message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","content":"fn main() { println!(\"hello\"); }"}]}})";
}

// The renderer after a replay of the turn's prompt and its calls with
// their results, and the frame of the last result again (live).
struct ToolTurn {
  stream::Renderer renderer;
  live::LiveFrame frame;
};

ToolTurn tool_turn(bool chat_page) {
  std::vector<json::Value> replay;
  replay.push_back(*json::value_of_text(R"({"type":"user_prompt","content":"Read them all","turn":3})"));
  for (std::size_t i = 0; i < TURN_CALLS; ++i) {
    replay.push_back(*json::value_of_text(tool_event(i, false)));
    replay.push_back(*json::value_of_text(tool_event(i, true)));
  }
  ToolTurn out{*stream::Renderer::new_at(
                   replay, *json::from_text<live::LiveSnapshot>(R"({"cost":{"channel":"c"}})"), 0, false, {}, 0),
               live::LiveFrame{}};
  out.renderer.chat_page = chat_page;
  out.renderer.channel = "c";
  live::LiveEvent item;
  item.position = 1;
  item.source = "live_broadcast";
  item.transcript_index = replay.size() - 1;
  item.event = replay.back();
  out.frame = live::LiveFrame{item};
  return out;
}

void BM_ToolRow(benchmark::State& state, bool chat_page) {
  ToolTurn turn = tool_turn(chat_page);
  for (auto _ : state) {
    auto fragments = turn.renderer.frame(turn.frame);
    benchmark::DoNotOptimize(fragments);
  }
}

}  // namespace

// Ours and the anchors alternate, three rounds each, so drift of a shared
// machine falls on both.
int main(int argc, char** argv) {
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("Ours/pieces", BM_HoldPieces)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anchor/pieces", BM_MaskEachPiece)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Ours/frame", BM_RendererFrame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Anchor/frame", BM_RenderEventPartial)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Ours/tool_row", BM_ToolRow, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Anchor/tool_row", BM_ToolRow, false)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("Ours", {"Anchor"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
