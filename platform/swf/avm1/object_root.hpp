#pragma once

namespace platform::swf::avm1 {

class Heap;
class Object;

// Keeps one object of a VM's heap alive from outside the VM: a clip holds its timeline variables
// in one. It starts empty; the VM fills it the first time it needs the object. When the VM goes
// first, the root is emptied; when the root goes first, the object becomes collectable.
class ObjectRoot {
 public:
  ObjectRoot() = default;
  ~ObjectRoot();
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;
  ObjectRoot(ObjectRoot&& other) noexcept;
  ObjectRoot& operator=(ObjectRoot&& other) noexcept;

  Object* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  friend class Heap;
  void unlink();

  Heap* heap_ = nullptr;
  Object* object_ = nullptr;
  ObjectRoot* prev_ = nullptr;
  ObjectRoot* next_ = nullptr;
};

}  // namespace platform::swf::avm1
