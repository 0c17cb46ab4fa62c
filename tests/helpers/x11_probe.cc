/*
 * Implements the probe's Display: it opens an X connection with retries, installs an error handler
 * that lets calls on vanished windows fail quietly, and answers each query with direct Xlib round
 * trips on that connection. Finding a window walks the whole tree from the root depth first,
 * matching the UTF-8 title and, when asked, the owning process id, and retries until a deadline.
 * Other queries read window attributes, WM hints and properties, or copy pixels from the server.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <functional>
#include <thread>

#include "eventually.h"

namespace x11_probe {
namespace {

std::string title_of(::Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // Reads _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units, so titles over 4096 bytes are cut;
  // a window without that property gets an empty title, and WM_NAME is not consulted.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

long pid_of(::Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib returns 32-bit items as unsigned long; anything other than exactly one item leaves the
    // pid at 0.
    if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

std::optional<Window> search(::Display* display, Window root, const std::string& title, long pid) {
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &unused, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // Depth first: a child is tested, then its own subtree is searched before the next sibling, and
  // the loop stops at the first match. A viewable window with the right title but the wrong pid is
  // skipped, and its descendants are still searched.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        title_of(display, children[i]) == title && (pid == 0 || pid_of(display, children[i]) == pid)) {
      found = children[i];
    }
    if (!found) found = search(display, children[i], title, pid);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// Tests share one display: a window of another test may vanish between listing
// and reading it. Xlib's default handler would end the process for that.
int ignore_vanished_windows(::Display*, XErrorEvent*) { return 0; }

// A connection the server refuses for a moment (a burst of clients of an
// earlier test still closing) is tried again for a few seconds.
static ::Display* open_display(const char* name) {
  ::Display* display = nullptr;
  // XOpenDisplay is retried every 100 ms for up to 5 s; a null result after that makes operator
  // bool false.
  test_support::eventually([&] { return (display = XOpenDisplay(name)) != nullptr; }, std::chrono::seconds(5),
                           std::chrono::milliseconds(100));
  return display;
}

// XSetErrorHandler is process-wide, so every Display constructed replaces the handler for all
// connections.
Display::Display() : display_(open_display(nullptr)) { XSetErrorHandler(ignore_vanished_windows); }
Display::Display(const std::string& name) : display_(open_display(name.c_str())) {
  XSetErrorHandler(ignore_vanished_windows);
}
Display::~Display() {
  if (display_) XCloseDisplay(display_);
}

std::optional<Window> Display::find(const std::string& title, std::chrono::milliseconds timeout, long pid) const {
  std::optional<Window> found;
  // Repeats the full tree walk every 20 ms until a match or the timeout; nullopt when none turned
  // up.
  test_support::eventually([&] { return (found = search(display_, DefaultRootWindow(display_), title, pid)).has_value(); },
                           timeout, std::chrono::milliseconds(20));
  return found;
}

std::pair<int, int> Display::size(Window window) const {
  XWindowAttributes attributes{};
  // Attributes start zeroed, so a failed call yields 0 × 0; the size is the inside of the window,
  // without its border.
  XGetWindowAttributes(display_, window, &attributes);
  return {attributes.width, attributes.height};
}

std::pair<int, int> Display::position(Window window) const {
  int x = 0, y = 0;
  Window child = 0;
  // Maps the window's own origin into root coordinates, so under a reparenting window manager this
  // is where the client area sits on screen, not the frame.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y};
}

std::optional<Hints> Display::hints(Window window) const {
  XSizeHints size_hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &size_hints, &supplied)) return std::nullopt;
  Hints hints;
  if (size_hints.flags & PMinSize) {
    hints.min_width = size_hints.min_width;
    hints.min_height = size_hints.min_height;
  }
  // Only whether a maximum was given is kept, not its value; minimums stay 0 unless PMinSize is
  // set.
  hints.has_max = (size_hints.flags & PMaxSize) != 0;
  return hints;
}

std::vector<Rgb> Display::pixels(Window window, int& width, int& height) const {
  std::tie(width, height) = size(window);
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  std::vector<Rgb> out;
  if (!image) return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long value = XGetPixel(image, x, y);
      // Channels come from bits 16–23, 8–15 and 0–7 after masking; for example 0x336699 with masks
      // 0xff0000, 0xff00 and 0xff gives r 0x33, g 0x66, b 0x99.
      out.push_back({static_cast<unsigned char>((value & image->red_mask) >> 16),
                     static_cast<unsigned char>((value & image->green_mask) >> 8),
                     static_cast<unsigned char>(value & image->blue_mask)});
    }
  }
  XDestroyImage(image);
  return out;
}

Rgb Display::pixel(Window window, int x, int y) const {
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {};
  const unsigned long value = XGetPixel(image, 0, 0);
  Rgb rgb{static_cast<unsigned char>((value & image->red_mask) >> 16),
          static_cast<unsigned char>((value & image->green_mask) >> 8),
          static_cast<unsigned char>(value & image->blue_mask)};
  XDestroyImage(image);
  return rgb;
}

std::pair<std::string, std::string> Display::wm_class(Window window) const {
  XClassHint hint{};
  // Both names are empty when the window has no WM_CLASS.
  if (!XGetClassHint(display_, window, &hint)) return {};
  std::pair<std::string, std::string> names(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

std::vector<std::pair<int, int>> Display::icon_sizes(Window window) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<int, int>> sizes;
  // Asks for up to 2^24 items, enough to hold several large icons in one read.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_ICON", False), 0, 1 << 24, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data) {
    return sizes;
  }
  // Width, height, then width × height pixels, one icon after another; Xlib
  // hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    const auto width = items[at], height = items[at + 1];
    sizes.emplace_back(static_cast<int>(width), static_cast<int>(height));
    // Skips past this icon's pixels; for a 16×16 then 32×32 list, at goes 0, 258, 1284 and stops
    // there, since fewer than two items remain.
    at += 2 + width * height;
  }
  XFree(data);
  return sizes;
}

bool Display::stacked_above(Window upper, Window lower) const {
  // The root's children come bottom to top.
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
  int upper_at = -1, lower_at = -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == upper) upper_at = static_cast<int>(i);
    if (children[i] == lower) lower_at = static_cast<int>(i);
  }
  if (children) XFree(children);
  // Both windows must be direct children of the root; if either is not found the answer is false.
  return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

void Display::request_close(Window window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // Sent to the window itself with no event mask, so it reaches only the client that created the
  // window; XFlush pushes it out before returning.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

}  // namespace x11_probe
