/*
 * Turns WGSL source into a Module in two passes: `translate` checks the whole source and writes
 * one GLSL text per entry point, then each text goes through `glsl_to_spirv`. A `CompileError`
 * from the first pass becomes an Error at the position it carries. A GLSL text that fails to
 * compile is logged together with the text and reported as an internal error at 1:1. Entry points
 * keep the order that `translate` returns them in.
 */
#include "platform/wgsl/wgsl.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/wgsl/spirv.hpp"
#include "platform/wgsl/translate.hpp"

namespace platform::gpu::wgsl {
namespace {
constexpr std::string_view kTarget = "platform::gpu::wgsl";
}

const EntryPoint* Module::find(std::string_view name) const {
  for (const auto& e : entry_points)
    if (e.name == name) return &e;
  return nullptr;
}

std::string Error::text() const { return fmt::format("{}:{}:{}: {}", label, line, column, message); }

std::expected<Module, Error> compile(std::string_view source, std::string_view label) {
  std::vector<GlslEntry> entries;
  try {
    // Only `CompileError` is caught, so any other exception from `translate` leaves `compile`.
    entries = translate(source);
  } catch (const CompileError& e) {
    return std::unexpected(Error{std::string(label), e.pos.line, e.pos.column, e.what()});
  }
  Module module{std::string(label), {}};
  for (auto& entry : entries) {
    auto spirv = glsl_to_spirv(entry.glsl, entry.stage, entry.name);
    if (!spirv) {
      // The front end accepted something that it does not translate well: a fault of ours.
      platform::log::error(kTarget, "{}: entry point {} did not compile:\n{}\n{}", label, entry.name, spirv.error(),
                           entry.glsl);
      // Generated GLSL has no position in the WGSL source, so the error is placed at 1:1.
      return std::unexpected(Error{std::string(label), 1, 1,
                                   fmt::format("internal error: the translation of entry point '{}' did not compile: {}",
                                               entry.name, spirv.error())});
    }
    // The name and the words are moved out because `entries` is not used after this loop.
    module.entry_points.push_back(EntryPoint{std::move(entry.name), entry.stage, std::move(*spirv)});
  }
  return module;
}

}  // namespace platform::gpu::wgsl
