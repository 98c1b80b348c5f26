// Runs the ActionScript 3 code of an SWF movie in the script machine alone, without a player: loads
// its DoABC tags, constructs the main timeline's class and sends it frame events, printing what the
// scripts trace and every error that stops them. The display classes are stand-ins written here in
// ABC: dynamic classes with one movie clip frame whose methods do nothing but return their first
// argument, whose frame script 0 runs when it is added, whose common properties trace what a script
// sets them to, and whose variables typed as display classes are filled as a timeline fills them. A
// way to see how far a movie's own code gets and which parts of the language it needs.
//
//   build/tools/abc-dump/abc-run MOVIE.swf [FRAMES] [HH:MM:SS]
//
// With --player it plays the movie in the player instead, display classes and all, for FRAMES
// frames, printing the traces and each new script error.
//
//   build/tools/abc-dump/abc-run --player MOVIE.swf [FRAMES] [HH:MM:SS]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/swf/avm2/abc.hpp"
#include "platform/swf/cpu_backend.hpp"
#include "platform/swf/player.hpp"
#include "platform/swf/player_core.hpp"
#include "platform/swf/avm2/vm.hpp"
#include "platform/swf/movie_data.hpp"
#include "tools/clock-movie/abc_assembler.hpp"

using namespace platform::swf;
namespace abc = clock_movie::abc;
using abc::Op;

namespace {

// 2026-12-17 at the given time, local time equal to UTC; the monotonic clock moves on with each frame.
struct RunClock : avm2::DateClock {
  // wall is the start time in milliseconds, set by main. mono counts the milliseconds of frames
  // played and is added to wall in now_ms, so the date moves on by one frame period each frame.
  double wall = 0, mono = 0;
  double now_ms() const override { return wall + mono; }
  // A zero offset for every date makes local time read the same as UTC.
  std::int32_t local_offset_minutes(double) const override { return 0; }
  double monotonic_ms() const override { return mono; }
};

// A class to define and the class it extends, both by unqualified name.
struct StandIn {
  const char* name;
  const char* base;
};

// The stand-in classes, bases before the classes that extend them.
constexpr StandIn kStandIns[] = {
    {"DisplayObject", "EventDispatcher"}, {"InteractiveObject", "DisplayObject"},
    {"DisplayObjectContainer", "InteractiveObject"}, {"Sprite", "DisplayObjectContainer"},
    {"MovieClip", "Sprite"}, {"Shape", "DisplayObject"}, {"Bitmap", "DisplayObject"},
    {"SimpleButton", "InteractiveObject"}, {"Stage", "DisplayObjectContainer"},
    {"TextField", "InteractiveObject"}, {"Loader", "DisplayObjectContainer"}, {"LoaderInfo", "EventDispatcher"},
    {"Graphics", "Object"}, {"Font", "Object"}, {"TextFormat", "Object"}, {"ContextMenu", "Object"},
    {"ContextMenuItem", "EventDispatcher"}, {"ColorTransform", "Object"}, {"URLRequest", "Object"},
    {"URLVariables", "Object"}, {"URLLoader", "EventDispatcher"}, {"Sound", "EventDispatcher"},
    {"SoundChannel", "EventDispatcher"}, {"MouseEvent", "Event"}, {"ContextMenuEvent", "Event"},
    {"FocusEvent", "Event"}, {"Rectangle", "Object"}, {"Point", "Object"}, {"Matrix", "Object"},
    {"ExternalInterface", "Object"}, {"StageAlign", "Object"}, {"StageScaleMode", "Object"},
    {"TextFieldAutoSize", "Object"}, {"TextFieldType", "Object"}, {"URLRequestMethod", "Object"},
};

constexpr const char* kMethods[] = {
    "addChild", "addChildAt", "removeChild", "removeChildAt", "getChildAt", "getChildByName", "contains",
    "gotoAndStop", "gotoAndPlay", "stop", "play", "nextFrame", "prevFrame", "hideBuiltInItems", "load", "unload",
    "setTextFormat", "startDrag", "stopDrag", "lineStyle", "beginFill", "endFill", "moveTo", "lineTo", "drawRect",
    "drawCircle", "clear", "close", "addCallback", "call", "registerFont", "localToGlobal", "globalToLocal",
    "setChildIndex", "swapChildren", "hitTestPoint", "hitTestObject", "getBounds", "invalidate",
};

// Each of these properties gets a getter and a setter. The setter stores the value in a hidden
// "__name" property and traces the label "name =" with the value.
constexpr const char* kTracedProperties[] = {"rotation", "x", "y", "text", "htmlText", "visible", "scaleX",
                                             "scaleY", "alpha", "width", "height"};

// The display objects a player places on a timeline before its class's constructor runs: for the
// class of the main timeline and of each library symbol, the instance names of the first frame's
// objects and the class each is made as, by the class's local name.
using Children = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
// Reads the main timeline for a link to character 0, or a sprite's timeline otherwise; a link to
// any other kind of character is skipped. Only first-frame PlaceObject tags with both an instance
// name and a character count, and a class is listed only when at least one child is found.
Children timeline_children(const detail::MovieData& movie) {
  auto local = [](std::string name) {
    // Keeps what follows the last dot, so flash.display.MovieClip becomes MovieClip; a name
    // without a dot is kept whole.
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    return name;
  };
  // A character linked to a class by SymbolClass takes that class. Otherwise its kind picks the
  // display class, and any other kind becomes a Shape. An unknown id gives an empty name, and the
  // child is then dropped.
  auto class_of = [&](std::uint16_t id) -> std::string {
    for (const auto& link : movie.symbol_classes) {
      if (link.character == id) return local(link.class_name);
    }
    auto it = movie.characters.find(id);
    if (it == movie.characters.end()) return "";
    if (std::holds_alternative<detail::Sprite>(it->second)) return "MovieClip";
    if (std::holds_alternative<detail::EditText>(it->second)) return "TextField";
    if (std::holds_alternative<detail::Button>(it->second)) return "SimpleButton";
    return "Shape";
  };
  Children out;
  for (const auto& link : movie.symbol_classes) {
    const detail::Timeline* timeline = &movie.timeline;
    if (link.character != 0) {
      auto it = movie.characters.find(link.character);
      if (it == movie.characters.end() || !std::holds_alternative<detail::Sprite>(it->second)) continue;
      timeline = &std::get<detail::Sprite>(it->second).timeline;
    }
    std::vector<std::pair<std::string, std::string>> named;
    if (!timeline->frames.empty()) {
      for (const auto& tag : timeline->frames.front()) {
        const auto* place = std::get_if<detail::PlaceObject>(&tag);
        if (place && place->name && place->character) {
          std::string type = class_of(*place->character);
          if (!type.empty()) named.emplace_back(*place->name, type);
        }
      }
    }
    if (!named.empty()) out.emplace_back(local(link.class_name), std::move(named));
  }
  return out;
}

// An ABC file that defines the stand-ins.
std::vector<std::uint8_t> stand_ins(const Children& children) {
  // Every body gets the same fixed limits: stack 8, 4 locals, scope depth 0 to 16.
  abc::File f;
  auto body = [&](abc::Code& c, abc::Method sig = {}) {
    std::uint32_t m = f.method(sig);
    f.body(m, c, {.max_stack = 8, .local_count = 4, .init_scope_depth = 0, .max_scope_depth = 16});
    return m;
  };
  // Every method begins by pushing this onto the scope stack, so lookups in the body can find the
  // object's own traits.
  auto fresh = [] {
    abc::Code c;
    c.op(Op::GetLocal0).op(Op::PushScope);
    return c;
  };
  // Script slot holding the one Stage object; the stage and root getters read it.
  const std::uint32_t stage_slot = f.qname("", "__stage");

  // The stand-in methods, each giving back its argument.
  auto stand_in_methods = [&] {
    std::vector<abc::Trait> traits;
    for (const char* name : kMethods) {
      abc::Code c = fresh();
      // Local 1 is the first argument, local 0 being this.
      c.op(Op::GetLocal1).op(Op::ReturnValue);
      traits.push_back(abc::Trait::method(f.qname("", name), body(c, {.param_types = {0}, .flags = 0x08,
                                                                      .optional = {abc::Constant{}}})));
    }
    return traits;
  };
  std::vector<abc::Trait> display_traits = stand_in_methods();
  {
    // addFrameScript(0, f): runs f at once.
    abc::Code c = fresh();
    // Only frame 0 runs the function; any other frame number jumps straight to the return. The
    // function is called with this as receiver and no arguments, and its result is popped.
    auto skip = c.new_label();
    c.op(Op::GetLocal1).push_byte(0).jump(Op::IfNe, skip);
    c.op(Op::GetLocal2).op(Op::GetLocal0).op(Op::Call, 0).op(Op::Pop);
    c.bind(skip).op(Op::ReturnVoid);
    display_traits.push_back(abc::Trait::method(f.qname("", "addFrameScript"), body(c, {.param_types = {0, 0}})));
  }
  for (const char* name : kTracedProperties) {
    // The value lives in a separate "__name" property, since assigning to name itself would call
    // this setter again.
    const std::uint32_t hidden = f.qname("", std::string("__") + name);
    abc::Code get = fresh();
    get.op(Op::GetLocal0).op(Op::GetProperty, hidden).op(Op::ReturnValue);
    abc::Code set = fresh();
    set.op(Op::GetLocal0).op(Op::GetLocal1).op(Op::SetProperty, hidden);
    // trace is called with two arguments, the label and the new value, so setting x to 5 traces "x
    // =" and 5.
    set.op(Op::FindPropStrict, f.qname("", "trace")).op(Op::PushString, f.string(std::string(name) + " ="));
    set.op(Op::GetLocal1).op(Op::CallPropVoid, f.qname("", "trace"), 2).op(Op::ReturnVoid);
    display_traits.push_back(abc::Trait::method(f.qname("", name), body(get), abc::Trait::Kind::Getter));
    display_traits.push_back(abc::Trait::method(f.qname("", name), body(set, {.param_types = {0}}), abc::Trait::Kind::Setter));
  }
  for (const char* name : {"framesLoaded", "totalFrames", "currentFrame"}) {
    abc::Code c = fresh();
    c.push_byte(1).op(Op::ReturnValue);
    display_traits.push_back(abc::Trait::method(f.qname("", name), body(c), abc::Trait::Kind::Getter));
  }
  const std::uint32_t loader_info_slot = f.qname("", "__loaderInfo");
  const std::uint32_t parent = f.qname("", "__parent"), is_root = f.qname("", "__root");
  {
    // stage: the one Stage for the document and for what a timeline placed; null before then.
    abc::Code c = fresh();
    auto off = c.new_label();
    // __root and __parent are combined with bitor. A zero result takes the jump and returns null;
    // any other result returns the Stage from the script slot.
    c.op(Op::GetLocal0).op(Op::GetProperty, is_root).op(Op::GetLocal0).op(Op::GetProperty, parent).op(Op::BitOr);
    c.jump(Op::IfFalse, off).op(Op::GetLex, stage_slot).op(Op::ReturnValue);
    c.bind(off).op(Op::PushNull).op(Op::ReturnValue);
    display_traits.push_back(abc::Trait::method(f.qname("", "stage"), body(c), abc::Trait::Kind::Getter));
  }
  {
    abc::Code c = fresh();
    c.op(Op::GetLocal0).op(Op::GetProperty, parent).op(Op::ReturnValue);
    display_traits.push_back(abc::Trait::method(f.qname("", "parent"), body(c), abc::Trait::Kind::Getter));
  }
  for (const char* name : {"loaderInfo", "root"}) {
    abc::Code c = fresh();
    // loaderInfo returns the script's LoaderInfo. root returns the same Stage slot that stage
    // does, without the stage getter's check.
    c.op(Op::GetLex, std::string(name) == "loaderInfo" ? loader_info_slot : stage_slot).op(Op::ReturnValue);
    display_traits.push_back(abc::Trait::method(f.qname("", name), body(c), abc::Trait::Kind::Getter));
  }
  std::vector<abc::Trait> static_traits = stand_in_methods();

  // The script initialiser makes each class with newclass on top of its base, in kStandIns order.
  // That is why bases must come first: getlex of the base has to find a class already stored.
  abc::Code script = fresh();
  std::vector<abc::Trait> script_traits;
  for (const StandIn& s : kStandIns) {
    abc::Code init = fresh();
    // Each instance initialiser calls its base constructor with no arguments before anything else.
    init.op(Op::GetLocal0).op(Op::ConstructSuper, 0);
    if (std::string(s.name) == "DisplayObject") {
      // The first display object made once the movie is loaded is its document.
      auto later = init.new_label();
      const std::uint32_t pending = f.qname("", "__document_pending");
      // Once __document_pending is true, the next DisplayObject constructed marks itself __root
      // and clears the flag; every later one jumps to `later`.
      init.op(Op::GetLex, pending).jump(Op::IfFalse, later);
      init.op(Op::GetLocal0).op(Op::PushTrue).op(Op::SetProperty, f.qname("", "__root"));
      init.op(Op::FindProperty, pending).op(Op::PushFalse).op(Op::SetProperty, pending);
      init.bind(later);
      // Every display object is then passed to __fill, whatever its class.
      init.op(Op::FindPropStrict, f.qname("", "__fill")).op(Op::GetLocal0).op(Op::CallPropVoid, f.qname("", "__fill"), 1);
    }
    // ContextMenu instances start with an empty customItems array.
    if (std::string(s.name) == "ContextMenu") init.op(Op::GetLocal0).op(Op::NewArray, 0).op(Op::SetProperty, f.qname("", "customItems"));
    init.op(Op::ReturnVoid);
    abc::Code cinit = fresh();
    cinit.op(Op::ReturnVoid);
    std::string base = s.base;
    // Only classes that extend Object, EventDispatcher or Event directly get the shared display
    // traits; the rest inherit them. DisplayObject gets them by extending EventDispatcher, and
    // MovieClip reaches them through Sprite and its bases.
    bool display = base == "Object" || base == "EventDispatcher" || base == "Event";
    bool statics = std::string(s.name) == "ExternalInterface";
    std::uint32_t c = f.add_class({.name = f.qname("", s.name),
                                   .super_name = f.qname("", s.base),
                                   .flags = 0,
                                   .instance_init = body(init),
                                   .instance_traits = display ? display_traits : std::vector<abc::Trait>{},
                                   .class_init = body(cinit),
                                   .class_traits = statics ? static_traits : std::vector<abc::Trait>{}});
    // getscopeobject 0 is the global object, on which initproperty stores the new class under its
    // name.
    script.op(Op::GetScopeObject, 0).op(Op::GetLex, f.qname("", s.base)).op(Op::NewClass, c);
    script.op(Op::InitProperty, f.qname("", s.name));
    script_traits.push_back(abc::Trait::class_(f.qname("", s.name), c));
  }
  // __fill(o): gives o the timeline children its class names, made as a player places them, at
  // most a few levels deep.
  {
    // __depth counts fills in progress. At 6 or more __fill returns at once, which bounds the
    // recursion, since each child constructed runs __fill again. Its slot starts at 100, so __fill
    // does nothing until the script initialiser sets it to 0.
    const std::uint32_t depth = f.qname("", "__depth");
    abc::Code c = fresh();
    auto done = c.new_label();
    c.op(Op::GetLex, depth).push_byte(6).jump(Op::IfGe, done);
    // __depth is incremented before the children are made and decremented after them, so it counts
    // only the fills running at that moment.
    c.op(Op::FindProperty, depth).op(Op::GetLex, depth).op(Op::Increment).op(Op::SetProperty, depth);
    for (const auto& [cls, slots] : children) {
      auto next = c.new_label();
      // istypelate tests o against each class listed in children. Because a subclass instance also
      // matches, both o's own class and any listed class it extends can add children.
      c.op(Op::GetLocal1).op(Op::GetLex, f.qname("", cls)).op(Op::IsTypeLate).jump(Op::IfFalse, next);
      for (const auto& [slot, type] : slots) {
        // o[slot] = new Type(); o[slot].__parent = o; o[slot].dispatchEvent(new Event("addedToStage"))
        c.op(Op::GetLocal1).op(Op::FindPropStrict, f.qname("", type)).op(Op::ConstructProp, f.qname("", type), 0);
        // dup keeps the new child on the stack: the first setproperty sets child.__parent = o, and
        // the second stores the child on o under the slot name.
        c.op(Op::Dup).op(Op::GetLocal1).op(Op::SetProperty, f.qname("", "__parent"));
        c.op(Op::SetProperty, f.qname("", slot));
        c.op(Op::GetLocal1).op(Op::GetProperty, f.qname("", slot));
        c.op(Op::FindPropStrict, f.qname("", "Event")).op(Op::PushString, f.string("addedToStage"));
        c.op(Op::ConstructProp, f.qname("", "Event"), 1).op(Op::CallPropVoid, f.qname("", "dispatchEvent"), 1);
      }
      c.bind(next);
    }
    c.op(Op::FindProperty, depth).op(Op::GetLex, depth).op(Op::Decrement).op(Op::SetProperty, depth);
    c.bind(done).op(Op::ReturnVoid);
    script_traits.push_back(abc::Trait::method(f.qname("", "__fill"), body(c, {.param_types = {0}})));
    // Off until the movie's classes are there.
    script_traits.push_back(abc::Trait::slot(depth, 0, 0, abc::Constant{0x03, f.integer(100)}));
  }
  // The one Stage, with its loader info's parameters.
  script.op(Op::GetScopeObject, 0).op(Op::FindPropStrict, f.qname("", "Stage")).op(Op::ConstructProp, f.qname("", "Stage"), 0);
  // A stage of 550 by 400, the same as the viewport play gives the player.
  script.op(Op::Dup).push_short(550).op(Op::SetProperty, f.qname("", "stageWidth"));
  script.op(Op::Dup).push_short(400).op(Op::SetProperty, f.qname("", "stageHeight"));
  script.op(Op::InitProperty, stage_slot);
  script.op(Op::GetScopeObject, 0).op(Op::FindPropStrict, f.qname("", "LoaderInfo")).op(Op::ConstructProp, f.qname("", "LoaderInfo"), 0);
  // parameters is an empty object, so a script reading a loader parameter finds no entries.
  script.op(Op::Dup).op(Op::NewObject, 0).op(Op::SetProperty, f.qname("", "parameters"));
  script.op(Op::InitProperty, loader_info_slot);
  // ExternalInterface.available reads false for any script that checks it.
  script.op(Op::GetLex, f.qname("", "ExternalInterface")).op(Op::PushFalse).op(Op::SetProperty, f.qname("", "available"));
  // __depth is set to 0 only after the Stage is constructed, so the Stage's constructor found
  // __depth at 100 and filled nothing.
  script.op(Op::FindProperty, f.qname("", "__depth")).push_byte(0).op(Op::SetProperty, f.qname("", "__depth"));
  script.op(Op::FindProperty, f.qname("", "__document_pending")).op(Op::PushTrue).op(Op::SetProperty, f.qname("", "__document_pending"));
  script.op(Op::ReturnVoid);
  script_traits.push_back(abc::Trait::slot(stage_slot));
  script_traits.push_back(abc::Trait::slot(loader_info_slot));
  script_traits.push_back(abc::Trait::slot(f.qname("", "__document_pending"), 0, 0, abc::Constant{0x0A, 0x0A}));
  // The script's traits declare the classes, __fill and the slots; f.bytes serialises the file for
  // Vm::load.
  f.script(body(script), script_traits);
  return f.bytes();
}

}  // namespace

// Plays the whole movie in the player with a CPU renderer and a 550 by 400 viewport. The player
// shares the RunClock, so its dates use the time chosen on the command line.
int play(const std::vector<std::uint8_t>& bytes, std::shared_ptr<RunClock> clock, int frames) {
  auto movie = Movie::from_bytes(bytes, "file:///movie.swf", std::nullopt);
  if (!movie) {
    std::fprintf(stderr, "abc-run: %s\n", movie.error().message.c_str());
    return 1;
  }
  auto canvas = std::make_shared<CpuCanvas>();
  auto player = PlayerBuilder()
                    .with_movie(std::move(*movie))
                    .with_renderer(make_cpu_backend(canvas))
                    .with_autoplay(true)
                    .with_viewport_dimensions(550, 400, 1.0)
                    .with_date_clock(clock)
                    .build();
  // The player is used through the guard lock returns; when no guard comes back, play returns 1.
  auto guard = player->lock();
  if (!guard) return 1;
  Player& p = **guard;
  p.core().set_trace_sink([](std::string_view line) { std::printf("trace: %.*s\n", static_cast<int>(line.size()), line.data()); });
  std::optional<std::string> last;
  // Iteration 0 advances by 0 ms, running the first frame without moving the clock. Each later
  // iteration advances 1000/24 ms, about 41.7, so FRAMES frames take FRAMES+1 advances.
  for (int i = 0; i <= frames; ++i) {
    double step = i == 0 ? 0 : 1000.0 / 24;
    clock->mono += step;
    p.advance(step);
    // An error prints only when it differs from the last one seen, so a script failing the same
    // way every frame prints once. A change back to no error prints nothing.
    if (p.last_script_error() != last) {
      last = p.last_script_error();
      if (last) std::printf("frame %d: %s\n", i, last->c_str());
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  // --player is taken off the front, so the remaining arguments parse the same way in both modes.
  bool player = argc > 1 && std::string(argv[1]) == "--player";
  if (player) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: abc-run [--player] MOVIE.swf [FRAMES] [HH:MM:SS]\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number, and then no frames run.
  int frames = argc > 2 ? std::atoi(argv[2]) : 3;
  int h = 10, m = 8, s = 33;
  // The default time is 10:08:33, and a third argument must give all three fields.
  if (argc > 3 && std::sscanf(argv[3], "%d:%d:%d", &h, &m, &s) != 3) {
    std::fprintf(stderr, "abc-run: the time is HH:MM:SS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto clock = std::make_shared<RunClock>();
  // ((h*60+m)*60+s)*1000 for 10:08:33 adds 36513000 ms to the midnight base.
  clock->wall = 1797465600000.0 + ((h * 60 + m) * 60 + s) * 1000.0;  // 2026-12-17T00:00:00Z
  if (player) return play(bytes, clock, frames);
  auto movie = detail::load_movie(bytes);
  if (!movie) {
    std::fprintf(stderr, "abc-run: %s\n", movie.error().message.c_str());
    return 1;
  }
  avm2::Vm vm(clock);
  vm.set_trace_sink([](std::string_view line) { std::printf("trace: %.*s\n", static_cast<int>(line.size()), line.data()); });
  auto report = [](const char* what, const std::expected<void, avm2::Error>& r) {
    if (!r) std::printf("%s: %s\n", what, r.error().message.c_str());
  };
  // Blocks that fail to parse are reported and left out of the load.
  std::vector<std::span<const std::uint8_t>> blocks;
  for (const auto& block : (*movie)->abc_blocks) {
    auto tag = avm2::parse_do_abc(block.tag_body, block.with_header);
    if (!tag) {
      std::printf("DoABC: %s\n", tag.error().message.c_str());
      continue;
    }
    blocks.push_back(tag->abc);
  }
  report("stand-ins", vm.load(stand_ins(timeline_children(**movie))));
  for (auto block : blocks) report("load", vm.load(block));
  // Only the class linked to character 0, the main timeline, is constructed here; other classes
  // are made only when the scripts make them.
  for (const auto& link : (*movie)->symbol_classes) {
    if (link.character != 0) continue;
    std::printf("constructing %s\n", link.class_name.c_str());
    auto made = vm.construct(link.class_name);
    if (!made) std::printf("construct: %s\n", made.error().message.c_str());
  }
  // Each frame moves the monotonic clock one 24 fps period, then broadcasts enterFrame and runs
  // due timers, in that order.
  for (int i = 0; i < frames; ++i) {
    clock->mono += 1000.0 / 24;
    std::printf("frame %d\n", i + 1);
    report("enterFrame", vm.broadcast("enterFrame"));
    report("timers", vm.run_timers());
  }
  // Count of objects the machine still holds after the last frame.
  std::printf("live objects: %zu\n", vm.live_objects());
  return 0;
}
