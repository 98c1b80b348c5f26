/*
 * Shows 0x00RRGGBB pixel buffers on a native view through one Backend per Surface. Context::create
 * checks the display handle, and Surface::create visits the window handle to build the matching
 * backend. HeadlessBackend turns each word into RGBA bytes for a HeadlessView, and XlibBackend
 * sends the words to an X11 window with XPutImage. AppKit handles are resolved into another
 * display and window pair, and creation starts over with those. Callers call resize before
 * present, because present accepts only a buffer of exactly width × height words, and the size is
 * 1 × 1 until resized.
 */
#include "platform/present/present.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "platform/window/appkit.hpp"
#include "platform/window/headless.hpp"

namespace platform::present {

// Surface::present calls present only after checking that pixels holds exactly width × height
// words.
class Surface::Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<void, std::string> present(uint32_t width, uint32_t height,
                                                   std::span<const uint32_t> pixels) = 0;
};

namespace {

// Context::create returns this when no AppKit resolver is installed, and Surface::create passes it
// to resolve_appkit_view.
constexpr const char* kAppKitUnsupported = "AppKit views cannot be presented on this platform";

// Merges the lambdas in Surface::create into one visitor, so std::visit picks a lambda by the
// handle's alternative.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

class HeadlessBackend final : public Surface::Backend {
 public:
  explicit HeadlessBackend(std::shared_ptr<window::HeadlessView> view) : view_(std::move(view)) {}

  std::expected<void, std::string> present(uint32_t width, uint32_t height,
                                           std::span<const uint32_t> pixels) override {
    // The byte vector is kept between frames, so a frame of the same size reuses its storage. For
    // example, 0x00123456 becomes the bytes 12 34 56 ff: the casts drop the top byte, and alpha is
    // always 255.
    rgba_.resize(pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t p = pixels[i];
      rgba_[i * 4] = static_cast<uint8_t>(p >> 16);
      rgba_[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
      rgba_[i * 4 + 2] = static_cast<uint8_t>(p);
      rgba_[i * 4 + 3] = 255;
    }
    // The stride is width × 4 because the rows are packed with no gap.
    view_->present(width, height, rgba_, static_cast<std::size_t>(width) * 4);
    return {};
  }

 private:
  std::shared_ptr<window::HeadlessView> view_;
  std::vector<uint8_t> rgba_;
};

// X errors arrive through a process-wide handler; while a trap is set, they are recorded
// instead of ending the process. Used on the thread that owns the display connection.
std::atomic<int> trapped_error{0};

// Stores the code of each X error where ErrorTrap::finish reads it. Xlib ignores the returned
// value.
int record_error(Display*, XErrorEvent* event) {
  trapped_error.store(event->error_code);
  return 0;
}

class ErrorTrap {
 public:
  // Syncing first makes errors from requests sent before the trap reach the previous handler. Only
  // requests made after the trap is set are counted here.
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    trapped_error.store(0);
    previous_ = XSetErrorHandler(record_error);
  }
  // Restores the previous handler when finish was not called, for example on an early return.
  ~ErrorTrap() {
    if (!finished_) finish();
  }
  // The error text of the first failed request since the trap was set, or empty.
  std::string finish() {
    // The XSync below waits for the server to answer every request sent so far. This makes their
    // errors arrive while record_error is still installed.
    finished_ = true;
    XSync(display_, False);
    XSetErrorHandler(previous_);
    // exchange reads the code and clears it in one step, so the next trap starts from zero.
    const int code = trapped_error.exchange(0);
    if (code == 0) return {};
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    // Falls back to the numeric code when Xlib has no text for it.
    return text[0] != '\0' ? std::string(text) : "X error " + std::to_string(code);
  }

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
  bool finished_ = false;
};

// Draws on an X11 window it does not own. It frees only the GC that create made.
class XlibBackend final : public Surface::Backend {
 public:
  XlibBackend(Display* display, Window window, Visual* visual, int depth, GC gc)
      : display_(display), window_(window), visual_(visual), depth_(depth), gc_(gc) {}
  ~XlibBackend() override { XFreeGC(display_, gc_); }

  static std::expected<std::unique_ptr<XlibBackend>, std::string> create(Display* display, Window window) {
    if (display == nullptr) return std::unexpected(std::string("the X11 display handle holds no display"));
    if (window == 0) return std::unexpected(std::string("the X11 window handle holds no window"));
    // The trap turns an error for a window id the server does not know, such as BadWindow, into an
    // error message instead of letting the default handler end the process.
    ErrorTrap trap(display);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    std::string failure = trap.finish();
    if (!failure.empty() || ok == 0) {
      return std::unexpected("cannot use X11 window " + std::to_string(window) + ": " +
                             (failure.empty() ? std::string("no attributes") : failure));
    }
    Visual* visual = attributes.visual;
    // Only a TrueColor visual of depth 24 or 32 with these masks stores a pixel exactly like a
    // 0x00RRGGBB word, so present can send the words unchanged.
    if (visual == nullptr || visual->c_class != TrueColor || (attributes.depth != 24 && attributes.depth != 32) ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
      return std::unexpected(std::string("the X11 window's visual is not 24-bit true colour"));
    }
    ErrorTrap gc_trap(display);
    GC gc = XCreateGC(display, window, 0, nullptr);
    failure = gc_trap.finish();
    if (!failure.empty() || gc == nullptr) {
      // A GC that was created while an error was reported is freed here, so it does not leak.
      if (gc != nullptr) XFreeGC(display, gc);
      return std::unexpected("cannot draw on X11 window: " + failure);
    }
    return std::make_unique<XlibBackend>(display, window, visual, attributes.depth, gc);
  }

  std::expected<void, std::string> present(uint32_t width, uint32_t height,
                                           std::span<const uint32_t> pixels) override {
    // The top byte of a pixel is no alpha: on a window with an alpha channel it is made opaque.
    const uint32_t opaque = depth_ == 32 ? 0xff000000u : 0u;
    // Copies the caller's const buffer so the top byte can be set. The copy stays alive as the
    // image data until XPutImage has run.
    buffer_.resize(pixels.size());
    std::transform(pixels.begin(), pixels.end(), buffer_.begin(), [opaque](uint32_t p) { return p | opaque; });
    // Uses 32 bits a pixel with 32-bit padding and width × 4 bytes a row. Because resize limits
    // width to 32767, width × 4 fits in an int.
    XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                 reinterpret_cast<char*>(buffer_.data()), width, height, 32,
                                 static_cast<int>(width * 4));
    if (image == nullptr) return std::unexpected(std::string("cannot make an X11 image"));
    // The words are in this machine's byte order; Xlib swaps them for the server when needed.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    ErrorTrap trap(display_);
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, width, height);
    const std::string failure = trap.finish();
    // XDestroyImage frees image->data, so the pointer into buffer_ is cleared first. The vector
    // keeps its memory.
    image->data = nullptr;  // the buffer is ours
    XDestroyImage(image);
    if (!failure.empty()) return std::unexpected("cannot show the frame on X11: " + failure);
    return {};
  }

 private:
  Display* display_;
  Window window_;
  Visual* visual_;
  int depth_;
  GC gc_;
  std::vector<uint32_t> buffer_;
};

}  // namespace

// Only two cases are refused: an AppKit display with no resolver, and an Xlib display with a null
// pointer. Any other handle is wrapped as it is.
std::expected<Context, std::string> Context::create(const window::DisplayHandle& display) {
  // An AppKit display carries nothing: the window system is known once the view is resolved.
  if (std::holds_alternative<window::AppKitDisplayHandle>(display) && !window::has_appkit_resolver()) {
    return std::unexpected(std::string(kAppKitUnsupported));
  }
  if (const auto* xlib = std::get_if<window::XlibDisplayHandle>(&display); xlib != nullptr && xlib->display == nullptr) {
    return std::unexpected(std::string("the X11 display handle holds no display"));
  }
  return Context(display);
}

// These are defined here, where Backend is a complete type, because std::unique_ptr needs the
// complete type to destroy it.
Surface::Surface(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;
Surface::~Surface() = default;

std::expected<Surface, std::string> Surface::create(const Context& context, const window::WindowHandle& window) {
  return std::visit(
      Overloaded{
          [&](const window::HeadlessWindowHandle& h) -> std::expected<Surface, std::string> {
            if (!h.view) return std::unexpected(std::string("the headless window handle holds no view"));
            return Surface(std::make_unique<HeadlessBackend>(h.view));
          },
          [&](const window::XlibWindowHandle& x) -> std::expected<Surface, std::string> {
            // The window and the display must belong to the same window system. An X11 window on a
            // headless context is refused.
            const auto* display = std::get_if<window::XlibDisplayHandle>(&context.display());
            if (display == nullptr) {
              return std::unexpected(std::string("an X11 window needs an X11 display handle"));
            }
            auto backend = XlibBackend::create(static_cast<Display*>(display->display), x.window);
            if (!backend) return std::unexpected(std::move(backend.error()));
            return Surface(std::move(*backend));
          },
          [&](const window::AppKitWindowHandle& a) -> std::expected<Surface, std::string> {
            // The resolver's error message is passed through unchanged, for example "the view is
            // not in a window". The given context is not used here: a new context is made from the
            // resolved display, and creation runs again on the resolved window.
            auto resolved = window::resolve_appkit_view(a, kAppKitUnsupported);
            if (!resolved) return std::unexpected(std::move(resolved.error().message));
            auto resolved_context = Context::create(resolved->display);
            if (!resolved_context) return std::unexpected(std::move(resolved_context.error()));
            return Surface::create(*resolved_context, resolved->window);
          },
      },
      window);
}

// On any refusal the previous size stays in effect.
std::expected<void, std::string> Surface::resize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return std::unexpected("cannot size a drawing surface to " + std::to_string(width) + "x" + std::to_string(height));
  }
  // The product is taken in 64 bits so it cannot overflow. 16384 × 16384 is exactly 2^28 and is
  // accepted. 32767 × 32767 passes the per-side limits but exceeds 2^28, so it is refused.
  if (uint64_t{width} * height > (uint64_t{1} << 28) || width > 32767 || height > 32767) {
    return std::unexpected("drawing surface of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels is too large");
  }
  width_ = width;
  height_ = height;
  return {};
}

uint32_t Surface::width() const { return width_; }
uint32_t Surface::height() const { return height_; }

std::expected<void, std::string> Surface::present(std::span<const uint32_t> pixels) {
  // The size_t cast keeps the product from wrapping in 32 bits.
  if (pixels.size() != static_cast<std::size_t>(width_) * height_) {
    return std::unexpected("a buffer of " + std::to_string(pixels.size()) + " pixels does not fit a surface of " +
                           std::to_string(width_) + "x" + std::to_string(height_));
  }
  return backend_->present(width_, height_, pixels);
}

}  // namespace platform::present
