#include "shell/facilities/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace shell::tray {
namespace {

// A 2 x 1 PNG: an opaque red pixel, then a half-transparent blue one.
std::vector<uint8_t> two_pixel_png() {
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
  guint8* p = gdk_pixbuf_get_pixels(pix);
  const guint8 rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
  std::copy(std::begin(rgba), std::end(rgba), p);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pix, &buffer, &size, "png", nullptr, nullptr);
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pix);
  return out;
}

TEST(TrayImage, PngBecomesArgbInNetworkOrder) {
  auto pixmap = pixmap_of(two_pixel_png());
  ASSERT_TRUE(pixmap) << pixmap.error();
  EXPECT_EQ(pixmap->width, 2);
  EXPECT_EQ(pixmap->height, 1);
  EXPECT_EQ(pixmap->argb, (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));
}

TEST(TrayImage, BadImagesAreRefused) {
  EXPECT_FALSE(pixmap_of({}));
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(pixmap_of(junk));
  auto png = two_pixel_png();
  png.resize(png.size() / 2);  // cut short
  EXPECT_FALSE(pixmap_of(png));
}

TEST(TrayImage, BytesAsThePageSendsThem) {
  EXPECT_EQ(bytes_of(json::array({0, 137, 255}), "icon").value(), (std::vector<uint8_t>{0, 137, 255}));
  for (const json& bad : {json("iVBOR"), json::array({256}), json::array({-1}), json::array({"1"}),
                          json::object({{"0", 137}})}) {
    auto r = bytes_of(bad, "icon");
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_NE(r.error().find("`icon`"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace shell::tray
