// The embedded SVG artwork, rendered with librsvg: the header and the buttons size and place the
// images from these properties, so a redrawn file must keep them.
#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "resources/embedded_files.h"
#include "toolkit/CairoOwners.h"
#include "toolkit/Svg.h"

namespace {

using Handle = visage::RsvgHandleOwner;
using Surface = visage::CairoSurface;
using Context = visage::CairoContext;

// Parses the embedded bytes with librsvg. A parse error becomes a non-fatal test failure naming
// the file, and the GError is freed. The handle is returned anyway, so every caller asserts on it
// before use.
Handle load(const visage::EmbeddedFile& file) {
  GError* error = nullptr;
  Handle handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(file.data), file.size,
                                          &error));
  if (error != nullptr) {
    ADD_FAILURE() << file.name << ": " << error->message;
    g_error_free(error);
  }
  return handle;
}

// A rendered image: premultiplied ARGB pixels, read back after the render.
struct Image {
  Surface surface;
  int width = 0;
  int height = 0;

  // Finds the row through cairo's stride rather than width times four, since cairo may pad rows;
  // with a stride of 192, the pixel at (3, 2) starts at byte 2 * 192 + 12 = 396. memcpy reads the
  // native-endian word without alignment or aliasing trouble, so alpha lands in the top byte.
  std::uint32_t pixel(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                               static_cast<std::ptrdiff_t>(y) *
                                   cairo_image_surface_get_stride(surface.get());
    std::uint32_t value;
    std::memcpy(&value, row + 4 * x, 4);
    return value;
  }
};

// Renders the whole document into a viewport at the origin. The viewport height is given apart
// from the surface height, so a fractional height such as 331.2 can sit in a surface of whole
// pixels. A failed render is only an EXPECT failure and still returns the transparent image. The
// flush is required before the pixel data is read directly.
Image render(RsvgHandle* handle, int width, int height, double viewportHeight) {
  Image image{Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), width,
              height};
  Context context(cairo_create(image.surface.get()));
  RsvgRectangle viewport{0, 0, static_cast<double>(width), viewportHeight};
  GError* error = nullptr;
  EXPECT_TRUE(rsvg_handle_render_document(handle, context.get(), &viewport, &error));
  if (error != nullptr)
    g_error_free(error);
  cairo_surface_flush(image.surface.get());
  return image;
}

// All four fields stay -1 when no pixel has any alpha.
struct InkBox {
  int left = -1, top = -1, right = -1, bottom = -1;  // inclusive pixel columns and rows
};

// Scans row by row and counts any non-zero alpha as ink, so antialiased edges count. top is fixed
// at the first inked row and bottom is overwritten by each later one. left and right keep the
// smallest and largest inked column.
InkBox inkBox(const Image& image) {
  InkBox box;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if ((image.pixel(x, y) >> 24) == 0)
        continue;
      if (box.left < 0 || x < box.left)
        box.left = x;
      if (box.top < 0)
        box.top = y;
      box.right = std::max(box.right, x);
      box.bottom = y;
    }
  }
  return box;
}

void expectViewBox(RsvgHandle* handle, const char* name, double width, double height) {
  gboolean hasViewBox = FALSE;
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox,
                                       &viewBox);
  // An ASSERT inside this helper only returns from the helper; the calling test carries on.
  ASSERT_TRUE(hasViewBox) << name;
  // librsvg keeps the numbers in single precision.
  EXPECT_NEAR(viewBox.x, 0, 1e-4) << name;
  EXPECT_NEAR(viewBox.y, 0, 1e-4) << name;
  EXPECT_NEAR(viewBox.width, width, 1e-4) << name;
  EXPECT_NEAR(viewBox.height, height, 1e-4) << name;
}

TEST(Artwork, IconsAre24UnitsAndDrawnInCurrentColor) {
  const visage::EmbeddedFile* icons[] = {
      &resources::svg::icon_select_all_svg, &resources::svg::icon_install_svg,
      &resources::svg::icon_eula_svg,       &resources::svg::icon_manual_svg,
      &resources::svg::link_web_svg,        &resources::svg::icon_support_svg,
      &resources::svg::icon_settings_svg,   &resources::svg::icon_changes_svg,
      &resources::svg::link_discord_svg,    &resources::svg::link_email_svg,
      &resources::svg::icon_browse_svg,
  };
  // Pure green as currentColor: in premultiplied pixels green then equals alpha and red and blue
  // stay 0; anything else was painted in a colour of the file's own (black included).
  const char* stylesheet = "svg { color: #00FF00; }";
  for (const visage::EmbeddedFile* icon : icons) {
    Handle handle = load(*icon);
    ASSERT_TRUE(handle) << icon->name;
    expectViewBox(handle.get(), icon->name, 24, 24);
    gboolean hasWidth = FALSE, hasHeight = FALSE;
    RsvgLength width{}, height{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &width, &hasHeight, &height,
                                         nullptr, nullptr);
    EXPECT_TRUE(hasWidth && hasHeight) << icon->name;
    EXPECT_DOUBLE_EQ(width.length, 24) << icon->name;
    EXPECT_DOUBLE_EQ(height.length, 24) << icon->name;

    ASSERT_TRUE(rsvg_handle_set_stylesheet(handle.get(), reinterpret_cast<const guint8*>(stylesheet),
                                           std::strlen(stylesheet), nullptr));
    Image image = render(handle.get(), 48, 48, 48);
    int inked = 0;
    int foreign = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        std::uint32_t p = image.pixel(x, y);
        std::uint32_t alpha = p >> 24;
        inked += alpha != 0;
        // Red and blue sit under the mask 0x00FF00FF and must be 0, and green must equal alpha. A
        // half-covered green pixel 0x80008000 passes. Opaque black 0xFF000000 fails because its
        // green byte 0 differs from its alpha 0xFF.
        foreign += (p & 0x00FF00FF) != 0 || ((p >> 8) & 0xFF) != alpha;
      }
    }
    // 48 * 48 / 20 is 115 in integer division, so just over a twentieth of the 2304 pixels must
    // carry ink.
    EXPECT_GT(inked, 48 * 48 / 20) << icon->name;
    EXPECT_EQ(foreign, 0) << icon->name;
  }
}

TEST(Artwork, WordmarkInkEndsAt91095Thousandths) {
  Handle handle = load(resources::svg::logo_kelvane_svg);
  ASSERT_TRUE(handle);
  expectViewBox(handle.get(), "logo_kelvane.svg", 1000, 131);
  // At 10 pixels per unit the ink's last column is the one holding 9109.5.
  Image image = render(handle.get(), 10000, 1310, 1310);
  InkBox box = inkBox(image);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 9109);
  // Ink must stop short of both the top and the bottom row, leaving a margin above and below.
  EXPECT_GT(box.top, 0);
  EXPECT_LT(box.bottom, 1309);
}

TEST(Artwork, LogotypeIsCroppedAndGoldOnly) {
  Handle handle = load(resources::svg::logo_svg);
  ASSERT_TRUE(handle);
  expectViewBox(handle.get(), "logo.svg", 165.60, 33.12);
  std::string_view text(resources::svg::logo_svg.data, resources::svg::logo_svg.size);
  EXPECT_NE(text.find("preserveAspectRatio=\"xMinYMid meet\""), std::string_view::npos);
  // 10 pixels per unit: 1656 by 331.2, so the ink reaches the last pixel on every side.
  Image image = render(handle.get(), 1656, 332, 331.2);
  InkBox box = inkBox(image);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 1655);
  EXPECT_EQ(box.bottom, 331);
  // Only fully opaque pixels must match the single expected value; partly covered edge pixels hold
  // premultiplied fractions of it and are skipped. ASSERT_EQ stops at the first mismatch instead
  // of reporting every pixel.
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t p = image.pixel(x, y);
      if ((p >> 24) == 0xFF) {
        ASSERT_EQ(p, 0xFFFFC44Du) << "pixel " << x << ", " << y;
      }
    }
  }
}

TEST(Artwork, ImagesHoldNoTextElements) {
  const visage::EmbeddedFile* files[] = {&resources::svg::logo_svg,
                                         &resources::svg::logo_kelvane_svg};
  // This is a plain substring search on the raw file, so any tag beginning with "<text" fails it.
  for (const visage::EmbeddedFile* file : files)
    EXPECT_EQ(std::string_view(file->data, file->size).find("<text"), std::string_view::npos)
        << file->name;
}

}  // namespace
