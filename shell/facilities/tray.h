// The menu-bar (tray) icon: our own StatusNotifierItem on the session bus,
// announced to the desktop's org.kde.StatusNotifierWatcher. Each icon has a
// bus connection and name of its own, so that removing it (closing the
// connection) takes it off every host at once.
//
// Uses: auto-sync shows an icon while it runs; a click on it (the host's
// Activate) reaches the page's action channel as a left click released, and
// stops auto-sync.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "shell/facility.h"

namespace shell::tray {

// An icon in the item's pixmap form: ARGB32, in network byte order.
struct Pixmap {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
};

// The bytes of an image as the page sends them: a list of numbers 0 to 255.
std::expected<std::vector<uint8_t>, std::string> bytes_of(const json& value, std::string_view key);

// Decodes image file bytes (PNG, or any format gdk-pixbuf reads).
std::expected<Pixmap, std::string> pixmap_of(std::span<const uint8_t> image);

std::span<const Facility> facilities();

}  // namespace shell::tray
