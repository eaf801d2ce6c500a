#include "app/main/placement.h"

#include "shell/app.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace studio {

namespace {

int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The smaller value; when either is not a number, the requested one.
double smaller(double requested, double available) {
  if (std::isnan(requested) || std::isnan(available)) return requested;
  return std::min(requested, available);
}

int32_t centre(int32_t origin, uint32_t room, int32_t extent) {
  int64_t leftover = static_cast<int64_t>(saturate(static_cast<double>(room))) - extent;
  int64_t offset = std::max<int64_t>(leftover, 0) / 2;
  return saturate(static_cast<double>(origin) + static_cast<double>(offset));
}

}  // namespace

Placement fit(const WorkArea& area, std::optional<Size> outer, std::optional<Size> inner,
              Size requested) {
  const double s = area.scale;
  Size chrome{16, 48};
  if (outer && inner) {
    chrome = {std::max(outer->w - inner->w, 0.0) / s, std::max(outer->h - inner->h, 0.0) / s};
  }
  Size available{area.w / s - chrome.w, area.h / s - chrome.h};
  Placement p;
  p.inner = {smaller(requested.w, available.w), smaller(requested.h, available.h)};
  int32_t tw = saturate(std::round(s * (chrome.w + p.inner.w)));
  int32_t th = saturate(std::round(s * (chrome.h + p.inner.h)));
  p.x = centre(area.x, area.w, tw);
  p.y = centre(area.y, area.h, th);
  return p;
}

}  // namespace studio

namespace studio {

void fit_on_screen(shell::Shell& app, const std::string& label, double width, double height) {
  std::optional<shell::Shell::WorkArea> area;
  if (app.has_window("main")) area = app.monitor_work_area("main");
  if (!area) area = app.primary_work_area(label);
  if (!area) return;
  std::optional<Size> outer, inner;
  if (auto sizes = app.window_sizes(label)) {
    outer = Size{sizes->outer_w, sizes->outer_h};
    inner = Size{sizes->inner_w, sizes->inner_h};
  }
  Placement p =
      fit({area->x, area->y, area->w, area->h, area->scale}, outer, inner, {width, height});
  (void)app.set_inner_size(label, p.inner.w, p.inner.h);
  (void)app.set_outer_position(label, p.x, p.y);
}

}  // namespace studio
