// Drawing order, mouse order, capture, hover and wheel routing of the frame tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/Frame.h"
#include "toolkit/OffscreenWindow.h"

namespace {

using Log = std::vector<std::string>;

// Records each draw and mouse callback in the shared log as the event kind and the frame name,
// plus a position and button where the event has them. A test can then compare the whole sequence
// as one string.
class Probe : public visage::Frame {
 public:
  Probe(std::string name, Log& log) : visage::Frame(std::move(name)), log_(log) {}
  ~Probe() override = default;

  void draw(visage::Canvas&) override { log_.push_back("draw " + name()); }
  void mouseEnter(const visage::MouseEvent&) override { log_.push_back("enter " + name()); }
  void mouseExit(const visage::MouseEvent&) override { log_.push_back("exit " + name()); }
  void mouseDown(const visage::MouseEvent& e) override { log_.push_back("down " + name() + at(e)); }
  void mouseUp(const visage::MouseEvent& e) override { log_.push_back("up " + name() + at(e)); }
  void mouseMove(const visage::MouseEvent& e) override { log_.push_back("move " + name() + at(e)); }
  void mouseDrag(const visage::MouseEvent& e) override { log_.push_back("drag " + name() + at(e)); }
  // Logs every wheel event it receives and returns takesWheel. When takesWheel is false, the wheel
  // test expects the event to go on to the parent.
  bool mouseWheel(const visage::MouseEvent& e) override {
    log_.push_back("wheel " + name() + at(e));
    return takesWheel;
  }

  bool takesWheel = false;

 private:
  // Coordinates are truncated to int, and the button is added only when it is nonzero. For
  // example, a press at (10.0, 10.0) with button 1 gives " 10,10 b1", while a move there gives "
  // 10,10".
  static std::string at(const visage::MouseEvent& e) {
    std::string text = " ";
    text += std::to_string(static_cast<int>(e.x));
    text += ",";
    text += std::to_string(static_cast<int>(e.y));
    if (e.button) {
      text += " b";
      text += std::to_string(e.button);
    }
    return text;
  }
  Log& log_;
};

// Puts "|" only between entries, so an empty log gives "" and the entries "draw root" and "draw A"
// give "draw root|draw A".
std::string joined(const Log& log) {
  std::string text;
  for (const std::string& entry : log)
    text += (text.empty() ? "" : "|") + entry;
  return text;
}

// One child to build. Its flags are passed to addChild, setOnTop and setIgnoresMouseEvents, and
// its bounds are relative to its parent, as the wheel test's coordinates show.
struct ChildSpec {
  const char* name;
  bool onTop;
  bool visible;
  bool ignores;
  bool passToChildren;
  const char* parent;  // null: the root
  float x, y, w, h;
};

struct OrderCase {
  const char* title;
  std::vector<ChildSpec> children;
  const char* drawOrder;
  const char* hitAt50;  // the frame that takes a press at (50, 50)
};

// Each case builds a fresh 200x200 tree, renders it once and checks the draw log. It also checks
// which frame frameAt reports at (50, 50); the root counts as the hit when no child takes the
// point.
TEST(FrameOrder, DrawingAndMouseFollowTheTreeRules) {
  const OrderCase cases[] = {
      {"on-top drawn after the others, each group in order; on-top last added takes the mouse",
       {{"A", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"B", true, true, false, true, nullptr, 0, 0, 100, 100},
        {"C", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"D", true, true, false, true, nullptr, 0, 0, 100, 100}},
       "draw root|draw A|draw C|draw B|draw D",
       "D"},
      {"hidden frames are neither drawn nor hit",
       {{"A", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"B", true, false, false, true, nullptr, 0, 0, 100, 100},
        {"C", false, false, false, true, nullptr, 0, 0, 100, 100}},
       "draw root|draw A",
       "A"},
      {"a frame that ignores the mouse lets it through to the next one",
       {{"A", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"B", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"T", true, true, true, true, nullptr, 0, 0, 100, 100}},
       "draw root|draw A|draw B|draw T",
       "B"},
      {"the children of an ignoring frame still take it when it passes the mouse on",
       {{"A", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"T", true, true, true, true, nullptr, 0, 0, 100, 100},
        {"T1", false, true, false, true, "T", 40, 40, 20, 20}},
       "draw root|draw A|draw T|draw T1",
       "T1"},
      {"a frame that ignores without passing on hides its children from the mouse",
       {{"A", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"T", true, true, true, false, nullptr, 0, 0, 100, 100},
        {"T1", false, true, false, true, "T", 40, 40, 20, 20}},
       "draw root|draw A|draw T|draw T1",
       "A"},
      {"a child that contains the point but whose children miss it takes it itself",
       {{"A", false, true, false, true, nullptr, 0, 0, 100, 100},
        {"A1", false, true, false, true, "A", 0, 0, 10, 10}},
       "draw root|draw A|draw A1",
       "A"},
      {"a child outside its parent is neither hit nor drawn",
       {{"A", false, true, false, true, nullptr, 0, 0, 30, 30},
        {"A1", true, true, false, true, "A", 40, 40, 20, 20}},
       "draw root|draw A",
       "root"},
      {"nothing takes it when everything ignores the mouse",
       {{"R", false, true, true, true, nullptr, 0, 0, 200, 200}},
       "draw root|draw R",
       "root"},
  };

  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.title);
    Log log;
    Probe root("root", log);
    // frames is declared after root, so the children are destroyed before their root at the end of
    // each pass.
    std::vector<std::unique_ptr<Probe>> frames;
    for (const ChildSpec& spec : c.children) {
      auto frame = std::make_unique<Probe>(spec.name, log);
      Probe* parent = &root;
      // The parent is looked up by name only among frames already built, so a parent must come
      // earlier in the list. A null or unmatched name leaves the root as the parent.
      for (auto& existing : frames) {
        if (spec.parent && existing->name() == spec.parent)
          parent = existing.get();
      }
      frame->setBounds(spec.x, spec.y, spec.w, spec.h);
      frame->setIgnoresMouseEvents(spec.ignores, spec.passToChildren);
      parent->addChild(frame.get(), spec.visible);
      // setOnTop comes after addChild, so in the first case the on-top group keeps the order of
      // these calls, B before D.
      frame->setOnTop(spec.onTop);
      frames.push_back(std::move(frame));
    }
    // The window is built after the tree is complete, so its first render draws every visible
    // frame once.
    visage::OffscreenWindow window(root, 200, 200);
    window.render();
    EXPECT_EQ(joined(log), c.drawOrder);
    // The point is in window coordinates and is routed by the same rules as a real press.
    visage::Frame* hit = window.host().frameAt(50, 50);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->name(), c.hitAt50);
  }
}

TEST(FrameOrder, RedrawDrawsOnlyWhatAskedAndWhatLiesOverIt) {
  Log log;
  Probe root("root", log);
  Probe left("left", log);
  Probe right("right", log);
  Probe over("over", log);
  root.addChild(&left);
  root.addChild(&right);
  root.addChild(&over);
  left.setBounds(0, 0, 50, 50);
  right.setBounds(100, 0, 50, 50);
  over.setBounds(10, 10, 10, 10);
  // A scale of 2.0 is given here, but the expected logs depend only on what overlaps what.
  visage::OffscreenWindow window(root, 200, 200, 2.0f);
  window.render();
  log.clear();

  // With nothing changed, a second render draws nothing, so each later check sees only what its
  // own change caused.
  window.render();
  EXPECT_EQ(joined(log), "") << "a tree at rest draws nothing";

  // over lies inside left, at (10,10) to (20,20), so redrawing left also draws root beneath it and
  // over above it. right, at x 100 to 150, is left alone.
  left.redraw();
  window.render();
  EXPECT_EQ(joined(log), "draw root|draw left|draw over");
  log.clear();

  // Only root lay under right, so hiding right draws root again but not left or over.
  right.setVisible(false);
  window.render();
  EXPECT_EQ(joined(log), "draw root") << "hiding redraws what lay under it";
}

TEST(FrameOrder, CaptureFromPressToReleaseAndHoverChanges) {
  Log log;
  Probe root("root", log);
  Probe a("A", log);
  Probe b("B", log);
  root.addChild(&a);
  root.addChild(&b);
  a.setBounds(0, 0, 50, 50);
  b.setBounds(50, 0, 50, 50);
  visage::OffscreenWindow window(root, 100, 100);
  window.render();
  log.clear();

  // The move enters A and the press at (10,10) goes to A. The host move while pressed reaches A as
  // a drag at (60,10), although the point lies over B. A keeps the hover until mouseUp, which then
  // exits A and enters B without a move event for B.
  window.mouseMove(10, 10);
  window.mouseDown(10, 10);
  window.host().mouseMove(60, 10);
  window.mouseUp(60, 10);
  EXPECT_EQ(joined(log), "enter A|move A 10,10|down A 10,10 b1|drag A 60,10|up A 60,10 b1|exit A|enter B")
      << "the pressed frame keeps the mouse until release, then the hover moves on";
  log.clear();

  // (60,60) lies below both A and B, which are 50 high, so the hover falls to root, and root gets
  // the move.
  window.mouseMove(60, 60);
  EXPECT_EQ(joined(log), "exit B|enter root|move root 60,60");
  log.clear();

  // Leaving the host exits the hovered frame without entering any other.
  window.host().mouseLeave();
  EXPECT_EQ(joined(log), "exit root");
}

TEST(FrameOrder, HoverFollowsFramesShownHiddenAndDestroyedUnderAStillPointer) {
  Log log;
  Probe root("root", log);
  Probe a("A", log);
  Probe overlay("overlay", log);
  root.addChild(&a);
  // The overlay is added hidden and on top, and it covers A completely.
  root.addChild(&overlay, false);
  overlay.setOnTop(true);
  a.setBounds(0, 0, 100, 100);
  overlay.setBounds(0, 0, 100, 100);
  visage::OffscreenWindow window(root, 100, 100);
  window.render();
  window.mouseMove(20, 20);
  log.clear();

  // By the time tick has drawn, the hover has moved from A to the overlay; the log shows the exit
  // and enter before the draws. After the overlay is hidden, refreshHover gives the hover back to
  // A with no mouse move.
  overlay.setVisible(true);
  window.tick();
  overlay.setVisible(false);
  window.host().refreshHover();
  EXPECT_EQ(joined(log), "exit A|enter overlay|draw root|draw A|draw overlay|exit overlay|enter A");
  log.clear();

  // doomed is a child of A at (10,10), so the still pointer at (20,20) lies inside it, at local
  // (10,10). refreshHover makes doomed the hovered frame.
  auto doomed = std::make_unique<Probe>("doomed", log);
  doomed->setBounds(10, 10, 30, 30);
  a.addChild(doomed.get());
  window.host().refreshHover();
  EXPECT_EQ(window.host().hoveredFrame(), doomed.get());
  window.mouseDown(20, 20);
  // Destroying the frame while it is hovered and pressed clears both the hover and the capture.
  // The release then reaches no frame, and the hover returns to A with an enter, but with no exit
  // for doomed.
  doomed.reset();
  EXPECT_EQ(window.host().hoveredFrame(), nullptr);
  EXPECT_EQ(window.host().capturedFrame(), nullptr);
  window.mouseUp(20, 20);
  EXPECT_EQ(joined(log), "exit A|enter doomed|down doomed 10,10 b1|enter A")
      << "a destroyed frame gets nothing more and the hover returns to what lies under the pointer";
}

// A frame that its owner destroys from inside one chosen mouse handler.
class SelfDestroying : public visage::Frame {
 public:
  SelfDestroying(std::string handler, std::unique_ptr<SelfDestroying>& owner)
      : handler_(std::move(handler)), owner_(owner) {}
  void mouseEnter(const visage::MouseEvent&) override { destroyIf("enter"); }
  void mouseExit(const visage::MouseEvent&) override { destroyIf("exit"); }
  void mouseDown(const visage::MouseEvent&) override { destroyIf("down"); }
  void mouseUp(const visage::MouseEvent&) override { destroyIf("up"); }
  void mouseMove(const visage::MouseEvent&) override { destroyIf("move"); }
  void mouseDrag(const visage::MouseEvent&) override { destroyIf("drag"); }
  bool mouseWheel(const visage::MouseEvent&) override {
    destroyIf("wheel");
    return false;
  }

 private:
  // Resetting the owner deletes this frame, so this must be the last use of the object in any
  // handler. mouseWheel only returns a constant after it.
  void destroyIf(const char* handler) {
    if (handler_ == handler)
      owner_.reset();
  }
  std::string handler_;
  std::unique_ptr<SelfDestroying>& owner_;
};

// Each pass destroys the frame in a different handler, then checks that input still reaches
// another frame normally.
TEST(FrameOrder, AFrameMayDestroyItselfInAnyMouseHandler) {
  for (const char* handler : {"enter", "move", "down", "drag", "up", "wheel", "exit"}) {
    SCOPED_TRACE(handler);
    Log log;
    Probe root("root", log);
    Probe other("other", log);
    root.addChild(&other);
    other.setBounds(50, 0, 50, 50);
    std::unique_ptr<SelfDestroying> doomed;
    // The frame is given a reference to the same unique_ptr it is then stored in, so a reset from
    // inside the frame deletes it.
    doomed = std::make_unique<SelfDestroying>(handler, doomed);
    root.addChild(doomed.get());
    doomed->setBounds(0, 0, 50, 50);
    visage::OffscreenWindow window(root, 100, 100);

    // This sequence runs every handler on doomed in turn: enter and move at (10,10), a press, a
    // drag to (20,20), a release, a wheel, and an exit when the pointer moves over other. The
    // handler that matches destroys the frame, and later events go elsewhere.
    window.mouseMove(10, 10);
    window.mouseDown(10, 10);
    window.host().mouseMove(20, 20);
    window.mouseUp(20, 20);
    window.mouseWheel(10, 10, 1.0f);
    window.mouseMove(60, 10);
    EXPECT_EQ(doomed, nullptr);
    window.render();
    // Clearing after the render drops its draw entries, so only the click is compared.
    log.clear();
    // other starts at x 50, so a click at window (60,10) reaches it at local (10,10) as a move, a
    // press and a release. It also ends up as the hovered frame.
    window.click(60, 10);
    EXPECT_EQ(joined(log), "move other 10,10|down other 10,10 b1|up other 10,10 b1");
    EXPECT_EQ(window.host().hoveredFrame(), &other);
  }
}

TEST(FrameOrder, WheelBubblesUpUntilAFrameUsesIt) {
  Log log;
  Probe root("root", log);
  Probe outer("outer", log);
  Probe inner("inner", log);
  root.addChild(&outer);
  outer.addChild(&inner);
  outer.setBounds(10, 10, 80, 80);
  inner.setBounds(10, 10, 20, 20);
  outer.takesWheel = true;
  visage::OffscreenWindow window(root, 100, 100);
  // outer is at (10,10) and inner is at (10,10) within it, so inner's window origin is (20,20) and
  // the wheel arrives at (5,5). inner returns false, so outer gets the event at (15,15). outer
  // returns true, so root never logs it.
  window.mouseWheel(25, 25, 1.0f);
  EXPECT_EQ(joined(log), "wheel inner 5,5|wheel outer 15,15");
}

TEST(FrameOrder, BoundsAndScaleHooks) {
  struct Counting : visage::Frame {
    int resizes = 0;
    int dpiChanges = 0;
    void resized() override { ++resizes; }
    void dpiChanged() override { ++dpiChanges; }
  };
  Counting root;
  Counting child;
  // The first setBounds counts as a resize even for empty bounds. The same bounds again do not
  // count, but a changed width does.
  child.setBounds(0, 0, 0, 0);
  EXPECT_EQ(child.resizes, 1) << "the first setBounds always counts";
  child.setBounds(0, 0, 0, 0);
  EXPECT_EQ(child.resizes, 1);
  child.setBounds(0, 0, 5, 0);
  EXPECT_EQ(child.resizes, 2);
  root.addChild(&child);
  // Creating the window at scale 2 gives the scale to the whole tree and calls dpiChanged once on
  // root and once on child.
  visage::OffscreenWindow window(root, 100, 100, 2.0f);
  EXPECT_EQ(child.dpiScale(), 2.0f);
  EXPECT_EQ(child.dpiChanges, 1);
  EXPECT_EQ(root.dpiChanges, 1);

  Counting late;
  // A frame added after the window exists gets the scale during addChild, and dpiChanged fires
  // once.
  root.addChild(&late);
  EXPECT_EQ(late.dpiScale(), 2.0f) << "a child takes its parent's scale when added";
  EXPECT_EQ(late.dpiChanges, 1);
}

TEST(FrameOrder, CoveredByAnOpaqueFrameDrawnLater) {
  visage::Frame root;
  visage::Frame header;
  visage::Frame quad;
  visage::Frame overlay;
  root.addChild(&header);
  header.addChild(&quad);
  // The overlay is added hidden and on top of header, so it is drawn after quad.
  root.addChild(&overlay, false);
  overlay.setOnTop(true);
  header.setBounds(0, 0, 100, 40);
  // quad is 60 high, but its parent header is only 40 high, so only quad's top 40 rows are
  // visible.
  quad.setBounds(0, 0, 100, 60);
  overlay.setBounds(0, 0, 100, 100);
  visage::OffscreenWindow window(root, 100, 100);

  // While the overlay is hidden, nothing covers quad.
  EXPECT_FALSE(quad.isCoveredByOpaqueFrame());
  overlay.setVisible(true);
  EXPECT_FALSE(quad.isCoveredByOpaqueFrame()) << "not marked opaque";
  overlay.setOpaque(true);
  // Once visible, opaque and covering the whole window, the overlay covers quad.
  EXPECT_TRUE(quad.isCoveredByOpaqueFrame());
  // Starting the overlay at y 10 leaves quad's rows 0 to 9 uncovered.
  overlay.setBounds(0, 10, 100, 90);
  EXPECT_FALSE(quad.isCoveredByOpaqueFrame()) << "the quad's top rows still show";
  // Covering only rows 0 to 39 is enough, because the rest of quad is clipped by header.
  overlay.setBounds(0, 0, 100, 40);
  EXPECT_TRUE(quad.isCoveredByOpaqueFrame()) << "only the visible part of the quad counts";
}

}  // namespace
