// A rendered frame tree, checked pixel by pixel where it matters.
#include <gtest/gtest.h>

#include <cairo.h>

#include <functional>
#include <vector>

#include "resources/embedded_files.h"
#include "support/TestSupport.h"
#include "toolkit/CairoOwners.h"
#include "toolkit/Canvas.h"
#include "toolkit/Frame.h"
#include "toolkit/FrameHost.h"
#include "toolkit/OffscreenWindow.h"

namespace {

// A frame whose drawing is one callback, set up the way owners replace a frame's drawing.
class Painter : public visage::Frame {
 public:
  // Clearing onDraw first removes whatever drawing the frame had, so the callback is its only
  // drawing; capturing this lets the callback size itself from the frame.
  explicit Painter(std::function<void(visage::Canvas&, const Painter&)> paint) {
    onDraw().clear();
    onDraw().add([this, paint](visage::Canvas& canvas) { paint(canvas, *this); });
  }
};

// Picks one 8-bit channel out of a packed 0xAARRGGBB value; shift 24 is alpha, 0 is blue.
int channel(std::uint32_t argb, int shift) {
  return static_cast<int>((argb >> shift) & 0xFF);
}

// Checks all four channels, alpha included, each within the tolerance, and on failure prints both
// colours in hex with the probe's name.
void expectNear(std::uint32_t actual, std::uint32_t expected, int tolerance, const char* where) {
  for (int shift : {24, 16, 8, 0})
    EXPECT_NEAR(channel(actual, shift), channel(expected, shift), tolerance)
        << where << ": got " << std::hex << actual << ", expected " << expected;
}

TEST(CanvasRender, ShapesBlendingAndClipping) {
  Painter root([](visage::Canvas& canvas, const Painter& self) {
    canvas.setColor(0xFF202020u);
    canvas.fill(0, 0, self.width(), self.height());
  });
  Painter solid([](visage::Canvas& canvas, const Painter&) {
    canvas.setColor(0xFFFF0000u);
    canvas.fill(0, 0, 20, 20);
  });
  Painter rounded([](visage::Canvas& canvas, const Painter&) {
    canvas.setColor(visage::Color(1.0f, 1.0f, 1.0f, 1.0f));
    canvas.roundedRectangle(0, 0, 40, 40, 10);
  });
  Painter gradient([](visage::Canvas& canvas, const Painter&) {
    canvas.setBrush(visage::Brush::vertical(0xFFFF0000u, 0xFF0000FFu));
    canvas.fill(0, 10, 10, 80);
  });
  Painter additive([](visage::Canvas& canvas, const Painter&) {
    canvas.setColor(0xFF808080u);
    canvas.fill(0, 0, 20, 20);
    canvas.setBlendMode(visage::BlendMode::Additive);
    canvas.setColor(0xFF404040u);
    canvas.fill(0, 0, 20, 10);
    canvas.setColor(0xFFC0C0C0u);
    canvas.fill(0, 10, 20, 10);
  });
  Painter clipParent([](visage::Canvas&, const Painter&) {});
  Painter clipped([](visage::Canvas& canvas, const Painter& self) {
    canvas.setColor(0xFF00FF00u);
    canvas.fill(0, 0, self.width(), self.height());
  });
  Painter translucentOnTop([](visage::Canvas& canvas, const Painter& self) {
    canvas.setColor(0x800000FFu);
    canvas.fill(0, 0, self.width(), self.height());
  });

  root.addChild(&solid);
  root.addChild(&rounded);
  root.addChild(&gradient);
  root.addChild(&additive);
  root.addChild(&clipParent);
  clipParent.addChild(&clipped);
  root.addChild(&translucentOnTop);
  // Bounds are in the parent's coordinates: clipped sits at (10, 10) inside clipParent at (10,
  // 60), so it would span 20 to 60 across and 70 to 110 down, but its parent cuts it to 20 to 30
  // and 70 to 80.
  solid.setBounds(10, 10, 20, 20);
  rounded.setBounds(50, 10, 40, 40);
  gradient.setBounds(100, 0, 10, 100);
  additive.setBounds(120, 10, 20, 20);
  clipParent.setBounds(10, 60, 20, 20);
  clipped.setBounds(10, 10, 40, 40);
  translucentOnTop.setBounds(150, 0, 20, 20);
  translucentOnTop.setOnTop(true);
  root.addChild(new visage::Frame, false);  // never drawn: hidden

  // Probe points are in frame units, so the same table must hold at both scales; only the surface
  // grows, to 400 physical pixels wide at 2.0.
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    visage::OffscreenWindow window(root, 200, 100, scale);
    window.render();
    ASSERT_EQ(window.nativeWidth(), static_cast<int>(200 * scale));
    struct Probe {
      const char* where;
      float x, y;
      std::uint32_t expected;
      int tolerance;
    };
    // Worked values: the gradient runs from y 10 to 90, so y 50 is halfway, 0x80 red and 0x80
    // blue; additive gives 0x80 + 0x40 = 0xC0 above and 0x80 + 0xC0 held at 0xFF below; half-alpha
    // blue over 0x202020 gives red 0x10 and blue about 0x90.
    const Probe probes[] = {
        {"background", 5, 5, 0xFF202020, 0},
        {"solid fill", 20, 20, 0xFFFF0000, 0},
        {"just outside the fill", 31, 20, 0xFF202020, 0},
        {"rounded rectangle's centre", 70, 30, 0xFFFFFFFF, 0},
        {"rounded rectangle's corner is cut", 50.5f, 10.5f, 0xFF202020, 0},
        {"rounded rectangle's straight edge", 70, 10.5f, 0xFFFFFFFF, 0},
        {"gradient top", 105, 10.5f, 0xFFFF0000, 12},
        {"gradient bottom", 105, 89.5f, 0xFF0000FF, 12},
        {"gradient middle", 105, 50, 0xFF800080, 8},
        {"additive adds", 130, 15, 0xFFC0C0C0, 1},
        {"additive saturates", 130, 25, 0xFFFFFFFF, 0},
        {"child inside its parent", 25, 75, 0xFF00FF00, 0},
        {"child clipped to its parent", 35, 75, 0xFF202020, 0},
        {"on-top child blends over the background", 160, 10, 0xFF101090, 2},
    };
    for (const Probe& p : probes)
      expectNear(window.pixelAt(p.x, p.y), p.expected, p.tolerance, p.where);
  }
  // Deletes the hidden frame, which was added last and so is still the last child.
  delete root.children().back();
}

TEST(CanvasRender, SoftEdgesFadeAcrossTheirBand) {
  Painter root([](visage::Canvas& canvas, const Painter&) {
    canvas.setColor(0xFFFFFFFFu);
    // White soft shapes over the black window: full white well inside, a mid grey on the nominal
    // edge, black once past the soft band.
    canvas.roundedRectangleShadow(20, 20, 60, 40, 5, 10);
    canvas.circleShadow(100, 20, 40, 8);
  });
  visage::OffscreenWindow window(root, 160, 80);
  window.render();
  expectNear(window.pixelAt(50, 40), 0xFFFFFFFF, 0, "inside the band");
  expectNear(window.pixelAt(50, 20), 0xFF8C8C8C, 16, "on the nominal edge");
  expectNear(window.pixelAt(50, 13), 0xFF000000, 4, "past the band");
  // The circle's box starts at (100, 20) and is 40 across, so (120, 40) is its centre, (100, 40)
  // its left edge and (100, 20) the box corner, outside the circle.
  expectNear(window.pixelAt(120, 40), 0xFFFFFFFF, 0, "circle's centre");
  expectNear(window.pixelAt(100, 40), 0xFF8C8C8C, 16, "circle's edge");
  expectNear(window.pixelAt(100, 20), 0xFF000000, 0, "outside the circle's corner");
}

TEST(CanvasRender, OutlinesRingsAndSegments) {
  Painter root([](visage::Canvas& canvas, const Painter&) {
    canvas.setColor(0xFFFFFFFFu);
    // The border is 2 wide, so y 11 lies in its top edge; the ring's 4-wide band covers x 61;
    // 4-thick segments get a rounded cap reaching 2 past the end point, covering x 108.5, where a
    // square end leaves black.
    canvas.roundedRectangleBorder(10, 10, 40, 40, 6, 2);
    canvas.ring(60, 10, 40, 4);
    // saveState and restoreState bracket the red, so the second segment is drawn in the white set
    // before them.
    canvas.saveState();
    canvas.setColor(0xFFFF0000u);
    canvas.segment(110, 30, 150, 30, 4, true);
    canvas.restoreState();
    canvas.segment(110, 50, 150, 50, 4, false);
  });
  visage::OffscreenWindow window(root, 160, 60);
  window.render();
  expectNear(window.pixelAt(30, 11), 0xFFFFFFFF, 0, "outline's top edge");
  expectNear(window.pixelAt(30, 30), 0xFF000000, 0, "outline's hollow centre");
  expectNear(window.pixelAt(61, 30), 0xFFFFFFFF, 0, "ring's left side");
  expectNear(window.pixelAt(80, 30), 0xFF000000, 0, "ring's hole");
  expectNear(window.pixelAt(130, 30), 0xFFFF0000, 0, "segment");
  expectNear(window.pixelAt(108.5f, 30), 0xFFFF0000, 40, "rounded end past the point");
  expectNear(window.pixelAt(108.5f, 50), 0xFF000000, 0, "square end stops at the point");
  expectNear(window.pixelAt(130, 50), 0xFFFFFFFF, 0, "restored colour");
}

TEST(CanvasRender, PixelsWrittenDirectlyStayInsideTheVisiblePart) {
  Painter root([](visage::Canvas&, const Painter&) {});
  Painter parent([](visage::Canvas&, const Painter&) {});
  Painter effect([](visage::Canvas& canvas, const Painter&) {
    // The clip box is in physical pixels, and the test expects it cut to the visible part of the
    // frame; writing only inside it keeps the green out of what the parent hides.
    visage::PixelTarget target = canvas.beginPixels();
    for (int y = target.clipY0; y < target.clipY1; ++y)
      for (int x = target.clipX0; x < target.clipX1; ++x)
        target.data[y * target.stride + x] = 0xFF00FF00u;
    // Direct writes are closed with endPixels before the canvas draws normally again.
    canvas.endPixels();
    canvas.setColor(0xFFFF0000u);
    canvas.fill(0, 0, 5, 5);  // drawing after the pixels still works
  });
  Painter above([](visage::Canvas& canvas, const Painter& self) {
    canvas.setColor(0xFF0000FFu);
    canvas.fill(0, 0, self.width(), self.height());
  });
  root.addChild(&parent);
  parent.addChild(&effect);
  root.addChild(&above);
  // effect starts at (30, 30) in the window but its parent ends at 50, so only 30 to 50 shows;
  // above covers rows down to 33, so (45, 32) is blue, the red 5 by 5 fill spans 30 to 35, and
  // (55, 45) lies outside the parent.
  parent.setBounds(10, 10, 40, 40);
  effect.setBounds(20, 20, 60, 60);
  above.setBounds(0, 0, 100, 33);
  visage::OffscreenWindow window(root, 100, 100, 2.0f);
  window.render();
  expectNear(window.pixelAt(45, 45), 0xFF00FF00, 0, "written");
  expectNear(window.pixelAt(34, 34), 0xFFFF0000, 0, "drawn after the pixels");
  expectNear(window.pixelAt(55, 45), 0xFF000000, 0, "outside the parent");
  expectNear(window.pixelAt(45, 32), 0xFF0000FF, 0, "a frame drawn later covers it");

  effect.redraw();  // only the effect's area is drawn again; what lies over it is drawn again too
  window.render();
  expectNear(window.pixelAt(45, 32), 0xFF0000FF, 0, "covered after a partial redraw");
  expectNear(window.pixelAt(45, 45), 0xFF00FF00, 0, "written after a partial redraw");
}

// A window made larger draws into its old surface until the server confirms the new size; damage
// that lies wholly in the new part must be passed over, not cleared backwards past the surface.
TEST(CanvasRender, DamageOutsideASmallerSurfaceIsSkipped) {
  Painter root([](visage::Canvas& canvas, const Painter& self) {
    canvas.setColor(0xFF202020u);
    canvas.fill(0, 0, self.width(), self.height());
  });
  Painter farRight([](visage::Canvas& canvas, const Painter& self) {
    canvas.setColor(0xFFFF0000u);
    canvas.fill(0, 0, self.width(), self.height());
  });
  root.addChild(&farRight);
  root.setBounds(0, 0, 200, 100);
  farRight.setBounds(150, 20, 40, 40);
  visage::FrameHost host(root);
  visage::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100));
  host.invalidateAll();
  // A full invalidate of the 200-wide root is reported cut to the one 100 by 100 rectangle the
  // surface can hold.
  EXPECT_EQ(host.render(surface.get()), (std::vector<visage::IntRect>{{0, 0, 100, 100}}));

  // farRight spans 150 to 190, wholly beyond the surface, so its redraw yields no rectangle, yet
  // the damage is still cleared.
  farRight.redraw();
  EXPECT_TRUE(host.render(surface.get()).empty());
  EXPECT_FALSE(host.hasDamage());
  cairo_surface_flush(surface.get());
  // The surface is flushed before its raw data is read; row 99, column 99 is the last pixel and
  // must still be background.
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface.get()));
  EXPECT_EQ(data[99 * 100 + 99], 0xFF202020u) << "the surface keeps its picture";
}

// A float colour comes out at the nearest 8-bit level whatever draws it: a solid fill, a gradient's
// stops, a text's glyphs, the colour read back. Cairo and pixman on their own cut 0.015 (3.8
// levels) to 3 and lift 0.88 (224.4) to 225. A translucent colour over the window's black shows
// its premultiplied channels, also at their nearest levels: the header's band (0x11 at 0xCC, 13.6
// levels) came out at 13.
TEST(CanvasRender, ColorsComeOutAtTheNearestLevel) {
  struct Shade {
    visage::Color color;
    std::uint32_t argb;   // what toArgb() gives
    std::uint32_t drawn;  // what lands on the black window
  };
  // Other worked levels: 0.03 and 0.035 of 255 are 7.65 and 8.9, so 8 and 9; 0x80 at alpha 0x33
  // premultiplies to 25.6, so 0x1A, while 0xFF at 0x33 gives 0x33.
  const Shade shades[] = {
      {visage::Color(1.0f, 0.015f, 0.03f, 0.035f), 0xFF040809u, 0xFF040809u},
      {visage::Color(1.0f, 0.88f, 0.88f, 0.88f), 0xFFE0E0E0u, 0xFFE0E0E0u},
      {visage::Color(0xCC111111u), 0xCC111111u, 0xFF0E0E0Eu},
      {visage::Color(0x33FF8000u), 0x33FF8000u, 0xFF331A00u},
  };
  struct Case {
    const char* what;
    std::function<void(visage::Canvas&, const visage::Color&)> draw;
  };
  // The gradient has equal stops, so it must land on the same level as the solid fill; the text
  // case reads the inside of a glyph.
  const Case cases[] = {
      {"solid fill", [](visage::Canvas& canvas, const visage::Color& c) {
         canvas.setColor(c);
         canvas.fill(0, 0, 60, 60);
       }},
      {"gradient", [](visage::Canvas& canvas, const visage::Color& c) {
         canvas.setBrush(visage::Brush::vertical(c, c));
         canvas.fill(0, 0, 60, 60);
       }},
      {"text", [](visage::Canvas& canvas, const visage::Color& c) {
         canvas.setColor(c);
         // The stem of a large "I" covers the middle of the box.
         canvas.text(visage::String(U"I"), visage::Font(200, resources::fonts::SourceSansPro_Regular_ttf),
                     visage::Font::kCenter, 0, 0, 60, 60);
       }},
  };
  // Every case meets every shade with a frame and window of its own, and the centre pixel (30, 30)
  // must match exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Shade& shade : shades) {
      EXPECT_EQ(shade.color.toArgb(), shade.argb);
      Painter root([&](visage::Canvas& canvas, const Painter&) { c.draw(canvas, shade.color); });
      visage::OffscreenWindow window(root, 60, 60);
      window.render();
      EXPECT_EQ(window.pixelAt(30, 30), shade.drawn) << std::hex << shade.argb << " drew " << window.pixelAt(30, 30);
    }
  }
}

TEST(CanvasRender, WritesThePng) {
  Painter root([](visage::Canvas& canvas, const Painter&) {
    canvas.setColor(0xFF336699u);
    canvas.fill(0, 0, 10, 10);
  });
  // At scale 1.5 a 20 by 20 window renders 30 by 30 physical pixels, the width checked after
  // reading the file back.
  visage::OffscreenWindow window(root, 20, 20, 1.5f);
  window.render();
  kvtest::TempDir dir;
  std::string error;
  ASSERT_TRUE(window.writePng((dir / "tree.png").string(), error)) << error;
  cairo_surface_t* image = cairo_image_surface_create_from_png((dir / "tree.png").c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), 30);
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image));
  // An opaque colour reads back unchanged, since premultiplying by full alpha leaves its channels
  // as they are.
  EXPECT_EQ(data[0], 0xFF336699u);
  cairo_surface_destroy(image);

  // A folder that does not exist makes the write fail; rfind from position 0 returns 0 only when
  // the error begins with the prefix.
  EXPECT_FALSE(window.writePng((dir / "missing" / "tree.png").string(), error));
  EXPECT_EQ(error.rfind("Could not write the image: ", 0), 0u) << error;
}

}  // namespace
