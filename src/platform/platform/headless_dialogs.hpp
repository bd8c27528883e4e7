#pragma once

// The headless shell's message dialogs: kept open, oldest first, until a
// test answers them.

#include "platform/headless_core.hpp"
#include "platform/dialogs.hpp"

#include <deque>

namespace tessaline_desktop::platform {

class HeadlessDialogs : public virtual Dialogs, public virtual HeadlessCore {
 public:
  void show_dialog(const MessageDialog& dialog, DialogAnswer answer) override {
    record(fmt::format("show_dialog \"{}\"", dialog.title));
    dialogs_.push_back(dialog);
    dialog_answers_.push_back(std::move(answer));
  }
  const std::vector<MessageDialog>& open_dialogs() const { return dialogs_; }
  // Answers the oldest open dialog.
  void answer_dialog(std::optional<std::size_t> button);

 private:
  std::vector<MessageDialog> dialogs_;
  std::deque<DialogAnswer> dialog_answers_;
};

}  // namespace tessaline_desktop::platform
