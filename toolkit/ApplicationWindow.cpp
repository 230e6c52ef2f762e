#include "toolkit/ApplicationWindow.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "toolkit/EventTimer.h"
#include "toolkit/ModalWait.h"
#include "toolkit/X11Window.h"

namespace visage {
namespace {

constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// KV_DISPLAY_SCALE overrides the display's own scale (tests pin it); 0 when unset or unusable.
float scaleFromEnvironment() {
  const char* value = std::getenv("KV_DISPLAY_SCALE");
  if (!value)
    return 0.0f;
  float scale = 0.0f;
  const char* end = value + std::strlen(value);
  auto [stop, error] = std::from_chars(value, end, scale);
  if (error != std::errc() || stop != end || !(scale > 0.0f) || scale > 16.0f)
    return 0.0f;
  return scale;
}

// What a window manager that cannot say in advance is taken to draw around the window, in
// logical pixels: a title bar and thin borders, at the desktop's scale like our own content.
constexpr float kTitleBarAllowance = 40.0f;
constexpr float kBorderAllowance = 4.0f;

int toNative(float logical, float scale) {
  return std::max(1, static_cast<int>(std::lround(logical * scale)));
}

FrameExtents frameAllowance(float scale) {
  const int border = toNative(kBorderAllowance, scale);
  return {border, border, toNative(kTitleBarAllowance, scale), border};
}

// What a length of work area leaves the window's inside once the frame's two sides are off it.
int roomAlong(int length, int before, int after) {
  return std::max(length - before - after, 1);
}

// Where a framed window of `length` starts along a work area from `start` to `end`: centred, or
// at the start when it is too long.
int centredStart(int start, int end, int length) {
  return start + std::max((end - start - length) / 2, 0);
}

}  // namespace

float wholeLogicalPixels(float logical) {
  return std::floor(logical + 0.01f);
}

void ApplicationEditor::setFixedAspectRatio(bool fixed) {
  fixedAspect_ = fixed;
  aspectRatio_ = width() > 0.0f && height() > 0.0f ? width() / height() : 1.0f;
}

void ApplicationEditor::setMinimumDimensions(float width, float height) {
  minimumWidth_ = std::max(0.0f, width);
  minimumHeight_ = std::max(0.0f, height);
}

ApplicationWindow::ApplicationWindow() : host_(*this) {
  native_ = X11Window::connect(displayProblem_);
  float scale = scaleFromEnvironment();
  if (!(scale > 0.0f))
    scale = native_ ? native_->displayScale() : 1.0f;
  host_.setDpiScale(scale);
  host_.setMapped(false);
}

ApplicationWindow::~ApplicationWindow() {
  native_.reset();
}

unsigned long ApplicationWindow::nativeHandle() const {
  return native_ ? native_->windowId() : 0;
}

void ApplicationWindow::setTitle(std::string title) {
  title_ = std::move(title);
  if (native_)
    native_->setTitle(title_);
}

void ApplicationWindow::setWindowClass(std::string instance, std::string className) {
  classInstance_ = std::move(instance);
  className_ = std::move(className);
  if (native_ && native_->exists())
    native_->setClass(classInstance_, className_);
}

void ApplicationWindow::setWindowDimensions(Dimension width, Dimension height) {
  setBounds(0.0f, 0.0f, width.logical, height.logical);
  if (native_ && native_->exists())
    native_->setSize(toNative(width.logical, host_.dpiScale()), toNative(height.logical, host_.dpiScale()));
}

const ApplicationWindow::Opening& ApplicationWindow::opening() {
  if (opening_)
    return *opening_;
  Opening where{native_->workArea(), {}};
  if (native_->estimateFrame(where.frame) == FrameEstimate::Unknown)
    where.frame = frameAllowance(host_.dpiScale());
  opening_ = where;
  return *opening_;
}

LogicalSize ApplicationWindow::availableSize() {
  if (!native_ || native_->connectionLost())
    return {};
  const float scale = host_.dpiScale();
  const Opening& where = opening();
  return {roomAlong(where.workArea.width(), where.frame.left, where.frame.right) / scale,
          roomAlong(where.workArea.height(), where.frame.top, where.frame.bottom) / scale};
}

void ApplicationWindow::updateSizeHints() {
  const float scale = host_.dpiScale();
  int aspectWidth = 0;
  int aspectHeight = 0;
  if (isFixedAspectRatio()) {
    // Whole numbers for the hint: the ratio to four decimals.
    aspectWidth = static_cast<int>(std::lround(aspectRatio() * 10000.0f));
    aspectHeight = 10000;
  }
  native_->setSizeHints(toNative(minimumWidth(), scale), toNative(minimumHeight(), scale), aspectWidth,
                        aspectHeight);
}

void ApplicationWindow::show() {
  if (!native_ || native_->connectionLost())
    return;
  const float scale = host_.dpiScale();
  if (!native_->exists()) {
    float width = std::max(this->width(), minimumWidth());
    float height = std::max(this->height(), minimumHeight());
    if (width <= 0.0f || height <= 0.0f)
      width = height = 1.0f;
    nativeWidth_ = toNative(width, scale);
    nativeHeight_ = toNative(height, scale);
    const Opening& where = opening();
    const int framedWidth = nativeWidth_ + where.frame.left + where.frame.right;
    const int framedHeight = nativeHeight_ + where.frame.top + where.frame.bottom;
    const int x = centredStart(where.workArea.x0, where.workArea.x1, framedWidth);
    const int y = centredStart(where.workArea.y0, where.workArea.y1, framedHeight);
    native_->create({x, y, x + nativeWidth_, y + nativeHeight_});
    native_->setTitle(title_);
    if (!classInstance_.empty() || !className_.empty())
      native_->setClass(classInstance_, className_);
    if (width != this->width() || height != this->height())
      setBounds(0.0f, 0.0f, width, height);
  }
  updateSizeHints();
  native_->map();
  showing_ = true;
  host_.invalidateAll();
}

void ApplicationWindow::hide() {
  if (native_)
    native_->unmap();
  showing_ = false;
  host_.setMapped(false);
}

void ApplicationWindow::applyNativeSize(int width, int height) {
  const float scale = host_.dpiScale();
  int wantedWidth = std::max(width, toNative(minimumWidth(), scale));
  int wantedHeight = std::max(height, toNative(minimumHeight(), scale));
  if (isFixedAspectRatio()) {
    // Keep the side the user moved more, and fit the other to the ratio.
    const float ratio = aspectRatio();
    if (std::abs(width - nativeWidth_) >= std::abs(height - nativeHeight_))
      wantedHeight = std::max(static_cast<int>(std::lround(wantedWidth / ratio)), 1);
    else
      wantedWidth = std::max(static_cast<int>(std::lround(wantedHeight * ratio)), 1);
    if (wantedHeight < toNative(minimumHeight(), scale) || wantedWidth < toNative(minimumWidth(), scale)) {
      wantedWidth = std::max(wantedWidth, static_cast<int>(std::lround(toNative(minimumHeight(), scale) * ratio)));
      wantedHeight = std::max(static_cast<int>(std::lround(wantedWidth / ratio)), toNative(minimumHeight(), scale));
    }
  }
  // Window managers that honour the hints never get here with a wrong size; without one (or with
  // one that ignores them) ask once for the right size and take whatever then comes.
  const bool asked = width == correctedWidth_ && height == correctedHeight_;
  if ((wantedWidth != width || wantedHeight != height) && !asked) {
    correctedWidth_ = width;
    correctedHeight_ = height;
    native_->setSize(wantedWidth, wantedHeight);
    return;
  }
  if (width == nativeWidth_ && height == nativeHeight_ && std::lround(this->width() * scale) == width)
    return;
  nativeWidth_ = width;
  nativeHeight_ = height;
  setBounds(0.0f, 0.0f, width / scale, height / scale);
  host_.invalidateAll();
}

void ApplicationWindow::fitWhereShown() {
  if (fittedWhereShown_)
    return;
  fittedWhereShown_ = true;
  // By the time the window is mapped, a window manager has reparented and placed it.
  const IntRect inside = native_->shownBounds();
  if (inside.isEmpty())
    return;
  FrameExtents frame;
  if (native_->shownFrame(frame) == FrameEstimate::Unknown)
    frame = opening().frame;
  const IntRect framed{inside.x0 - frame.left, inside.y0 - frame.top, inside.x1 + frame.right,
                       inside.y1 + frame.bottom};
  const IntRect area = native_->workAreaAt((framed.x0 + framed.x1) / 2, (framed.y0 + framed.y1) / 2);
  const int roomWidth = roomAlong(area.width(), frame.left, frame.right);
  const int roomHeight = roomAlong(area.height(), frame.top, frame.bottom);
  if (inside.width() <= roomWidth && inside.height() <= roomHeight)
    return;
  const float scale = host_.dpiScale();
  float width = wholeLogicalPixels(static_cast<float>(roomWidth) / scale);
  float height = wholeLogicalPixels(static_cast<float>(roomHeight) / scale);
  if (isFixedAspectRatio()) {
    const float ratio = aspectRatio();
    width = std::max({std::min(width, std::floor(height * ratio)), minimumWidth(), minimumHeight() * ratio});
    height = width / ratio;
  } else {
    width = std::max(width, minimumWidth());
    height = std::max(height, minimumHeight());
  }
  const int fitWidth = std::min(inside.width(), toNative(width, scale));
  const int fitHeight = std::min(inside.height(), toNative(height, scale));
  if (fitWidth == inside.width() && fitHeight == inside.height())
    return;
  // Kept where the window manager put it, unless the smaller window would still stick out.
  const int framedWidth = fitWidth + frame.left + frame.right;
  const int framedHeight = fitHeight + frame.top + frame.bottom;
  const int x = std::max(area.x0, std::min(framed.x0, area.x1 - framedWidth));
  const int y = std::max(area.y0, std::min(framed.y0, area.y1 - framedHeight));
  if (x == framed.x0 && y == framed.y0)
    native_->setSize(fitWidth, fitHeight);
  else
    native_->setBounds({x, y, x + fitWidth, y + fitHeight});
}

void ApplicationWindow::handleEvents() {
  X11Window::Event event;
  const float scale = host_.dpiScale();
  while (showing_ && native_->nextEvent(event)) {
    const float x = event.x / scale;
    const float y = event.y / scale;
    switch (event.type) {
      case X11Window::Event::Type::Exposed:
        // The surface still holds the picture: show it again instead of drawing it again.
        if (native_->hasSurface(nativeWidth_, nativeHeight_))
          native_->present({event.area});
        else
          host_.invalidate(event.area);
        break;
      case X11Window::Event::Type::Resized:
        applyNativeSize(event.width, event.height);
        break;
      case X11Window::Event::Type::Mapped:
        host_.setMapped(true);
        host_.invalidateAll();
        fitWhereShown();
        break;
      case X11Window::Event::Type::Unmapped:
        host_.setMapped(false);
        break;
      case X11Window::Event::Type::PointerMoved:
        host_.mouseMove(x, y);
        break;
      case X11Window::Event::Type::ButtonPressed:
        host_.mouseDown(x, y, event.button);
        break;
      case X11Window::Event::Type::ButtonReleased:
        host_.mouseUp(x, y, event.button);
        break;
      case X11Window::Event::Type::WheelMoved:
        host_.mouseWheel(x, y, event.wheelX, event.wheelY);
        break;
      case X11Window::Event::Type::PointerLeft:
        host_.mouseLeave();
        break;
      case X11Window::Event::Type::CloseRequested:
        hide();
        break;
    }
    dropInputAfterModalWait();  // a handler may have waited in a dialog
  }
  host_.refreshHover();
}

void ApplicationWindow::dropInputAfterModalWait() {
  const unsigned long ended = ModalWait::endedCount();
  if (ended == modalWaitsSeen_ || !showing_)
    return;
  modalWaitsSeen_ = ended;
  native_->dropPendingInput();
  host_.cancelPress();
}

void ApplicationWindow::drawFrame() {
  if (!host_.isMapped() || !host_.hasDamage())
    return;
  cairo_surface_t* surface = native_->surface(nativeWidth_, nativeHeight_);
  native_->present(host_.render(surface));
}

void ApplicationWindow::runEventLoop() {
  using SteadyClock = std::chrono::steady_clock;
  if (!native_)
    return;
  auto nextTick = SteadyClock::now();
  modalWaitsSeen_ = ModalWait::endedCount();
  // A dialog that holds the loop inside a timer ends on the same descriptor as the loop.
  const int outerStop = ModalWait::exchangeStopDescriptor(stopFd_);
  while (showing_ && !native_->connectionLost()) {
    handleEvents();
    if (!showing_ || native_->connectionLost())
      break;

    auto now = SteadyClock::now();
    if (now >= nextTick) {
      EventTimer::fireDueTimers();  // may hide the window or take long (a modal dialog)
      if (!showing_ || native_->connectionLost())
        break;
      dropInputAfterModalWait();
      host_.refreshHover();
      drawFrame();
      nextTick += kFramePeriod;
      now = SteadyClock::now();
      if (nextTick <= now)
        nextTick = now + kFramePeriod;
    }

    // Sleep until an X event, the next tick when a draw waits, or the tick at which the next
    // timer falls due; with none of these, until an X event alone.
    int timeout = -1;
    SteadyClock::time_point wake = SteadyClock::time_point::max();
    if (host_.isMapped() && host_.hasDamage())
      wake = nextTick;
    const Clock::TimePoint due = EventTimer::nextDueTime();
    if (due != Clock::TimePoint::max()) {
      const auto dueSteady = now + std::chrono::duration_cast<SteadyClock::duration>(due - Clock::now());
      wake = std::min(wake, std::max(nextTick, dueSteady));
    }
    if (wake != SteadyClock::time_point::max())
      timeout = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    if (native_->flushAndCheckQueued())
      continue;
    if (native_->connectionLost())
      break;
    pollfd descriptors[2] = {{native_->fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};  // -1 is skipped
    if (poll(descriptors, 2, timeout) > 0 && descriptors[1].revents != 0) {
      hide();
      break;
    }
  }
  ModalWait::exchangeStopDescriptor(outerStop);
  showing_ = false;
}

}  // namespace visage
