/*
 * Dialogs and their answers sit in two parallel queues that show_dialog fills together and this
 * code empties from the front.
 */
#include "platform/headless_dialogs.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

void HeadlessDialogs::answer_dialog(std::optional<std::size_t> button) {
  if (dialog_answers_.empty()) {
    return;
  }
  // Both fronts are gone before the answer runs, so an answer may itself show another dialog.
  auto answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  dialogs_.erase(dialogs_.begin());
  if (answer) {
    answer(button);
  }
}

}  // namespace tessaline_desktop::platform
