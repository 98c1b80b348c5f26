/*
 * Locates the library of a bundle directory and loads it. `find_bundle` reads Contents/Info.plist
 * and passes its text to `read_info_plist`, which flattens the first dictionary into string pairs.
 * It then requires a non-empty NSPrincipalClass and takes the library in Contents/MacOS, either by
 * the CFBundleExecutable name or as the only regular file there. `load_library` opens a library
 * path with dlopen. Every failure comes back as a message that names the path involved.
 */
#include "platform/host/bundle.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/xml/document.hpp"

namespace platform::host {

namespace {

// Joins only the direct text children of a node, so text inside nested elements is left out; a
// node with no text gives an empty string.
std::string text_of(const xml::Document& doc, xml::NodeId id) {
  std::string out;
  for (xml::NodeId child : doc.node(id).children) {
    if (doc.node(child).is_text()) out += doc.node(child).text;
  }
  return out;
}

}  // namespace

// Only the first dict directly under plist is read; a later key of the same name overwrites the
// earlier one in the map.
std::expected<std::map<std::string, std::string>, std::string> read_info_plist(std::string_view text) {
  auto doc = xml::Document::parse(text);
  if (!doc) return std::unexpected("Info.plist is not XML: " + doc.error().text());
  const xml::Node& root = doc->root_element();
  if (root.local_name != "plist") return std::unexpected(std::string("Info.plist has no plist element"));
  xml::NodeId dict = xml::kNoNode;
  for (xml::NodeId child : root.children) {
    if (doc->node(child).is_element() && doc->node(child).local_name == "dict") {
      dict = child;
      break;
    }
  }
  if (dict == xml::kNoNode) return std::unexpected(std::string("Info.plist has no dictionary"));
  std::map<std::string, std::string> values;
  std::vector<xml::NodeId> entries;  // the dictionary's elements, without the blanks between them
  for (xml::NodeId child : doc->node(dict).children) {
    if (doc->node(child).is_element()) entries.push_back(child);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (doc->node(entries[i]).local_name != "key") continue;
    // A key with nothing after it ends the scan.
    if (i + 1 >= entries.size()) break;
    const xml::Node& value = doc->node(entries[i + 1]);
    // Values that are not strings are skipped, and nested dictionaries are skipped whole because
    // only direct children are scanned.
    if (value.local_name == "string") values[text_of(*doc, entries[i])] = text_of(*doc, entries[i + 1]);
    // The value is consumed even when skipped, so it is never taken as the next key.
    ++i;
  }
  return values;
}

std::expected<Bundle, std::string> find_bundle(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path contents = fs::path(path) / "Contents";
  const fs::path plist = contents / "Info.plist";
  std::ifstream in(plist, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + plist.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto values = read_info_plist(text.str());
  if (!values) return std::unexpected(plist.string() + ": " + values.error());
  Bundle bundle;
  auto principal = values->find("NSPrincipalClass");
  // An empty class name counts as missing.
  if (principal == values->end() || principal->second.empty()) {
    return std::unexpected(plist.string() + " names no NSPrincipalClass");
  }
  bundle.principal_class = principal->second;
  const fs::path macos = contents / "MacOS";
  if (auto exe = values->find("CFBundleExecutable"); exe != values->end() && !exe->second.empty()) {
    // A name with a slash could point outside MacOS, so it is refused.
    if (exe->second.find('/') != std::string::npos) return std::unexpected(plist.string() + ": a bad CFBundleExecutable");
    bundle.library = (macos / exe->second).string();
  } else {
    // Without a name, the one file there.
    std::error_code ec;
    // `ec` turns a missing directory into an empty loop, which ends in the "no library" error
    // below.
    for (const auto& entry : fs::directory_iterator(macos, ec)) {
      if (!entry.is_regular_file()) continue;
      // Any second regular file fails, whatever order the iterator uses.
      if (!bundle.library.empty()) return std::unexpected(macos.string() + " holds more than one file and none is named");
      bundle.library = entry.path().string();
    }
  }
  // A named executable must also exist on disk.
  if (bundle.library.empty() || !fs::exists(bundle.library)) {
    return std::unexpected("no library in " + macos.string());
  }
  return bundle;
}

std::expected<void, std::string> load_library(const std::string& library) {
  // RTLD_NOW resolves every symbol now, so an unresolved one fails here; RTLD_LOCAL keeps the
  // library's symbols out of the global namespace.
  if (dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    const char* why = dlerror();
    return std::unexpected("cannot load " + library + ": " + (why != nullptr ? why : "unknown error"));
  }
  return {};
}

}  // namespace platform::host
