/*
 * Counts each string's bytes against the account that is current when the string is made, and
 * takes them back when its last copy goes. An account deletes itself once its opener and every
 * string it counted have released it.
 */
#include "platform/swf/avm2/value.hpp"

namespace platform::swf::avm2 {

// The current account is per thread; null means strings made at that time are not counted.
thread_local StringAccount* StringAccount::current_ = nullptr;

void StringAccount::release() {
  if (--holders_ == 0) delete this;
}

SharedString::SharedString(std::string text) : box_(new Box{.text = std::move(text)}) {
  if (StringAccount* account = StringAccount::current_) {
    account->hold();
    // The string "abc" adds 3 + 48 = 51 bytes.
    account->bytes_ += box_->text.size() + kOverhead;
    box_->account = account;
  }
}

const std::string& SharedString::text() const {
  static const std::string empty;
  // A moved-from string has no box, so it reads as a shared empty string.
  return box_ ? box_->text : empty;
}

void SharedString::destroy(Box* box) noexcept {
  if (StringAccount* account = box->account) {
    account->bytes_ -= box->text.size() + kOverhead;
    account->release();
  }
  delete box;
}

}  // namespace platform::swf::avm2
