#pragma once

// Message dialogs (a role of `Shell`).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaline_desktop::platform {

enum class DialogKind : std::uint8_t { info, warning, error };

struct MessageDialog {
  DialogKind kind = DialogKind::info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first is the default
  // The label of the window that asks: the dialog belongs to it (centred
  // on it, above it), and once the dialog is answered that window is in
  // front again, above the windows it was above before. Empty, or a window
  // that is gone: the oldest of the shell's windows (the main window).
  std::string window;
};

// The index of the button the person chose, or nothing when the dialog was dismissed.
using DialogAnswer = std::function<void(std::optional<std::size_t> button)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void show_dialog(const MessageDialog& dialog, DialogAnswer answer) = 0;
};

}  // namespace tessaline_desktop::platform
