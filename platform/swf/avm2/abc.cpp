/*
 * Parses ABC bytecode into an AbcFile, and splits a DoABC tag into its flags, name and ABC bytes.
 * AbcReader reads little-endian and variable-length numbers and keeps only the first failure, so
 * Parser reads a whole record and checks it once. Parser reads the sections in the file's fixed
 * order: constant pool, methods, metadata, classes, scripts, method bodies. Each section checks
 * its indices against tables read before it, so that order must hold. References that may point
 * forward, such as type name parameters and class traits, are checked once their table is
 * complete.
 */
#include "platform/swf/avm2/abc.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace platform::swf::avm2 {

bool Multiname::attribute() const {
  using namespace mn_kind;
  // True for the kinds whose names end in A.
  return kind == kQNameA || kind == kRTQNameA || kind == kRTQNameLA || kind == kMultinameA || kind == kMultinameLA;
}

bool Multiname::runtime_name() const {
  using namespace mn_kind;
  // True for the kinds whose names end in L: the name comes from the stack when the code runs.
  return kind == kRTQNameL || kind == kRTQNameLA || kind == kMultinameL || kind == kMultinameLA;
}

bool Multiname::runtime_namespace() const {
  using namespace mn_kind;
  // True for the RTQName kinds, whose namespace comes from the stack when the code runs.
  return kind == kRTQName || kind == kRTQNameA || kind == kRTQNameL || kind == kRTQNameLA;
}

namespace {

// The first failure wins; later reads return zeros, so a record is read whole and checked once.
class AbcReader {
 public:
  explicit AbcReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  std::size_t position() const { return pos_; }
  // Reads as 0 after a failure, so every later count check refuses.
  std::size_t remaining() const { return failed() ? 0 : bytes_.size() - pos_; }

  void fail(std::string what) {
    // The byte position is the one at the first failure; later failures change nothing.
    if (!error_) error_ = fmt::format("ABC data is damaged: {} (at byte {})", what, pos_);
  }

  std::uint8_t u8() {
    if (failed()) return 0;
    if (pos_ >= bytes_.size()) {
      fail("it ends early");
      return 0;
    }
    return bytes_[pos_++];
  }
  std::uint16_t u16() {
    std::uint16_t lo = u8();
    std::uint16_t hi = u8();
    // Low byte first: the bytes 0x2E 0x00 give 46.
    return static_cast<std::uint16_t>(lo | (hi << 8));
  }
  // Variable-length 32-bit number: seven bits a byte, low bits first, at most five bytes.
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 5; ++i) {
      std::uint8_t byte = u8();
      // The bytes 0x96 0x01 give 0x16 | (1 << 7) = 150.
      value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) break;
    }
    return failed() ? 0 : value;
  }
  // The 32 bits are reinterpreted, so 0xFFFFFFFF, written in five bytes, reads as -1.
  std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
  // u30 values (counts and indices) must fit in 30 bits.
  std::uint32_t u30() {
    std::uint32_t v = u32();
    // Values of 1 << 30 (1,073,741,824) or more fail.
    if (v >= (1u << 30)) fail(fmt::format("the number {} is too large for a count or index", v));
    return failed() ? 0 : v;
  }
  double d64() {
    std::uint64_t bits = 0;
    // Eight bytes, low byte first, taken as the bits of an IEEE double.
    for (unsigned i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(u8()) << (8 * i);
    return std::bit_cast<double>(bits);
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    if (failed()) return {};
    // n is compared with what is left rather than added to pos_, so a huge n cannot overflow the
    // sum. The returned span points into the input bytes.
    if (n > bytes_.size() - pos_) {
      fail(fmt::format("{} bytes are needed but {} are left", n, bytes_.size() - pos_));
      return {};
    }
    auto part = bytes_.subspan(pos_, n);
    pos_ += n;
    return part;
  }
  // A count of records, each at least `min_size` bytes: a count that cannot fit in what is left
  // is refused before anything is reserved for it.
  // A constant pool's count includes its implied entry 0, which the file does not hold.
  std::uint32_t count(std::string_view what, std::size_t min_size = 1, bool pool = false) {
    std::uint32_t n = u30();
    // A pool count of 5 holds 4 entries, and as doubles those need at least 32 bytes. A count of 0
    // or 1 holds none.
    std::uint64_t held = pool && n > 0 ? n - 1 : n;
    if (!failed() && held * min_size > remaining()) {
      fail(fmt::format("{} {} cannot fit in the {} bytes left", n, what, remaining()));
      return 0;
    }
    return failed() ? 0 : n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> bytes) : r_(bytes) {}

  std::expected<AbcFile, Error> parse() {
    file_.minor_version = r_.u16();
    file_.major_version = r_.u16();
    // Only major version 46 is accepted, with any minor version. A truncated header falls through
    // to the reader's error instead.
    if (!r_.failed() && file_.major_version != 46) {
      return std::unexpected(Error{fmt::format("ABC version {}.{} is not supported (46.x is)", file_.major_version,
                                               file_.minor_version)});
    }
    constant_pool();
    methods();
    metadata();
    classes();
    scripts();
    bodies();
    // Bytes left after the last body are refused.
    if (!r_.failed() && r_.remaining() != 0) r_.fail(fmt::format("{} bytes follow the last method body", r_.remaining()));
    if (r_.failed()) return std::unexpected(Error{r_.error()});
    return std::move(file_);
  }

 private:
  // Reads an index into a table of `size` entries; `allow_zero` for tables where 0 means none.
  std::uint32_t index(std::size_t size, std::string_view table) {
    std::uint32_t i = r_.u30();
    // A failed index reads as 0.
    if (!r_.failed() && i >= size) r_.fail(fmt::format("{} index {} is out of range ({} entries)", table, i, size));
    return r_.failed() ? 0 : i;
  }
  std::uint32_t string_index() { return index(file_.pool.strings.size(), "string"); }
  std::uint32_t multiname_index() { return index(file_.pool.multinames.size(), "multiname"); }
  std::uint32_t method_index() { return index(file_.methods.size(), "method"); }

  void constant_pool() {
    auto& p = file_.pool;
    std::uint32_t n = r_.count("integers", 1, true);
    // Each pool loop starts at 1 because entry 0 is implied and not in the file.
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) p.ints.push_back(r_.s32());
    n = r_.count("unsigned integers", 1, true);
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) p.uints.push_back(r_.u32());
    n = r_.count("doubles", 8, true);
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) p.doubles.push_back(r_.d64());
    n = r_.count("strings", 1, true);
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) {
      std::uint32_t length = r_.u30();
      auto bytes = r_.take(length);
      p.strings.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    n = r_.count("namespaces", 2, true);
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) {
      Namespace ns;
      ns.kind = r_.u8();
      switch (ns.kind) {
        // The seven namespace kinds are accepted; any other kind fails.
        case ns_kind::kNamespace: case ns_kind::kPackage: case ns_kind::kPackageInternal: case ns_kind::kProtected:
        case ns_kind::kExplicit: case ns_kind::kStaticProtected: case ns_kind::kPrivate:
          break;
        default:
          r_.fail(fmt::format("namespace {} has the unknown kind {:#04x}", i, ns.kind));
      }
      ns.name = string_index();
      p.namespaces.push_back(ns);
    }
    n = r_.count("namespace sets", 1, true);
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) {
      std::uint32_t members = r_.count("namespaces in a set");
      std::vector<std::uint32_t> set;
      set.reserve(members);
      for (std::uint32_t k = 0; k < members && !r_.failed(); ++k) {
        std::uint32_t ns = index(p.namespaces.size(), "namespace");
        // A set must name real namespaces, so index 0 is refused.
        if (ns == 0 && !r_.failed()) r_.fail("a namespace set holds namespace 0");
        set.push_back(ns);
      }
      p.ns_sets.push_back(std::move(set));
    }
    n = r_.count("multinames", 1, true);
    // Multinames are read after namespaces and sets because they index into both.
    for (std::uint32_t i = 1; i < n && !r_.failed(); ++i) p.multinames.push_back(multiname(i));
    // A type name refers to multinames that may come later in the table; check them now.
    for (std::size_t i = 1; i < p.multinames.size() && !r_.failed(); ++i) {
      const Multiname& m = p.multinames[i];
      if (m.kind != mn_kind::kTypeName) continue;
      if (m.base >= p.multinames.size() || m.base == 0) r_.fail(fmt::format("type name {} has no valid base", i));
      for (std::uint32_t param : m.params) {
        // A type name's base must be a nonzero index, and each parameter must lie within the
        // multiname table.
        if (param >= p.multinames.size()) r_.fail(fmt::format("type name {} has a parameter out of range", i));
      }
    }
  }

  Multiname multiname(std::uint32_t i) {
    auto& p = file_.pool;
    Multiname m;
    m.kind = r_.u8();
    using namespace mn_kind;
    // Each kind reads only its own fields. A QName has a namespace and a name; an RTQName has a
    // name, since its namespace comes at run time; an RTQNameL has neither; a Multiname has a name
    // and a set; a MultinameL has a set only. A TypeName's indices are left unchecked until
    // constant_pool has the whole table.
    switch (m.kind) {
      case kQName: case kQNameA:
        m.ns = index(p.namespaces.size(), "namespace");
        m.name = string_index();
        break;
      case kRTQName: case kRTQNameA:
        m.name = string_index();
        break;
      case kRTQNameL: case kRTQNameLA:
        break;
      case kMultiname: case kMultinameA:
        m.name = string_index();
        m.ns_set = index(p.ns_sets.size(), "namespace set");
        if (m.ns_set == 0 && !r_.failed()) r_.fail(fmt::format("multiname {} has namespace set 0", i));
        break;
      case kMultinameL: case kMultinameLA:
        m.ns_set = index(p.ns_sets.size(), "namespace set");
        if (m.ns_set == 0 && !r_.failed()) r_.fail(fmt::format("multiname {} has namespace set 0", i));
        break;
      case kTypeName: {
        m.base = r_.u30();
        std::uint32_t count = r_.count("type parameters");
        for (std::uint32_t k = 0; k < count && !r_.failed(); ++k) m.params.push_back(r_.u30());
        break;
      }
      default:
        r_.fail(fmt::format("multiname {} has the unknown kind {:#04x}", i, m.kind));
    }
    return m;
  }

  Constant constant(std::uint8_t kind, std::uint32_t idx, std::string_view where) {
    const auto& p = file_.pool;
    std::size_t size = 1;
    switch (kind) {
      case value_kind::kInt: size = p.ints.size(); break;
      case value_kind::kUInt: size = p.uints.size(); break;
      case value_kind::kDouble: size = p.doubles.size(); break;
      case value_kind::kUtf8: size = p.strings.size(); break;
      // These four kinds carry no index, and 0 is stored for them.
      case value_kind::kTrue: case value_kind::kFalse: case value_kind::kNull: case value_kind::kUndefined:
        return Constant{kind, 0};
      // The namespace kinds index the namespace table.
      case ns_kind::kNamespace: case ns_kind::kPackage: case ns_kind::kPackageInternal: case ns_kind::kProtected:
      case ns_kind::kExplicit: case ns_kind::kStaticProtected: case ns_kind::kPrivate:
        size = p.namespaces.size();
        break;
      default:
        r_.fail(fmt::format("{} has a constant of the unknown kind {:#04x}", where, kind));
        // An unknown kind fails and gives a default Constant.
        return {};
    }
    if (idx >= size) r_.fail(fmt::format("{} has a constant index {} out of range", where, idx));
    return Constant{kind, idx};
  }

  void methods() {
    // Each method takes at least 4 bytes, which bounds the count before reserving.
    std::uint32_t n = r_.count("methods", 4);
    file_.methods.reserve(n);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      MethodInfo m;
      // The parameter count comes first in the record but the return type is read before the
      // parameter types, as the file orders them.
      std::uint32_t params = r_.count("parameters");
      m.return_type = multiname_index();
      for (std::uint32_t k = 0; k < params && !r_.failed(); ++k) m.param_types.push_back(multiname_index());
      m.name = string_index();
      m.flags = r_.u8();
      if (m.flags & method_flags::kHasOptional) {
        std::uint32_t options = r_.count("optional parameters", 2);
        // Defaults fill the last parameters, so there cannot be more of them than parameters.
        if (options > params && !r_.failed()) r_.fail(fmt::format("method {} has more defaults than parameters", i));
        for (std::uint32_t k = 0; k < options && !r_.failed(); ++k) {
          // Each default is stored as its index followed by its kind byte.
          std::uint32_t idx = r_.u30();
          std::uint8_t kind = r_.u8();
          m.optional.push_back(constant(kind, idx, fmt::format("method {}", i)));
        }
      }
      if (m.flags & method_flags::kHasParamNames) {
        // Parameter names are only checked as string indices and then dropped.
        for (std::uint32_t k = 0; k < params && !r_.failed(); ++k) (void)string_index();
      }
      file_.methods.push_back(std::move(m));
    }
  }

  void metadata() {
    // Metadata (compiler annotations) is read past and not kept.
    std::uint32_t n = r_.count("metadata entries", 2);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      (void)string_index();
      std::uint32_t items = r_.count("metadata items", 2);
      for (std::uint32_t k = 0; k < 2 * items && !r_.failed(); ++k) (void)string_index();
    }
    // Kept so that trait metadata indices can be checked against the entries.
    metadata_count_ = n;
  }

  std::vector<Trait> traits(std::string_view owner) {
    std::uint32_t n = r_.count("traits", 3);
    std::vector<Trait> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      Trait t;
      t.name = multiname_index();
      // Every trait must be named by a QName.
      if (!r_.failed() && file_.pool.multinames[t.name].kind != mn_kind::kQName) {
        r_.fail(fmt::format("a trait of {} is not named by a qualified name", owner));
      }
      std::uint8_t kind = r_.u8();
      // The low four bits give the kind and the high four the attributes: 0x41 is kind 1 with
      // attributes 4.
      t.attributes = static_cast<std::uint8_t>(kind >> 4);
      switch (kind & 0x0f) {
        case 0: case 6:
          t.kind = (kind & 0x0f) == 0 ? TraitKind::Slot : TraitKind::Const;
          t.slot_id = r_.u30();
          t.type_name = multiname_index();
          {
            std::uint32_t vindex = r_.u30();
            // A value index of 0 means no default value, and then no kind byte follows.
            if (vindex != 0) {
              std::uint8_t vkind = r_.u8();
              t.value = constant(vkind, vindex, owner);
            }
          }
          break;
        case 1: case 2: case 3:
          // Kinds 1 to 3 are cast straight to TraitKind.
          t.kind = static_cast<TraitKind>(kind & 0x0f);
          (void)r_.u30();  // disp_id, an optimisation hint
          t.index = method_index();
          break;
        case 4:
          t.kind = TraitKind::Class;
          t.slot_id = r_.u30();
          t.index = r_.u30();
          // Classes are read after the instances that refer to them; checked in classes().
          break;
        case 5:
          t.kind = TraitKind::Function;
          t.slot_id = r_.u30();
          t.index = method_index();
          break;
        default:
          r_.fail(fmt::format("a trait of {} has the unknown kind {}", owner, kind & 0x0f));
      }
      if (t.attributes & trait_attr::kMetadata) {
        std::uint32_t count = r_.count("trait metadata");
        for (std::uint32_t k = 0; k < count && !r_.failed(); ++k) (void)index(metadata_count_, "metadata");
      }
      out.push_back(t);
    }
    return out;
  }

  void check_class_traits(const std::vector<Trait>& traits, std::string_view owner) {
    for (const Trait& t : traits) {
      // Run after the classes table is complete, since a trait may name a class read later.
      if (t.kind == TraitKind::Class && t.index >= file_.classes.size() && !r_.failed()) {
        r_.fail(fmt::format("a trait of {} names class {} of {}", owner, t.index, file_.classes.size()));
      }
    }
  }

  void classes() {
    // Each class takes at least 6 bytes. The file holds all n instance records and then all n
    // static class records, so the two loops cannot be merged.
    std::uint32_t n = r_.count("classes", 6);
    file_.instances.reserve(n);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      InstanceInfo inst;
      inst.name = multiname_index();
      if (!r_.failed() && file_.pool.multinames[inst.name].kind != mn_kind::kQName) {
        r_.fail(fmt::format("class {} is not named by a qualified name", i));
      }
      inst.super_name = multiname_index();
      inst.flags = r_.u8();
      if (inst.flags & instance_flags::kProtectedNs) inst.protected_ns = index(file_.pool.namespaces.size(), "namespace");
      std::uint32_t interfaces = r_.count("interfaces");
      for (std::uint32_t k = 0; k < interfaces && !r_.failed(); ++k) inst.interfaces.push_back(multiname_index());
      inst.init = method_index();
      inst.traits = traits(fmt::format("class {}", i));
      file_.instances.push_back(std::move(inst));
    }
    file_.classes.reserve(n);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      ClassInfo c;
      c.init = method_index();
      c.traits = traits(fmt::format("class {} (static)", i));
      file_.classes.push_back(std::move(c));
    }
    // Class traits of both halves are checked only once every class is known.
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      check_class_traits(file_.instances[i].traits, fmt::format("class {}", i));
      check_class_traits(file_.classes[i].traits, fmt::format("class {} (static)", i));
    }
  }

  void scripts() {
    std::uint32_t n = r_.count("scripts", 2);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      ScriptInfo s;
      s.init = method_index();
      s.traits = traits(fmt::format("script {}", i));
      check_class_traits(s.traits, fmt::format("script {}", i));
      file_.scripts.push_back(std::move(s));
    }
  }

  void bodies() {
    std::uint32_t n = r_.count("method bodies", 8);
    file_.bodies.reserve(n);
    for (std::uint32_t i = 0; i < n && !r_.failed(); ++i) {
      MethodBody b;
      b.method = method_index();
      b.max_stack = r_.u30();
      b.local_count = r_.u30();
      b.init_scope_depth = r_.u30();
      b.max_scope_depth = r_.u30();
      std::uint32_t length = r_.u30();
      auto code = r_.take(length);
      b.code.assign(code.begin(), code.end());
      std::uint32_t exceptions = r_.count("exception handlers", 5);
      for (std::uint32_t k = 0; k < exceptions && !r_.failed(); ++k) {
        ExceptionInfo e;
        e.from = r_.u30();
        e.to = r_.u30();
        e.target = r_.u30();
        e.type = multiname_index();
        e.var_name = multiname_index();
        // The handler range must satisfy from <= to <= length, and the target must lie inside the
        // code. With a length of 10, to = 10 is accepted, but a target of 10 is refused.
        if (!r_.failed() && (e.from > e.to || e.to > length || e.target >= length)) {
          r_.fail(fmt::format("an exception handler of method body {} lies outside its code", i));
        }
        b.exceptions.push_back(e);
      }
      b.traits = traits(fmt::format("method body {}", i));
      check_class_traits(b.traits, fmt::format("method body {}", i));
      // On failure, method_index may have given 0 when the table is empty, so methods is not
      // indexed then.
      if (r_.failed()) break;
      if (b.max_scope_depth < b.init_scope_depth) r_.fail(fmt::format("method body {} has a negative scope depth", i));
      MethodInfo& m = file_.methods[b.method];
      // A method takes at most one body. m.body holds the body's position in bodies, so the first
      // body, 0, counts too.
      if (m.body) r_.fail(fmt::format("method {} has two bodies", b.method));
      m.body = static_cast<std::uint32_t>(file_.bodies.size());
      file_.bodies.push_back(std::move(b));
    }
  }

  AbcReader r_;
  AbcFile file_;
  std::uint32_t metadata_count_ = 0;
};

}  // namespace

// Each call uses a new Parser, so no state is kept between files.
std::expected<AbcFile, Error> parse_abc(std::span<const std::uint8_t> bytes) { return Parser(bytes).parse(); }

std::expected<DoAbc, Error> parse_do_abc(std::span<const std::uint8_t> tag_body, bool with_header) {
  DoAbc out;
  // Without a header, the whole tag body is ABC.
  if (!with_header) {
    out.abc = tag_body;
    return out;
  }
  if (tag_body.size() < 4) return std::unexpected(Error{"A DoABC tag is too short for its flags"});
  // The flags are four bytes, low byte first, and a NUL-ended name follows them. With the bytes 01
  // 00 00 00 'a' 00, the flags are 1, the name is "a", and the ABC starts at byte 6.
  out.flags = static_cast<std::uint32_t>(tag_body[0]) | static_cast<std::uint32_t>(tag_body[1]) << 8 |
              static_cast<std::uint32_t>(tag_body[2]) << 16 | static_cast<std::uint32_t>(tag_body[3]) << 24;
  auto rest = tag_body.subspan(4);
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  if (nul == nullptr) return std::unexpected(Error{"The name of a DoABC tag has no end"});
  std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - rest.data());
  out.name.assign(reinterpret_cast<const char*>(rest.data()), length);
  out.abc = rest.subspan(length + 1);
  return out;
}

}  // namespace platform::swf::avm2
