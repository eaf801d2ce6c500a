#include "app/main/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace studio {
namespace {

TEST(Placement, FitsAndCentresOnTheWorkArea) {
  struct Case {
    const char* name;
    WorkArea area;
    std::optional<Size> outer, inner;
    Size requested;
    Placement want;
  } cases[] = {
      {"chat on 1280 x 720 with a 28-pixel title bar",
       {0, 0, 1280, 720, 1},
       Size{440, 728},
       Size{440, 700},
       {440, 700},
       {{440, 692}, 420, 0}},
      {"larger than the work area both ways",
       {100, 50, 800, 600, 1},
       Size{1210, 1048},
       Size{1200, 1000},
       {1200, 1000},
       {{790, 552}, 100, 50}},
      {"odd leftover: the extra pixel on the right",
       {0, 0, 1001, 1000, 1},
       Size{440, 700},
       Size{440, 700},
       {440, 700},
       {{440, 700}, 280, 150}},
      {"unmeasured chrome falls back to 16 x 48",
       {0, 0, 1920, 1080, 1},
       std::nullopt,
       std::nullopt,
       {440, 700},
       {{440, 700}, 732, 166}},
      {"scale 2: logical sizes, physical position",
       {0, 0, 2560, 1440, 2},
       Size{880, 1456},
       Size{880, 1400},
       {440, 700},
       {{440, 692}, 840, 0}},
      {"second monitor to the right, scale 1.5",
       {1920, 0, 2880, 1620, 1.5},
       Size{660, 1092},
       Size{660, 1050},
       {440, 700},
       {{440, 700}, 1920 + 1110, 264}},
      {"a frame larger than its window counts as none",
       {0, 0, 1000, 1000, 1},
       Size{100, 100},
       Size{200, 200},
       {400, 400},
       {{400, 400}, 300, 300}},
  };
  for (const Case& c : cases) {
    Placement p = fit(c.area, c.outer, c.inner, c.requested);
    EXPECT_DOUBLE_EQ(p.inner.w, c.want.inner.w) << c.name;
    EXPECT_DOUBLE_EQ(p.inner.h, c.want.inner.h) << c.name;
    EXPECT_EQ(p.x, c.want.x) << c.name;
    EXPECT_EQ(p.y, c.want.y) << c.name;
  }
}

TEST(Placement, NotANumberKeepsTheRequestedSize) {
  Placement p = fit({0, 0, 800, 600, std::nan("")}, std::nullopt, std::nullopt, {440, 700});
  EXPECT_DOUBLE_EQ(p.inner.w, 440);
  EXPECT_DOUBLE_EQ(p.inner.h, 700);
  EXPECT_EQ(p.x, 400);  // the outer size is not a number and counts as 0
  EXPECT_EQ(p.y, 300);
}

TEST(Placement, HugeValuesSaturate) {
  Placement p = fit({std::numeric_limits<int32_t>::max() - 10, 0, 4000000000u, 100, 1},
                    std::nullopt, std::nullopt, {10, 10});
  EXPECT_EQ(p.x, std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace studio
