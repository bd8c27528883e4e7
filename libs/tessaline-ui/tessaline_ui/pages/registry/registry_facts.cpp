// The New session form's facts: the gate between the machine's answer and
// the form, and the project folders the picker offers.

#include <utility>

#include "tessaline_ui/pages/registry/registry.hpp"

namespace tessaline_ui::pages::registry {

namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;

namespace {

bool blank(std::string_view text) { return text::trim(text).empty(); }

}  // namespace

std::string basename(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty()) return std::string(path);
  return std::string(last);
}

Projects Projects::from_facts(std::optional<std::vector<machine::ProjectChoice>> projects,
                              std::optional<std::vector<std::string>> roots, std::optional<std::string> note,
                              std::vector<std::string> recent_dirs) {
  Projects out;
  if (!projects) {
    for (std::string& dir : recent_dirs) {
      if (blank(dir)) continue;
      ProjectRow row;
      row.name = basename(dir);
      row.path = std::move(dir);
      row.recent = true;
      out.entries.push_back(std::move(row));
    }
    return out;
  }
  out.from_listing = true;
  for (machine::ProjectChoice& choice : *projects) {
    if (blank(choice.path)) continue;
    ProjectRow row;
    row.name = choice.name && !choice.name->empty() ? *choice.name : basename(choice.path);
    if (choice.branch && !choice.branch->empty()) row.branch = std::move(choice.branch);
    if (choice.last_used) {
      if (auto at = rail::parse_time(*choice.last_used)) row.last_used = at->seconds;
    }
    row.recent = choice.source == "recent";
    row.path = std::move(choice.path);
    out.entries.push_back(std::move(row));
  }
  if (roots) out.roots = std::move(*roots);
  if (note && !note->empty()) out.note = std::move(note);
  return out;
}

contract::Result<FormFacts> FormFacts::from_read(machine::NewSessionFacts facts) {
  if (!facts.harnesses) return std::unexpected(missing_facts());
  FormFacts out;
  for (machine::FormChoice& choice : *facts.harnesses) {
    if (!choice.value || !choice.label) return std::unexpected(missing_facts());
    out.harnesses.emplace_back(std::move(*choice.value), std::move(*choice.label));
  }
  if (!facts.models || !facts.default_model_label || !facts.default_effort_label || !facts.efforts ||
      !facts.permission_modes || !facts.accounts || !facts.recent_project_dirs) {
    return std::unexpected(missing_facts());
  }
  out.models = std::move(*facts.models);
  out.default_model_label = std::move(*facts.default_model_label);
  out.default_effort_label = std::move(*facts.default_effort_label);
  out.efforts = std::move(*facts.efforts);
  out.permission_modes = std::move(*facts.permission_modes);
  out.accounts = std::move(*facts.accounts);
  if (facts.codex_accounts) out.codex_accounts = std::move(*facts.codex_accounts);
  out.projects = Projects::from_facts(std::move(facts.projects),
                                      std::move(facts.project_roots),
                                      std::move(facts.projects_note),
                                      std::move(*facts.recent_project_dirs));
  out.model_note = std::move(facts.model_note);
  out.saved_permission_default = std::move(facts.saved_permission_default);
  out.like = std::move(facts.like);
  return out;
}

}  // namespace tessaline_ui::pages::registry
