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

// The CRC-32 that closes a PNG chunk.
uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG of `width` x `height` pixels as its header declares, followed by
// pixel data that is not there: only its header can be read.
std::vector<uint8_t> png_declaring(uint32_t width, uint32_t height) {
  auto png = two_pixel_png();
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(16, width);  // IHDR's width and height, after the signature and the chunk's head
  be32(20, height);
  be32(29, crc32_of(png.data() + 12, 17));
  png.resize(33);
  const uint8_t garbage[] = {0, 0, 0, 8, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  png.insert(png.end(), std::begin(garbage), std::end(garbage));
  return png;
}

TEST(TrayImage, TheDeclaredSizeIsReadBeforeAnyPixel) {
  const std::string too_large = "The image is larger than 1024 x 1024 pixels.";
  struct Case {
    uint32_t width, height;
    std::string error;
  };
  const Case cases[] = {
      {16000, 16000, too_large},
      {1025, 1, too_large},
      {1, 1025, too_large},
      {1024, 1024, "The image could not be read"},  // within the rule: then its pixels are missing
  };
  for (const Case& c : cases) {
    auto r = pixmap_of(png_declaring(c.width, c.height));
    ASSERT_FALSE(r) << c.width << " x " << c.height;
    EXPECT_TRUE(r.error().starts_with(c.error))
        << c.width << " x " << c.height << ": " << r.error();
  }
}

TEST(TrayImage, BytesAsThePageSendsThem) {
  EXPECT_EQ(bytes_of(json::array({0, 137, 255}), "icon").value(),
            (std::vector<uint8_t>{0, 137, 255}));
  for (const json& bad : {json("iVBOR"), json::array({256}), json::array({-1}), json::array({"1"}),
                          json::object({{"0", 137}})}) {
    auto r = bytes_of(bad, "icon");
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_NE(r.error().find("`icon`"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace shell::tray
