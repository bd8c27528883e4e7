// The New session form's facts: the gate between the machine's answer and
// the form, and the project folders the picker offers.

#include <utility>

#include "tessaline_ui/pages/registry/registry.hpp"

namespace tessaline_ui::pages::registry {

namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;

// Only presence is tested: an engaged but empty list passes, while one absent required member
// fails the whole answer. The early returns drop the local out, so the caller gets complete facts
// or an error.
contract::Result<FormFacts> FormFacts::from_read(machine::NewSessionFacts facts) {
  if (!facts.harnesses) return std::unexpected(missing_facts());
  FormFacts out;
  // The reference is non-const so that value and label can be moved out of the answer.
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
  // Not required: when absent, out keeps its default.
  if (facts.codex_accounts) out.codex_accounts = std::move(*facts.codex_accounts);
  // The recent folders are dereferenced because the check above proved them present; the other
  // three are handed on with no check here.
  out.projects = project_picker::Projects::from_facts(std::move(facts.projects),
                                                      std::move(facts.project_roots),
                                                      std::move(facts.projects_note),
                                                      std::move(*facts.recent_project_dirs));
  // These three may be absent; an absent like later means the form has nothing to copy.
  out.model_note = std::move(facts.model_note);
  out.saved_permission_default = std::move(facts.saved_permission_default);
  out.like = std::move(facts.like);
  return out;
}

}  // namespace tessaline_ui::pages::registry
