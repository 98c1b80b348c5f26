/*
 * Memory management for one VM: Heap owns every Object and frees those not reached from the marks
 * the caller makes plus every ObjectRoot. ObjectRoot entries form a doubly linked list headed by
 * the heap, so roots join and leave in constant time. A collection runs in order: mark() the
 * caller's roots, then sweep(), which traces and frees the rest and returns an estimate of live
 * bytes.
 */
#include "platform/swf/avm1/object.hpp"

#include <algorithm>

namespace platform::swf::avm1 {

// ObjectRoot: an intrusive list of the heap's external roots.

ObjectRoot::~ObjectRoot() { unlink(); }

ObjectRoot::ObjectRoot(ObjectRoot&& other) noexcept { *this = std::move(other); }

ObjectRoot& ObjectRoot::operator=(ObjectRoot&& other) noexcept {
  if (this == &other) return *this;
  // Leaves any list this root was on, then takes `other`'s object; `other` is unlinked before
  // attaching, so it ends detached.
  unlink();
  if (other.heap_ != nullptr) {
    Heap* heap = other.heap_;
    Object* object = other.object_;
    other.unlink();
    heap->attach(*this, object);
  }
  return *this;
}

void ObjectRoot::unlink() {
  if (heap_ == nullptr) return;
  if (prev_ != nullptr) prev_->next_ = next_;
  else heap_->roots_ = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
  heap_ = nullptr;
  object_ = nullptr;
  prev_ = next_ = nullptr;
}

Heap::~Heap() {
  while (roots_ != nullptr) roots_->unlink();
}

Object* Heap::make(Object::Kind kind, Object* proto) {
  objects_.push_back(std::make_unique<Object>(kind));
  Object* o = objects_.back().get();
  o->proto = proto;
  // A fixed estimate; it counts toward allocated_since_sweep, which the interpreter watches to
  // decide when to collect.
  note_allocation(sizeof(Object) + 64);
  return o;
}

void Heap::attach(ObjectRoot& root, Object* object) {
  // Unlinks first so the root is never on two lists.
  root.unlink();
  root.heap_ = this;
  root.object_ = object;
  root.next_ = roots_;
  if (roots_ != nullptr) roots_->prev_ = &root;
  roots_ = &root;
}

void Heap::mark(const Value& v) {
  if (v.is_object()) mark(v.as_object());
}

void Heap::mark(Object* o) {
  // The mark bit stops cycles and repeat visits.
  if (o == nullptr || o->marked) return;
  o->marked = true;
  gray_.push_back(o);
}

void Heap::trace() {
  for (ObjectRoot* r = roots_; r != nullptr; r = r->next_) mark(r->object_);
  while (!gray_.empty()) {
    Object* o = gray_.back();
    gray_.pop_back();
    mark(o->proto);
    for (const auto& [key, slot] : o->props) {
      mark(slot.value);
      mark(slot.getter);
      mark(slot.setter);
    }
    for (Object* i : o->interfaces) mark(i);
    mark(o->bound_this);
    mark(o->super_constructor);
    for (const Value& v : o->elements) mark(v);
    for (const Value& v : o->scope) mark(v);
  }
}

std::size_t Heap::footprint(const Object& o) {
  std::size_t bytes = sizeof(Object) + o.text.size() + (o.elements.capacity() - o.elements.size()) * sizeof(Value) +
                      o.interfaces.capacity() * sizeof(Object*) + value_bytes(o.bound_this);
  for (const auto& [key, slot] : o.props) bytes += 64 + key.size() + slot.name.size() + value_bytes(slot.value);
  for (const Value& v : o.elements) bytes += value_bytes(v);
  for (const Value& v : o.scope) bytes += value_bytes(v);  // what a closure closes over
  // A body shared by several closures is not counted for any of them.
  if (o.code && o.code.use_count() == 1) bytes += o.code->bytes.size();
  return bytes;
}

std::size_t Heap::sweep() {
  trace();
  std::size_t live = 0;
  // Marked objects move to the front; erasing the tail destroys the unreached ones.
  auto keep = std::partition(objects_.begin(), objects_.end(), [](const std::unique_ptr<Object>& o) { return o->marked; });
  objects_.erase(keep, objects_.end());
  for (auto& o : objects_) {
    // Clears marks so the next trace starts fresh.
    o->marked = false;
    live += footprint(*o);
  }
  allocated_since_sweep = 0;
  return live;
}

}  // namespace platform::swf::avm1
