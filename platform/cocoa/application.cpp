// NSApplication: the shared application, which records terminate: and sheet ends.

#include "platform/cocoa/internal.hpp"
#include "platform/cocoa/views.hpp"

namespace platform::cocoa {

namespace detail {

namespace {

struct ApplicationState : ObjectState {};

// The one shared application: made on the first sharedApplication call and returned by every later
// one, null until then.
Id the_application = nullptr;

// A function-local static, so the handler exists from its first use whatever order files are
// initialised in.
std::function<void()>& terminate_handler() {
  static std::function<void()> handler;
  return handler;
}

Id shared_application(Id cls, Sel) {
  if (the_application == nullptr) the_application = keep_for_good(alloc(reinterpret_cast<objc::Class>(cls)));  // kept for good
  return the_application;
}
// terminate: only counts the call, keeps the sender and runs the handler if one is set; with none
// set it returns and the process goes on.
void terminate(Id, Sel, Id sender) {
  auto& r = records();
  ++r.terminate_calls;
  r.terminate_sender = sender;
  if (terminate_handler()) terminate_handler()();
}
// Each endSheet: is recorded as the sheet with the application that received it, before end_sheet
// acts on the sheet.
void application_end_sheet(Id self, Sel, Id sheet) {
  records().sheet_ends.push_back({sheet, self});
  end_sheet(sheet);
}

}  // namespace

std::expected<void, std::string> register_application() {
  auto app = define_class("NSApplication", "NSObject",
                          {
                              {"terminate:", objc::imp(terminate), "v@:@"},
                              {"endSheet:", objc::imp(application_end_sheet), "v@:@"},
                          },
                          {
                              {"sharedApplication", objc::imp(shared_application), "@@:"},
                          },
                          make_state<ApplicationState>);
  if (!app) return std::unexpected(app.error());
  return {};
}

}  // namespace detail

void set_terminate_handler(std::function<void()> handler) { detail::terminate_handler() = std::move(handler); }

namespace inspect {

int terminate_calls() { return detail::records().terminate_calls; }
Id terminate_sender() { return detail::records().terminate_sender; }
std::vector<SheetEnd> sheet_ends() { return detail::records().sheet_ends; }
// Null until sharedApplication has been sent at least once.
Id application() { return detail::the_application; }

}  // namespace inspect

}  // namespace platform::cocoa
