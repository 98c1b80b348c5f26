// Lists what the ActionScript 3 code of an SWF movie is made of: its SymbolClass links, and for
// each DoABC tag the classes with their base classes and traits, the scripts, and the names the
// code refers to.
//
//   build/tools/abc-dump/abc-dump movie.swf
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/swf/avm2/abc.hpp"
#include "platform/swf/movie_data.hpp"

using namespace platform::swf;

namespace {

std::string name_of(const avm2::AbcFile& f, std::uint32_t index) {
  const avm2::Multiname& m = f.pool.multinames[index];
  if (m.kind == 0) return "*";
  if (m.kind == avm2::mn_kind::kTypeName) {
    std::string out = name_of(f, m.base) + ".<";
    for (std::size_t i = 0; i < m.params.size(); ++i) out += (i ? "," : "") + name_of(f, m.params[i]);
    return out + ">";
  }
  std::string ns;
  if (m.kind == avm2::mn_kind::kQName || m.kind == avm2::mn_kind::kQNameA) {
    ns = f.string(f.pool.namespaces[m.ns].name);
    if (!ns.empty()) ns += "::";
  }
  return ns + (m.runtime_name() ? "[]" : f.string(m.name));
}

const char* kind_name(avm2::TraitKind k) {
  static const char* names[] = {"var", "method", "get", "set", "class", "function", "const"};
  return names[static_cast<int>(k)];
}

void traits(const avm2::AbcFile& f, const std::vector<avm2::Trait>& list, const char* indent) {
  for (const avm2::Trait& t : list) std::printf("%s%s %s\n", indent, kind_name(t.kind), name_of(f, t.name).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: abc-dump MOVIE.swf\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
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
    for (std::size_t i = 1; i < f.pool.multinames.size(); ++i) names.insert(name_of(f, static_cast<std::uint32_t>(i)));
    std::printf("names:");
    for (const auto& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
  }
  return 0;
}
