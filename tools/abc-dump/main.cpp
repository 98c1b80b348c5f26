// Lists what the ActionScript 3 code of an SWF movie is made of: its SymbolClass links, and for
// each DoABC tag the classes with their base classes and traits, the scripts, and the names the
// code refers to.
//
//   build/tools/abc-dump/abc-dump [--code] movie.swf
//
// With --code it also prints every method body's instructions, named by the class and trait they
// belong to, and a count of each instruction the code uses.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/swf/avm2/abc.hpp"
#include "platform/swf/movie_data.hpp"
#include "tools/abc-dump/disassemble.hpp"

using namespace platform::swf;

namespace {

using abc_dump::name_of;

// The array is indexed by the TraitKind's numeric value, so its order has to match the enum's.
const char* kind_name(avm2::TraitKind k) {
  static const char* names[] = {"var", "method", "get", "set", "class", "function", "const"};
  return names[static_cast<int>(k)];
}

// Prints one line per trait. Slots and constants with a declared type get a colon and the type;
// type index 0 means no type, so such a trait prints no colon.
void traits(const avm2::AbcFile& f, const std::vector<avm2::Trait>& list, const char* indent) {
  for (const avm2::Trait& t : list) {
    bool typed = (t.kind == avm2::TraitKind::Slot || t.kind == avm2::TraitKind::Const) && t.type_name != 0;
    std::printf("%s%s %s%s%s\n", indent, kind_name(t.kind), name_of(f, t.name).c_str(), typed ? ":" : "",
                typed ? name_of(f, t.type_name).c_str() : "");
  }
}

// What each method is: "Clock()" for a constructor, "Clock.get hours", "script 3"...; closures
// and methods no trait names are left out.
std::map<std::uint32_t, std::string> method_labels(const avm2::AbcFile& f) {
  // The map is keyed by method index. emplace keeps the first label, so a method reached twice
  // keeps the label it got first: initialisers before traits, classes before scripts.
  std::map<std::uint32_t, std::string> labels;
  auto of_traits = [&](const std::string& owner, const std::vector<avm2::Trait>& list, const char* prefix) {
    for (const avm2::Trait& t : list) {
      if (t.kind == avm2::TraitKind::Method || t.kind == avm2::TraitKind::Getter ||
          t.kind == avm2::TraitKind::Setter || t.kind == avm2::TraitKind::Function) {
        // Getters and setters get "get " or "set " after the prefix, so a static getter hours on
        // Clock reads "Clock.static get hours".
        const char* accessor = t.kind == avm2::TraitKind::Getter ? "get " : t.kind == avm2::TraitKind::Setter ? "set " : "";
        labels.emplace(t.index, owner + "." + prefix + accessor + name_of(f, t.name));
      }
    }
  };
  // instances and classes are read at the same index i, each class's static part paired with the
  // instance at that index.
  for (std::size_t i = 0; i < f.instances.size(); ++i) {
    std::string c = name_of(f, f.instances[i].name);
    labels.emplace(f.instances[i].init, c + "()");
    labels.emplace(f.classes[i].init, c + " class initialiser");
    of_traits(c, f.instances[i].traits, "");
    of_traits(c, f.classes[i].traits, "static ");
  }
  for (std::size_t i = 0; i < f.scripts.size(); ++i) {
    labels.emplace(f.scripts[i].init, fmt::format("script {}", i));
    of_traits(fmt::format("script {}", i), f.scripts[i].traits, "");
  }
  return labels;
}

// Only methods with a body are printed, and one that no initialiser or trait names prints as
// (function). counts carries over all methods, so the final line totals the whole DoABC block in
// mnemonic order.
void code(const avm2::AbcFile& f) {
  auto labels = method_labels(f);
  std::map<std::string, unsigned> counts;
  for (std::uint32_t m = 0; m < f.methods.size(); ++m) {
    if (!f.methods[m].body) continue;
    auto it = labels.find(m);
    std::printf("  method %u %s\n", m, it != labels.end() ? it->second.c_str() : "(function)");
    abc_dump::disassemble(f, m, stdout, counts);
  }
  std::printf("instructions:");
  for (const auto& [name, n] : counts) std::printf(" %s %u", name.c_str(), n);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // --code is recognised only as the first of exactly two arguments, and the movie is always the
  // last argument.
  bool with_code = argc == 3 && std::string(argv[1]) == "--code";
  if (argc != 2 && !with_code) {
    std::fprintf(stderr, "usage: abc-dump [--code] MOVIE.swf\n");
    return 2;
  }
  // A file that cannot be opened gives an empty byte vector; there is no separate check that the
  // open succeeded.
  std::ifstream in(argv[argc - 1], std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto movie = detail::load_movie(bytes);
  if (!movie) {
    std::fprintf(stderr, "abc-dump: %s\n", movie.error().message.c_str());
    return 1;
  }
  const detail::MovieData& m = **movie;
  std::printf("actionscript3 %s, %zu DoABC tags\n", m.actionscript3 ? "yes" : "no", m.abc_blocks.size());
  for (const auto& link : m.symbol_classes) std::printf("symbol %u -> %s\n", link.character, link.class_name.c_str());
  for (const auto& block : m.abc_blocks) {
    // A tag or ABC block that fails to parse prints its error, and the loop moves on, so one bad
    // block does not hide the others.
    auto tag = avm2::parse_do_abc(block.tag_body, block.with_header);
    if (!tag) {
      std::printf("DoABC: %s\n", tag.error().message.c_str());
      continue;
    }
    auto file = avm2::parse_abc(tag->abc);
    if (!file) {
      std::printf("DoABC \"%s\": %s\n", tag->name.c_str(), file.error().message.c_str());
      continue;
    }
    const avm2::AbcFile& f = *file;
    // Frames print one higher than block.frame, so a block with frame 0 prints "in frame 1".
    std::printf("DoABC \"%s\" in frame %u: %zu methods, %zu classes, %zu scripts\n", tag->name.c_str(), block.frame + 1,
                f.methods.size(), f.instances.size(), f.scripts.size());
    for (std::size_t i = 0; i < f.instances.size(); ++i) {
      std::printf("class %s extends %s\n", name_of(f, f.instances[i].name).c_str(),
                  name_of(f, f.instances[i].super_name).c_str());
      traits(f, f.instances[i].traits, "  ");
      traits(f, f.classes[i].traits, "  static ");
    }
    for (const auto& s : f.scripts) traits(f, s.traits, "script ");
    std::set<std::string> names;
    // Starts from index 1, leaving out entry 0; the set sorts the names and drops duplicates
    // before they print.
    for (std::size_t i = 1; i < f.pool.multinames.size(); ++i) names.insert(name_of(f, static_cast<std::uint32_t>(i)));
    std::printf("names:");
    for (const auto& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
    if (with_code) code(f);
  }
  return 0;
}
