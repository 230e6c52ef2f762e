#include "toolkit/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "toolkit/CairoOwners.h"

namespace visage {
namespace {

// Xlib's default I/O error handler prints and then ends the process; the window notes the loss
// through its exit handler instead, so that the loop ends and main returns normally.
int quietIoErrorHandler(Display*) {
  return 0;
}

// A protocol error (say a request racing the window's destruction by the server) is no reason to
// end the process, which is what Xlib's default handler does.
int quietErrorHandler(Display*, XErrorEvent*) {
  return 0;
}

// Set while attaching shared memory, whose failure (a remote server) arrives as a protocol error.
bool gAttachFailed = false;
int attachErrorHandler(Display*, XErrorEvent*) {
  gAttachFailed = true;
  return 0;
}

float parseDpi(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t at = 0;
  while ((at = resources.find(kKey, at)) != std::string_view::npos) {
    if (at == 0 || resources[at - 1] == '\n') {
      std::size_t start = at + kKey.size();
      while (start < resources.size() && (resources[start] == ' ' || resources[start] == '\t'))
        ++start;
      float dpi = 0.0f;
      const char* begin = resources.data() + start;
      auto [end, error] = std::from_chars(begin, resources.data() + resources.size(), dpi);
      if (error == std::errc() && end != begin && dpi > 0.0f)
        return dpi;
      return 0.0f;
    }
    at += kKey.size();
  }
  return 0.0f;
}

}  // namespace

struct X11Window::Image {
  CairoSurface surface;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool usesShm = false;
  std::vector<unsigned char> pixels;  // without shared memory
};

std::unique_ptr<X11Window> X11Window::connect(std::string& problem) {
  XSetIOErrorHandler(quietIoErrorHandler);
  XSetErrorHandler(quietErrorHandler);
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    problem = "DISPLAY is not set";
    return nullptr;
  }
  Display* display = XOpenDisplay(name);
  if (!display) {
    problem = std::string("could not connect to ") + name;
    return nullptr;
  }
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  if (DefaultDepth(display, DefaultScreen(display)) != 24 || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF || ImageByteOrder(display) != LSBFirst) {
    XCloseDisplay(display);
    problem = std::string(name) + " is not a 24-bit true-colour display";
    return nullptr;
  }
  std::unique_ptr<X11Window> window(new X11Window);
  window->display_ = display;
  XSetIOErrorExitHandler(display, &X11Window::connectionLostHandler, window.get());
  window->shmAvailable_ = XShmQueryExtension(display) == True && !std::getenv("KV_NO_XSHM");
  window->deleteAtom_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
  window->protocolsAtom_ = XInternAtom(display, "WM_PROTOCOLS", False);
  return window;
}

void X11Window::connectionLostHandler(Display*, void* self) {
  static_cast<X11Window*>(self)->lost_ = true;
}

X11Window::~X11Window() {
  destroySurface();
  if (window_ && !lost_)
    XDestroyWindow(display_, window_);
  // Also after a lost connection: the request goes nowhere, but the GC's memory is ours to free.
  if (gc_)
    XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

float X11Window::displayScale() const {
  const char* resources = lost_ ? nullptr : XResourceManagerString(display_);
  const float dpi = resources ? parseDpi(resources) : 0.0f;
  return dpi > 0.0f ? dpi / 96.0f : 1.0f;
}

IntRect X11Window::workArea() const {
  return lost_ ? IntRect{} : screenWorkArea(display_);
}

FrameEstimate X11Window::estimateFrame(FrameExtents& extents) const {
  // Window managers answer at once; the limit only guards against one that claims to and never does.
  constexpr std::chrono::milliseconds kAnswerLimit(500);
  return lost_ ? FrameEstimate::NoWindowManager : estimateFrameExtents(display_, kAnswerLimit, extents);
}

IntRect X11Window::workAreaAt(int x, int y) const {
  return lost_ ? IntRect{} : visage::workAreaAt(display_, x, y);
}

IntRect X11Window::shownBounds() const {
  XWindowAttributes attributes{};
  if (lost_ || !window_ || !XGetWindowAttributes(display_, window_, &attributes))
    return {};
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
    return {};
  return {x, y, x + attributes.width, y + attributes.height};
}

FrameEstimate X11Window::shownFrame(FrameExtents& extents) const {
  return lost_ || !window_ ? FrameEstimate::NoWindowManager : shownFrameExtents(display_, window_, extents);
}

void X11Window::create(const IntRect& bounds) {
  if (lost_ || window_)
    return;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display_, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | EnterWindowMask | LeaveWindowMask;
  created_ = {bounds.x0, bounds.y0, bounds.x0 + std::max(bounds.width(), 1), bounds.y0 + std::max(bounds.height(), 1)};
  window_ = XCreateWindow(display_, RootWindow(display_, screen), created_.x0, created_.y0,
                          static_cast<unsigned>(created_.width()), static_cast<unsigned>(created_.height()), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  Atom protocols[] = {deleteAtom_};
  XSetWMProtocols(display_, window_, protocols, 1);
  setProcessIdentity();
  gc_ = XCreateGC(display_, window_, 0, nullptr);
}

void X11Window::setSize(int width, int height) {
  if (!lost_ && window_)
    XResizeWindow(display_, window_, std::max(width, 1), std::max(height, 1));
}

void X11Window::setBounds(const IntRect& bounds) {
  if (!lost_ && window_)
    XMoveResizeWindow(display_, window_, bounds.x0, bounds.y0, std::max(bounds.width(), 1),
                      std::max(bounds.height(), 1));
}

void X11Window::setProcessIdentity() {
  const long pid = static_cast<long>(getpid());  // format 32 travels as long in Xlib
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0)
    return;  // without the machine the process id means nothing to a window manager
  XTextProperty property{};
  char* list[] = {host};
  if (XStringListToTextProperty(list, 1, &property)) {
    XSetWMClientMachine(display_, window_, &property);
    XFree(property.value);
  }
}

void X11Window::setClass(const std::string& instance, const std::string& className) {
  if (lost_ || !window_)
    return;
  std::string instanceName = instance;
  std::string classText = className;
  XClassHint hint{instanceName.data(), classText.data()};
  XSetClassHint(display_, window_, &hint);
}

void X11Window::setTitle(const std::string& title) {
  if (lost_ || !window_)
    return;
  // WM_NAME in the encoding that window managers of every age read, and _NET_WM_NAME in UTF-8.
  XTextProperty property{};
  char* list[] = {const_cast<char*>(title.c_str())};
  if (Xutf8TextListToTextProperty(display_, list, 1, XStdICCTextStyle, &property) >= Success) {
    XSetWMName(display_, window_, &property);
    XSetWMIconName(display_, window_, &property);
    XFree(property.value);
  }
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_ICON_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
}

void X11Window::setSizeHints(int minWidth, int minHeight, int aspectWidth, int aspectHeight) {
  if (lost_ || !window_)
    return;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints)
    return;
  // Without a named position many window managers place a new window by rules of their own, on
  // the primary monitor say, which may be smaller than the one the size was chosen for.
  hints->flags = PMinSize | PPosition;
  hints->x = created_.x0;
  hints->y = created_.y0;
  hints->min_width = std::max(minWidth, 1);
  hints->min_height = std::max(minHeight, 1);
  if (aspectWidth > 0 && aspectHeight > 0) {
    hints->flags |= PAspect;
    hints->min_aspect.x = hints->max_aspect.x = aspectWidth;
    hints->min_aspect.y = hints->max_aspect.y = aspectHeight;
  }
  XSetWMNormalHints(display_, window_, hints);
  XFree(hints);
}

void X11Window::map() {
  if (!lost_ && window_) {
    XMapWindow(display_, window_);
    // Title, hints and the map request all reach the server before show() returns: a flush alone
    // lets a window manager or another client that asks at once find the window without them.
    XSync(display_, False);
  }
}

void X11Window::unmap() {
  if (!lost_ && window_) {
    XUnmapWindow(display_, window_);
    // A flush alone leaves the server free to answer another client's query first, which would
    // still find the window on screen.
    XSync(display_, False);
  }
}

int X11Window::fd() const {
  return ConnectionNumber(display_);
}

bool X11Window::flushAndCheckQueued() {
  if (lost_)
    return false;
  return XEventsQueued(display_, QueuedAfterFlush) > 0 && !lost_;
}

bool X11Window::nextEvent(Event& event) {
  while (!lost_ && XPending(display_) > 0 && !lost_) {
    XEvent x;
    XNextEvent(display_, &x);
    if (x.xany.window != window_)
      continue;
    switch (x.type) {
      case Expose:
        event.type = Event::Type::Exposed;
        event.area = {x.xexpose.x, x.xexpose.y, x.xexpose.x + x.xexpose.width, x.xexpose.y + x.xexpose.height};
        return true;
      case ConfigureNotify:
        event.type = Event::Type::Resized;
        event.width = x.xconfigure.width;
        event.height = x.xconfigure.height;
        return true;
      case MapNotify:
        event.type = Event::Type::Mapped;
        return true;
      case UnmapNotify:
        event.type = Event::Type::Unmapped;
        return true;
      case MotionNotify:
        event.type = Event::Type::PointerMoved;
        event.x = x.xmotion.x;
        event.y = x.xmotion.y;
        return true;
      case EnterNotify:
        if (x.xcrossing.mode == NotifyGrab)
          continue;
        event.type = Event::Type::PointerMoved;
        event.x = x.xcrossing.x;
        event.y = x.xcrossing.y;
        return true;
      case LeaveNotify:
        if (x.xcrossing.mode != NotifyNormal)
          continue;
        event.type = Event::Type::PointerLeft;
        return true;
      case ButtonPress:
      case ButtonRelease: {
        const unsigned int button = x.xbutton.button;
        event.x = x.xbutton.x;
        event.y = x.xbutton.y;
        if (button >= 4 && button <= 7) {
          if (x.type == ButtonRelease)
            continue;
          event.type = Event::Type::WheelMoved;
          event.wheelX = button == 6 ? 1.0f : button == 7 ? -1.0f : 0.0f;
          event.wheelY = button == 4 ? 1.0f : button == 5 ? -1.0f : 0.0f;
          return true;
        }
        event.type = x.type == ButtonPress ? Event::Type::ButtonPressed : Event::Type::ButtonReleased;
        event.button = static_cast<int>(button);
        return true;
      }
      case ClientMessage:
        if (x.xclient.message_type == protocolsAtom_ && x.xclient.format == 32 &&
            static_cast<unsigned long>(x.xclient.data.l[0]) == deleteAtom_) {
          event.type = Event::Type::CloseRequested;
          return true;
        }
        continue;
      default:
        continue;
    }
  }
  return false;
}

void X11Window::dropPendingInput() {
  if (lost_ || !window_)
    return;
  // The round trip brings in every event that the server produced before it.
  XSync(display_, False);
  XEvent event;
  constexpr long kInput = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
  while (!lost_ && XCheckWindowEvent(display_, window_, kInput, &event)) {
  }
}

void X11Window::destroySurface() {
  if (!image_)
    return;
  image_->surface.reset();
  if (image_->image) {
    image_->image->data = nullptr;  // the pixels belong to the segment or the vector
    XDestroyImage(image_->image);
  }
  if (image_->usesShm) {
    if (!lost_)
      XShmDetach(display_, &image_->shm);
    shmdt(image_->shm.shmaddr);
  }
  image_.reset();
}

cairo_surface_t* X11Window::surface(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (hasSurface(width, height))
    return image_->surface.get();
  destroySurface();
  if (!lost_)
    XSync(display_, False);  // the server may still read the old segment
  auto image = std::make_unique<Image>();
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  const std::size_t bytes = static_cast<std::size_t>(stride) * height;
  Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
  unsigned char* pixels = nullptr;

  if (shmAvailable_ && !lost_) {
    image->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (image->shm.shmid >= 0) {
      void* address = shmat(image->shm.shmid, nullptr, 0);
      if (address != reinterpret_cast<void*>(-1)) {
        image->shm.shmaddr = static_cast<char*>(address);
        image->shm.readOnly = True;
        gAttachFailed = false;
        XErrorHandler previous = XSetErrorHandler(attachErrorHandler);
        const bool attached = XShmAttach(display_, &image->shm) == True;
        XSync(display_, False);
        XSetErrorHandler(previous);
        if (attached && !gAttachFailed) {
          image->usesShm = true;
          pixels = reinterpret_cast<unsigned char*>(address);
        } else {
          shmdt(address);
          shmAvailable_ = false;  // a remote server: plain images from now on
        }
      }
      shmctl(image->shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    }
  }
  if (image->usesShm) {
    image->image = XShmCreateImage(display_, visual, 24, ZPixmap, reinterpret_cast<char*>(pixels), &image->shm,
                                   width, height);
  } else {
    image->pixels.assign(bytes, 0);
    pixels = image->pixels.data();
    image->image = XCreateImage(display_, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels), width, height,
                                32, stride);
  }
  image->surface.reset(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
  image_ = std::move(image);
  return image_->surface.get();
}

bool X11Window::hasSurface(int width, int height) const {
  return image_ && cairo_image_surface_get_width(image_->surface.get()) == width &&
         cairo_image_surface_get_height(image_->surface.get()) == height;
}

void X11Window::present(const std::vector<IntRect>& areas) {
  if (lost_ || !image_ || !image_->image || !window_)
    return;
  cairo_surface_flush(image_->surface.get());
  const IntRect whole{0, 0, cairo_image_surface_get_width(image_->surface.get()),
                      cairo_image_surface_get_height(image_->surface.get())};
  for (const IntRect& requested : areas) {
    const IntRect area = requested.intersection(whole);
    if (area.isEmpty())
      continue;
    if (image_->usesShm)
      XShmPutImage(display_, window_, gc_, image_->image, area.x0, area.y0, area.x0, area.y0,
                   static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()), False);
    else
      XPutImage(display_, window_, gc_, image_->image, area.x0, area.y0, area.x0, area.y0,
                static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
  }
  // With shared memory the server reads the pixels after the request: wait, so that the next
  // frame does not draw into them too early.
  if (image_->usesShm)
    XSync(display_, False);
  else
    XFlush(display_);
}

}  // namespace visage
