// flash.events and flash.utils.Timer: EventDispatcher with its listeners, Event and TimerEvent,
// frame events broadcast to every listener, and timers on the player's clock, which also run
// flash.utils' setTimeout and setInterval.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/swf/avm2/interpreter.hpp"

namespace platform::swf::avm2 {
namespace {

// A missing argument reads as undefined, so callers treat an absent argument and an explicit
// undefined the same way.
Value arg(std::span<const Value> args, std::size_t i) { return i < args.size() ? args[i] : Value::undefined(); }

// Native methods use this to reach the receiver's Object; a receiver that is not an object raises
// TypeError 1034.
Object* object_of(Interpreter& vm, const Value& self) {
  if (!self.is_object()) vm.throw_error("TypeError", "The receiver is not an object.", 1034);
  return self.as_object();
}

// These three types are the ones broadcast() sends to every tracked target and that note_listener
// records in broadcasters_.
bool frame_event(std::string_view type) { return type == "enterFrame" || type == "exitFrame" || type == "frameConstructed"; }

// A method closure made again for the same method of the same object is the same listener.
bool same_function(const Value& x, const Value& y) {
  // Two objects that are one object always match; otherwise both must be closures of the same
  // method index in the same abc and be bound to the same object, so a closure with no bound
  // object matches only itself.
  if (!x.is_object() || !y.is_object()) return false;
  Object *a = x.as_object(), *b = y.as_object();
  return a == b || (a->method.abc && a->method.abc == b->method.abc && a->method.index == b->method.index &&
                    a->bound_this.is_object() && b->bound_this.is_object() &&
                    a->bound_this.as_object() == b->bound_this.as_object());
}

// An event's state, as bits of its Object::number: stopImmediatePropagation was called (no
// further listener hears it), preventDefault was.
constexpr int kStoppedNow = 1, kDefaultPrevented = 2;

// Timers shorter than this fire at this interval, as players clamp them.
constexpr double kMinTimerDelay = 16;

}  // namespace

// Groups the two installers that install_events runs: the event and Timer classes, then the global
// timeout and interval functions.
struct Events {
  static void install(Interpreter& vm);
  static void install_intervals(Interpreter& vm);
};

// Adds the target to broadcasters_ at most once, charging for the linear search; broadcast() later
// drops targets that no longer listen for any frame type.
void Interpreter::note_listener(Object* target, std::string_view type) {
  if (frame_event(type)) charge_elements(broadcasters_.size());
  if (frame_event(type) && std::find(broadcasters_.begin(), broadcasters_.end(), target) == broadcasters_.end()) {
    broadcasters_.push_back(target);
  }
}

// Events built here are never cancelable, so preventDefault leaves their state bits unchanged.
Value Interpreter::make_event(std::string_view class_name, std::string_view type) {
  Object* e = make(Object::Kind::Plain, native_class(class_name));
  e->set_prop("type", Value::string(std::string(type)));
  e->set_prop("bubbles", Value::boolean(false));
  e->set_prop("cancelable", Value::boolean(false));
  return Value::object(e);
}

// A non-object event is ignored; target and currentTarget are both the dispatcher because there is
// no propagation through a display list.
void Interpreter::dispatch(Object* target, const Value& event) {
  if (!event.is_object()) return;
  std::string type = to_string(get_property(event, "type"));
  event.as_object()->set_prop("target", Value::object(target));
  event.as_object()->set_prop("currentTarget", Value::object(target));
  // Listeners added or removed during the dispatch do not change who hears this event.
  // Higher priorities first, then in the order they were added.
  std::vector<std::pair<std::size_t, Object::Listener>> now;
  charge_elements(target->listeners.size());
  for (const auto& l : target->listeners) {
    if (l.type == type) now.emplace_back(now.size(), l);
  }
  std::sort(now.begin(), now.end(), [](const auto& a, const auto& b) {
    return a.second.priority != b.second.priority ? a.second.priority > b.second.priority : a.first < b.first;
  });
  Object* e = event.as_object();
  // Clearing only the stopped bit lets an event that was stopped earlier be dispatched again,
  // while a prevented default stays recorded for dispatchEvent's result.
  e->number = static_cast<double>(static_cast<int>(e->number) & ~kStoppedNow);
  for (const auto& [order, l] : now) {
    Value arg = event;
    // Each listener is called with the dispatcher as this and the event as its one argument.
    call(l.function, Value::object(target), std::span(&arg, 1));
    // Checked after each call, so the listener that calls stopImmediatePropagation still finishes
    // but no later one runs.
    if (static_cast<int>(e->number) & kStoppedNow) break;
  }
}

// Resets the start time, throw site and instruction count before running body, turns a ScriptStop
// into an Error carrying its limit and an uncaught ScriptThrow into the error uncaught() builds.
std::expected<void, Error> Interpreter::run_guarded(const std::function<void()>& body) {
  auto counted = count_strings();
  run_started_ms_ = clock_->monotonic_ms();
  throw_site_.clear();
  instructions_ = 0;
  std::expected<void, Error> result;
  try {
    body();
  } catch (const ScriptStop& s) {
    result = std::unexpected(Error{s.message, s.limit});
  } catch (const ScriptThrow& t) {
    result = std::unexpected(uncaught(t));
  }
  // Depth and stack use go back to zero whether body returned or threw one of the two caught
  // exceptions.
  depth_ = 0;
  stack_in_use_ = 0;
  return result;
}

void Interpreter::broadcast(std::string_view type) {
  // Iterating a copy keeps targets added by listeners during this broadcast from hearing it until
  // the next one.
  std::vector<Object*> targets = broadcasters_;
  for (Object* t : targets) {
    bool listens = std::any_of(t->listeners.begin(), t->listeners.end(), [&](const auto& l) { return l.type == type; });
    // Each listening target gets its own fresh Event.
    if (listens) dispatch(t, make_event("Event", type));
  }
  // Pruning uses all three frame types, so a target that listens only for exitFrame stays tracked
  // during an enterFrame broadcast.
  std::erase_if(broadcasters_, [](Object* t) {
    return std::none_of(t->listeners.begin(), t->listeners.end(), [](const auto& l) { return frame_event(l.type); });
  });
}

// A running timer is left alone, so calling start again does not push back its next firing time.
void Interpreter::start_timer(Object* timer) {
  if (timer->timer_running) return;
  timer->timer_running = true;
  // With delay 100 the first firing is 100 ms from now; with delay 5 it is 16 ms from now.
  timer->timer_next = clock_->monotonic_ms() + std::max(timer->timer_delay, kMinTimerDelay);
  timers_.push_back(timer);
}

void Interpreter::run_timers() {
  double now = clock_->monotonic_ms();
  // Collecting due timers first means a timer started by a listener during this call waits for a
  // later call.
  std::vector<Object*> due;
  for (Object* t : timers_) {
    if (t->timer_running && now >= t->timer_next) due.push_back(t);
  }
  // A timer fires at most once a call; one that fell behind starts again from now.
  for (Object* t : due) {
    // A listener of an earlier due timer may have stopped or cleared this one.
    if (!t->timer_running) continue;
    double delay = std::max(t->timer_delay, kMinTimerDelay);
    // With next 1000 and delay 100, a call at 1050 sets next to 1100; a call at 1350 sets it to
    // 1350 instead of 1100.
    t->timer_next = std::max(t->timer_next + delay, now);
    t->timer_count += 1;
    // A repeat count of 0 fires forever; with 3, the third firing is the last.
    bool last = t->timer_repeat > 0 && t->timer_count >= t->timer_repeat;
    // Cleared before dispatch, so timer listeners see running as false on the final timer event.
    if (last) t->timer_running = false;
    dispatch(t, make_event("TimerEvent", "timer"));
    if (last) dispatch(t, make_event("TimerEvent", "timerComplete"));
  }
  // Drops timers that were stopped, reset, cleared or finished.
  std::erase_if(timers_, [](Object* t) { return !t->timer_running; });
}

void Events::install(Interpreter& vm) {
  using V = const Value&;
  using A = std::span<const Value>;
  ClassDef* object = vm.native_class("Object");
  // Builds an instance of the class actually being constructed, so subclasses get their own
  // class_def.
  auto plain = [](Interpreter& vm, V cls, A) {
    return Value::object(vm.make(Object::Kind::Plain, cls.as_object()->class_def));
  };
  ClassDef* dispatcher = vm.define_native("EventDispatcher", object, plain, nullptr);
  // Arguments are type, listener, an unused third argument and priority; adding the same function
  // again for the same type does nothing and keeps its first priority.
  vm.add_method(dispatcher, "addEventListener", [](Interpreter& vm, V self, A args) {
    Object* o = object_of(vm, self);
    std::string type = vm.to_string(arg(args, 0));
    Value fn = arg(args, 1);
    if (!fn.is_object()) vm.throw_error("TypeError", "Parameter listener must be non-null.", 2007);
    vm.charge_elements(o->listeners.size());
    for (const auto& l : o->listeners) {
      if (l.type == type && same_function(l.function, fn)) return Value{};
    }
    // Checked only after the duplicate search, so re-adding an existing listener never hits the
    // limit.
    if (o->listeners.size() >= 4096) vm.stop("An object has too many event listeners");
    vm.note_allocation(type.size() + 64);
    o->listeners.push_back({type, fn, args.size() > 3 ? vm.to_number(args[3]) : 0});
    vm.note_listener(o, type);
    return Value{};
  });
  // Removes every matching entry; a listener removed during a dispatch still hears that event
  // because dispatch works on a snapshot.
  vm.add_method(dispatcher, "removeEventListener", [](Interpreter& vm, V self, A args) {
    Object* o = object_of(vm, self);
    std::string type = vm.to_string(arg(args, 0));
    Value fn = arg(args, 1);
    vm.charge_elements(o->listeners.size());
    // A non-object listener matches nothing, since same_function is false for it.
    std::erase_if(o->listeners, [&](const Object::Listener& l) { return l.type == type && same_function(l.function, fn); });
    return Value{};
  });
  vm.add_method(dispatcher, "hasEventListener", [](Interpreter& vm, V self, A args) {
    Object* o = object_of(vm, self);
    std::string type = vm.to_string(arg(args, 0));
    vm.charge_elements(o->listeners.size());
    return Value::boolean(std::any_of(o->listeners.begin(), o->listeners.end(), [&](const auto& l) { return l.type == type; }));
  });
  // Returns false only when preventDefault set the default-prevented bit, which stays set across
  // later dispatches of the same event.
  vm.add_method(dispatcher, "dispatchEvent", [](Interpreter& vm, V self, A args) {
    Value event = arg(args, 0);
    if (!event.is_object()) vm.throw_error("TypeError", "Parameter event must be non-null.", 2007);
    vm.dispatch(object_of(vm, self), event);
    return Value::boolean(!(static_cast<int>(event.as_object()->number) & kDefaultPrevented));
  });

  // Arguments are type, bubbles and cancelable; flag applies the script language's truthiness, so
  // undefined, null, false, 0, NaN and the empty string give false, while the string "0" or any
  // object gives true.
  auto event_construct = [](Interpreter& vm, V cls, A args) {
    Object* e = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
    e->set_prop("type", Value::string(vm.to_string(arg(args, 0))));
    auto flag = [&](std::size_t i) {
      Value v = arg(args, i);
      return !v.is_nullish() && !(v.is_boolean() && !v.as_boolean()) &&
             !(v.is_number() && (v.as_number() == 0 || std::isnan(v.as_number()))) && !(v.is_string() && v.as_string().empty());
    };
    e->set_prop("bubbles", Value::boolean(flag(1)));
    e->set_prop("cancelable", Value::boolean(flag(2)));
    return Value::object(e);
  };
  ClassDef* event = vm.define_native("Event", object, event_construct, nullptr);
  for (auto [name, text] : {std::pair{"ENTER_FRAME", "enterFrame"}, {"EXIT_FRAME", "exitFrame"},
                            {"FRAME_CONSTRUCTED", "frameConstructed"}, {"ADDED", "added"},
                            {"ADDED_TO_STAGE", "addedToStage"}, {"REMOVED", "removed"},
                            {"REMOVED_FROM_STAGE", "removedFromStage"}, {"COMPLETE", "complete"},
                            {"RESIZE", "resize"}, {"CHANGE", "change"}, {"INIT", "init"}, {"OPEN", "open"},
                            {"ACTIVATE", "activate"}, {"DEACTIVATE", "deactivate"}, {"RENDER", "render"},
                            {"CLOSE", "close"}, {"CANCEL", "cancel"}, {"SELECT", "select"}, {"SCROLL", "scroll"},
                            {"UNLOAD", "unload"}, {"SOUND_COMPLETE", "soundComplete"}, {"MOUSE_LEAVE", "mouseLeave"},
                            {"FULLSCREEN", "fullScreen"}, {"TAB_CHILDREN_CHANGE", "tabChildrenChange"}}) {
    vm.add_constant(event, name, Value::string(text));
  }
  // ORs the bit into the event's number, keeping any bit already set.
  static constexpr auto set_state = [](Interpreter& vm, V self, int bit) {
    Object* e = object_of(vm, self);
    e->number = static_cast<double>(static_cast<int>(e->number) | bit);
    return Value{};
  };
  vm.add_method(event, "stopImmediatePropagation", [](Interpreter& vm, V self, A) { return set_state(vm, self, kStoppedNow); });
  // Events do not travel through the display list here, so there is no propagation to stop.
  vm.add_method(event, "stopPropagation", [](Interpreter&, V, A) { return Value{}; });
  // Only a cancelable property that is the boolean true allows preventing the default.
  vm.add_method(event, "preventDefault", [](Interpreter& vm, V self, A) {
    if (vm.get_property(self, "cancelable").is_boolean() && vm.get_property(self, "cancelable").as_boolean()) {
      set_state(vm, self, kDefaultPrevented);
    }
    return Value{};
  });
  vm.add_method(event, "isDefaultPrevented", [](Interpreter& vm, V self, A) {
    return Value::boolean(static_cast<int>(object_of(vm, self)->number) & kDefaultPrevented);
  });
  // Copies every live property, including target and currentTarget once dispatched, onto a new
  // object of the same class; the state bits in number are not copied.
  vm.add_method(event, "clone", [](Interpreter& vm, V self, A) {
    Object* from = object_of(vm, self);
    Object* e = vm.make(Object::Kind::Plain, from->cls);
    vm.charge_elements(from->props.size());
    for (std::size_t i = 0; i < from->props.size(); ++i) {
      if (from->prop_live(i)) e->set_prop(from->props[i].first, from->props[i].second);
    }
    return Value::object(e);
  });
  vm.add_method(event, "toString", [](Interpreter& vm, V self, A) {
    Object* e = object_of(vm, self);
    // A class-less event prints under the name Event.
    return Value::string(fmt::format("[{} type=\"{}\" bubbles={} cancelable={}]", e->cls ? e->cls->name : "Event",
                                     vm.to_string(vm.get_property(self, "type")), vm.to_string(vm.get_property(self, "bubbles")),
                                     vm.to_string(vm.get_property(self, "cancelable"))));
  });
  // The other event classes of flash.events, with the names of their types.
  struct Kind {
    const char* name;
    std::vector<std::pair<const char*, const char*>> types;
  };
  const Kind kinds[] = {
      {"MouseEvent", {{"CLICK", "click"}, {"DOUBLE_CLICK", "doubleClick"}, {"MOUSE_DOWN", "mouseDown"},
                      {"MOUSE_UP", "mouseUp"}, {"MOUSE_MOVE", "mouseMove"}, {"MOUSE_OVER", "mouseOver"},
                      {"MOUSE_OUT", "mouseOut"}, {"ROLL_OVER", "rollOver"}, {"ROLL_OUT", "rollOut"},
                      {"MOUSE_WHEEL", "mouseWheel"}}},
      {"KeyboardEvent", {{"KEY_DOWN", "keyDown"}, {"KEY_UP", "keyUp"}}},
      {"FocusEvent", {{"FOCUS_IN", "focusIn"}, {"FOCUS_OUT", "focusOut"}, {"KEY_FOCUS_CHANGE", "keyFocusChange"},
                      {"MOUSE_FOCUS_CHANGE", "mouseFocusChange"}}},
      {"TextEvent", {{"LINK", "link"}, {"TEXT_INPUT", "textInput"}}},
      {"ProgressEvent", {{"PROGRESS", "progress"}, {"SOCKET_DATA", "socketData"}}},
      {"ContextMenuEvent", {{"MENU_ITEM_SELECT", "menuItemSelect"}, {"MENU_SELECT", "menuSelect"}}},
      {"ErrorEvent", {{"ERROR", "error"}}},
  };
  // Every subclass shares event_construct, so constructors accept only type, bubbles and
  // cancelable and set no class-specific fields.
  for (const Kind& k : kinds) {
    ClassDef* c = vm.define_native(k.name, event, event_construct, nullptr);
    for (const auto& [name, text] : k.types) vm.add_constant(c, name, Value::string(text));
  }
  ClassDef* timer_event = vm.define_native("TimerEvent", event, event_construct, nullptr);
  vm.add_constant(timer_event, "TIMER", Value::string("timer"));
  vm.add_constant(timer_event, "TIMER_COMPLETE", Value::string("timerComplete"));
  // Does nothing; no redraw is requested.
  vm.add_method(timer_event, "updateAfterEvent", [](Interpreter&, V, A) { return Value{}; });

  ClassDef* timer = vm.define_native(
      "Timer", dispatcher,
      [](Interpreter& vm, V cls, A args) {
        Object* t = vm.make(Object::Kind::Plain, cls.as_object()->class_def);
        double delay = vm.to_number(arg(args, 0));
        // A NaN delay fails the first test, and an infinite one fails the second.
        if (!(delay >= 0) || !std::isfinite(delay)) vm.throw_error("RangeError", "The delay specified is negative or not a finite number.", 2066);
        t->timer_delay = delay;
        double repeat = args.size() > 1 ? vm.to_number(args[1]) : 0;
        // Non-finite or non-positive counts become 0, meaning repeat forever; 2.7 becomes 2.
        t->timer_repeat = std::isfinite(repeat) && repeat > 0 ? std::floor(repeat) : 0;
        return Value::object(t);
      },
      nullptr);
  vm.add_method(timer, "start", [](Interpreter& vm, V self, A) {
    vm.start_timer(object_of(vm, self));
    return Value{};
  });
  vm.add_method(timer, "stop", [](Interpreter& vm, V self, A) {
    // Keeps currentCount, so a later start continues counting; run_timers removes the stopped
    // timer from its list.
    object_of(vm, self)->timer_running = false;
    return Value{};
  });
  vm.add_method(timer, "reset", [](Interpreter& vm, V self, A) {
    Object* t = object_of(vm, self);
    t->timer_running = false;
    t->timer_count = 0;
    return Value{};
  });
  vm.add_getter(timer, "running", [](Interpreter& vm, V self, A) { return Value::boolean(object_of(vm, self)->timer_running); });
  vm.add_getter(timer, "currentCount", [](Interpreter& vm, V self, A) { return Value::number(object_of(vm, self)->timer_count); });
  // The setter changes only the delay used when run_timers next reschedules; the time of the next
  // firing already set stays.
  vm.add_getter(
      timer, "delay", [](Interpreter& vm, V self, A) { return Value::number(object_of(vm, self)->timer_delay); },
      [](Interpreter& vm, V self, A args) {
        double d = vm.to_number(arg(args, 0));
        if (!(d >= 0) || !std::isfinite(d)) vm.throw_error("RangeError", "The delay specified is negative or not a finite number.", 2066);
        object_of(vm, self)->timer_delay = d;
        return Value{};
      });
  // Lowering the count below currentCount makes the next firing the last one, since run_timers
  // tests count against repeat after incrementing.
  vm.add_getter(
      timer, "repeatCount", [](Interpreter& vm, V self, A) { return Value::number(object_of(vm, self)->timer_repeat); },
      [](Interpreter& vm, V self, A args) {
        double r = vm.to_number(arg(args, 0));
        object_of(vm, self)->timer_repeat = std::isfinite(r) && r > 0 ? std::floor(r) : 0;
        return Value{};
      });
}

void Events::install_intervals(Interpreter& vm) {
  using V = const Value&;
  using A = std::span<const Value>;
  // setTimeout(f, delay, ...args) and setInterval: a timer on the player's clock that calls f with
  // the arguments, once or until it is cleared; both give an id for clearTimeout and clearInterval.
  // The timer's elements hold f and its arguments.
  static constexpr auto schedule = [](Interpreter& vm, A args, bool once) {
    Value fn = arg(args, 0);
    // Only an object of the Function kind is accepted as the closure.
    if (!fn.is_object() || fn.as_object()->kind != Object::Kind::Function) {
      vm.throw_error("TypeError", "Parameter closure must be non-null.", 2007);
    }
    if (vm.intervals_.size() >= 4096) vm.stop("A script started too many timeouts and intervals");
    // A plain object, not an EventDispatcher, whose single timer listener is added directly.
    Object* t = vm.make(Object::Kind::Plain);
    double delay = vm.to_number(arg(args, 1));
    // A non-finite or non-positive delay becomes 0, which start_timer raises to 16 ms.
    t->timer_delay = std::isfinite(delay) && delay > 0 ? delay : 0;
    // A repeat of 1 makes run_timers stop the timer after its first firing; 0 keeps an interval
    // running.
    t->timer_repeat = once ? 1 : 0;
    // The id lives in the timer's number, which clear compares against.
    t->number = vm.next_interval_id_++;
    // f and the arguments after the delay.
    vm.note_allocation(args.size() * sizeof(Value));
    t->elements.push_back(fn);
    // elements[0] is the function and the rest are the extra arguments in order.
    if (args.size() > 2) t->elements.insert(t->elements.end(), args.begin() + 2, args.end());
    Object* fire = vm.make_native_function([](Interpreter& vm, V self, A) {
      Object* t = self.as_object();
      // For a timeout, run_timers has already cleared running, so its id leaves intervals_ before
      // f runs and a later clearTimeout finds nothing.
      if (!t->timer_running) std::erase(vm.intervals_, t);  // the last call of a timeout
      std::vector<Value> call_args(t->elements.begin() + 1, t->elements.end());
      const Value fn = t->elements.front();
      // f is called with null as this and the saved arguments.
      vm.call(fn, Value::null(), call_args);
      return Value{};
    });
    fire->bound_this = Value::object(t);
    t->listeners.push_back({"timer", Value::object(fire), 0});
    vm.intervals_.push_back(t);
    vm.start_timer(t);
    return Value::number(t->number);
  };
  // Both clear functions share this; an unknown id is ignored, and a cleared timer is skipped even
  // if it was already due in the current run_timers call.
  auto clear = [](Interpreter& vm, V, A args) {
    double id = vm.to_number(arg(args, 0));
    std::erase_if(vm.intervals_, [&](Object* t) {
      if (t->number != id) return false;
      t->timer_running = false;
      return true;
    });
    return Value{};
  };
  vm.add_global_function("setTimeout", [](Interpreter& vm, V, A args) { return schedule(vm, args, true); });
  vm.add_global_function("setInterval", [](Interpreter& vm, V, A args) { return schedule(vm, args, false); });
  vm.add_global_function("clearTimeout", clear);
  vm.add_global_function("clearInterval", clear);
}

// Installs the event and Timer classes, then the global timeout and interval functions.
void install_events(Interpreter& vm) {
  Events::install(vm);
  Events::install_intervals(vm);
}

}  // namespace platform::swf::avm2
