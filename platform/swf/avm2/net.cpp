// flash.net and the Loader of flash.display. The player loads and opens nothing, so loads fail
// quietly: a load starts nothing and no event follows it, as the player's navigation does nothing.
#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

using V = const Value&;
using A = std::span<const Value>;

// Reads argument i, or undefined when the call passed fewer arguments, so a constructor called
// with none never indexes past the span.
Value arg(A args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }
// Shared by every load, close, unload, menu and navigation call below: it ignores receiver and
// arguments and returns a default Value, so no request starts and no event is dispatched.
Value nothing(Interpreter&, V, A) { return {}; }

}  // namespace

void Display::install_net(Interpreter& vm) {
  ClassDef* object = vm.native_class("Object");
  ClassDef* dispatcher = vm.native_class("EventDispatcher");
  ClassDef* event = vm.native_class("Event");
  vm.define_native(
      "URLRequest", object,
      [](Interpreter& vm, V cls, A args) {
        // The instance is made from the called class's own ClassDef, so a script subclass of
        // URLRequest gets objects of its subclass; url is null when no argument is given, else the
        // argument as a string, so new URLRequest(5) has url "5".
        Object* r = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        r->set_prop("url", arg(args, 0).is_undefined() ? Value::null() : Value::string(vm.to_string(arg(args, 0))));
        r->set_prop("method", Value::string("GET"));
        r->set_prop("data", Value::null());
        return Value::object(r);
      },
      nullptr);
  vm.define_native(
      "URLVariables", object,
      [](Interpreter& vm, V cls, A) { return Value::object(vm.make(Object::Kind::Plain, cls.as_object()->class_def)); },
      nullptr);
  // URLLoader extends EventDispatcher so scripts can add listeners; since load does nothing, data
  // stays undefined and both byte counts stay 0.
  ClassDef* url_loader = vm.define_native(
      "URLLoader", dispatcher,
      [](Interpreter& vm, V cls, A) {
        Object* l = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        l->set_prop("data", Value::undefined());
        l->set_prop("dataFormat", Value::string("text"));
        l->set_prop("bytesLoaded", Value::number(0));
        l->set_prop("bytesTotal", Value::number(0));
        return Value::object(l);
      },
      nullptr);
  vm.add_method(url_loader, "load", nothing);
  vm.add_method(url_loader, "close", nothing);

  // Loader extends DisplayObjectContainer and each instance is tied to a sprite node with no
  // symbol class, so it can be added to the display list like any container.
  ClassDef* loader = vm.define_native(
      "Loader", vm.native_class("DisplayObjectContainer"),
      [](Interpreter& vm, V cls, A) {
        Object* o = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        attach_node(vm, o, NodeKind::Sprite, "");
        // LoaderInfo is looked up only when a Loader is constructed, which comes after this
        // installer has defined it below; the info points back to its Loader, and content stays
        // null because nothing ever loads.
        Object* info = vm.make(Object::Kind::Plain, vm.native_class("LoaderInfo"));
        info->set_prop("loader", Value::object(o));
        o->set_prop("contentLoaderInfo", Value::object(info));
        o->set_prop("content", Value::null());
        return Value::object(o);
      },
      nullptr);
  for (const char* name : {"load", "loadBytes", "unload", "unloadAndStop", "close"}) vm.add_method(loader, name, nothing);
  // No constructor: LoaderInfo objects come only from the Loader constructor above.
  vm.define_native("LoaderInfo", dispatcher, nullptr, nullptr);

  // Menus: nothing reaches a screen saver's menu, so none of their events ever comes.
  ClassDef* menu = vm.define_native(
      "ContextMenu", dispatcher,
      [](Interpreter& vm, V cls, A) {
        // customItems starts as an empty array that scripts may push items into; builtInItems is a
        // plain object with no properties.
        Object* m = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        m->set_prop("customItems", Value::object(vm.make_array({})));
        m->set_prop("builtInItems", Value::object(vm.make(Object::Kind::Plain)));
        return Value::object(m);
      },
      nullptr);
  vm.add_method(menu, "hideBuiltInItems", nothing);
  vm.define_native(
      "ContextMenuItem", dispatcher,
      [](Interpreter& vm, V cls, A args) {
        Object* item = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        item->set_prop("caption", Value::string(vm.to_string(arg(args, 0))));
        // True only when a second argument is given and its number is not 0: true gives 1 and so
        // true, "0" gives false, and "abc" gives NaN, which is not 0, and so true.
        item->set_prop("separatorBefore", Value::boolean(args.size() > 1 && vm.to_number(args[1]) != 0));
        item->set_prop("enabled", Value::boolean(true));
        item->set_prop("visible", Value::boolean(true));
        return Value::object(item);
      },
      nullptr);

  // Both error events reuse Event's constructor, so they are built exactly as an Event is; the
  // constants only give scripts the type strings to listen for.
  ClassDef* io_error = vm.define_native("IOErrorEvent", event, vm.native_class("Event")->construct, nullptr);
  vm.add_constant(io_error, "IO_ERROR", Value::string("ioError"));
  ClassDef* security_error = vm.define_native("SecurityErrorEvent", event, vm.native_class("Event")->construct, nullptr);
  vm.add_constant(security_error, "SECURITY_ERROR", Value::string("securityError"));
  // Navigation functions exist so scripts that call them run on, but they open nothing.
  for (const char* name : {"navigateToURL", "sendToURL"}) vm.add_global_function(name, nothing);
}

}  // namespace platform::swf::avm2
