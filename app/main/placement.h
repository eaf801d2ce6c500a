// Placing a secondary window (the chat window, a sign-in window) next to the
// main window: its size is clamped to the work area of the main window's
// monitor, less the window's frame, and it is centred there.
//
// `fit` is the arithmetic, on plain numbers; `fit_on_screen` reads the
// monitors and the window through the shell and applies it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace shell {
class Shell;
}

namespace studio {

struct WorkArea {
  int32_t x = 0, y = 0;   // physical pixels
  uint32_t w = 0, h = 0;  // physical pixels
  double scale = 1;       // physical pixels per logical pixel
};

struct Size {
  double w = 0, h = 0;
};

struct Placement {
  Size inner;            // logical pixels
  int32_t x = 0, y = 0;  // outer position, physical pixels
};

// `outer` and `inner` are the window's measured sizes in physical pixels,
// when both could be read; otherwise the frame is taken as 16 x 48 logical.
Placement fit(const WorkArea& area, std::optional<Size> outer, std::optional<Size> inner,
              Size requested);

// Sizes and centres window `label` on the main window's monitor (or the
// primary one); does nothing when no monitor can be read. Main thread.
void fit_on_screen(shell::Shell& app, const std::string& label, double width, double height);

}  // namespace studio
