// The rail's first window.

#include "tessaline_ui/pages/rail/rail_window.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "json/record.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_groups.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"
#include "tessaline_ui/pages/rail/rail_needs_you.hpp"
#include "tessaline_ui/pages/rail/rail_tree.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui::pages::rail {

namespace {

// The family facts a stub keeps from its session's row.
constexpr std::array<std::string_view, 7> STUB_KEYS = {
    "id", "channel", "parent_id", "status", "background", "needs_you", "scheduled"};

// Where the list and the window sit in the summary's array form.
constexpr std::size_t WINDOW_SESSIONS_AT = 0;
constexpr std::size_t WINDOW_AT = 5;

json::Value window_stub(const json::Value& row) {
  std::vector<std::pair<std::string, json::Value>> members;
  for (std::string_view key : STUB_KEYS) {
    const json::Value* found = row.find(key);
    if (found != nullptr && !found->is_null()) members.emplace_back(std::string(key), *found);
  }
  members.emplace_back("tags", json::Value(json::Value::Array{}));
  members.emplace_back("source", json::Value("window_stub"));
  return json::Value::object(std::move(members));
}

const json::Value::Array* sessions_of(const json::Value& value) {
  if (value.as_object() != nullptr) {
    const json::Value* found = value.find("sessions");
    return found == nullptr ? nullptr : found->as_array();
  }
  const json::Value::Array* array = value.as_array();
  if (array == nullptr || array->size() <= WINDOW_SESSIONS_AT) return nullptr;
  return (*array)[WINDOW_SESSIONS_AT].as_array();
}

}  // namespace

std::optional<json::Value> first_window(const json::Value& value, std::optional<std::string_view> selected,
                                        std::vector<std::string> open) {
  // 1. The checked facts.
  auto summary = json::from_value<tessaline_ui_contract::ops::slice::SessionsSummary>(value);
  if (!summary) return std::nullopt;
  auto checked = facts_of(std::move(*summary), std::nullopt);
  if (!checked) return std::nullopt;
  const Facts& facts = *checked;
  // 2. Already cut, or kept copies.
  for (const Session& session : facts.sessions) {
    if (session.row.source == "window_stub" || session.row.source == "machine") return std::nullopt;
  }
  // 3. The first paint, and the sessions whose own rows it carries.
  request::Context ctx = request::Context::make(request::Frame{}, HeaderList{}, "/", {});
  ctx.open_groups = std::make_shared<const std::vector<std::string>>(std::move(open));
  ctx.first_paint = true;
  const std::vector<std::string> drawn_ids = ctx.sync_scope([&] {
    const Have none;
    Piece drawn = needs_you_piece(facts, selected, nullptr, Mode::FirstPaint, none);
    drawn.push(render_groups_without_waiting(facts.sessions, selected, Narrow{}, facts, Mode::FirstPaint, none));
    return std::move(drawn.ids);
  });
  const IdSet drawn(drawn_ids.begin(), drawn_ids.end());
  // 4. Families drawn and left out.
  const Tree all = tree(facts.sessions);
  IdSet keep;
  std::uint64_t total = 0;
  ListWindow window;
  for (const auto* roots : {&all.pinned, &all.roots}) {
    for (const Session* root : *roots) {
      IdSet family;
      members(*root, all.children, 0, family);
      total += family.size();
      if (std::any_of(family.begin(), family.end(), [&](std::string_view id) { return drawn.contains(id); })) {
        keep.insert(family.begin(), family.end());
        continue;
      }
      Group group = group_of(*root);
      family_group(*root, all.children, 0, group);
      if (group == Group::Asleep) {
        ++window.asleep;
      } else if (group == Group::Closed) {
        ++window.closed;
      } else {
        // Every other group is drawn open: a family it left out means the
        // drawing and this walk disagree, so the list goes out whole.
        return std::nullopt;
      }
      window.sessions += family.size();
    }
  }
  // 5. Every session reached once, and something left out.
  const json::Value::Array* rows = sessions_of(value);
  if (rows == nullptr || total != facts.sessions.size() || rows->size() != facts.sessions.size() ||
      window.sessions == 0) {
    return std::nullopt;
  }
  // 6. The kept rows in the machine's order.
  json::Value::Array cut;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const std::string& id = facts.sessions[i].row.id;
    if (drawn.contains(id)) {
      cut.push_back((*rows)[i]);
    } else if (keep.contains(id)) {
      if ((*rows)[i].as_object() == nullptr) return std::nullopt;
      cut.push_back(window_stub((*rows)[i]));
    }
  }
  // 7. The same answer with the cut list and its window.
  json::Value counts = json::Value::object({{"sessions", json::Value(window.sessions)},
                                            {"asleep", json::Value(window.asleep)},
                                            {"closed", json::Value(window.closed)}});
  json::Value out = value;
  if (out.as_object() != nullptr) {
    out.set("sessions", json::Value(std::move(cut)));
    out.set("window", std::move(counts));
    return out;
  }
  json::Value::Array& array = *out.as_array();
  array[WINDOW_SESSIONS_AT] = json::Value(std::move(cut));
  if (array.size() <= WINDOW_AT) array.resize(WINDOW_AT + 1);
  array[WINDOW_AT] = std::move(counts);
  return out;
}

}  // namespace tessaline_ui::pages::rail
