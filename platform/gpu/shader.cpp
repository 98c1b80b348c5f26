// Shader modules: WGSL through the WGSL front end, or ready SPIR-V.

#include <fmt/format.h>

#include "platform/gpu/internal.hpp"

#if TESSAVANE_HAVE_WGSL
#include "platform/wgsl/wgsl.hpp"
#endif

namespace platform::gpu {
namespace detail {
namespace {

// A SPIR-V source is returned as it is. WGSL is compiled into one SPIR-V word list per entry
// point, and a compile failure's text becomes the error message.
Result<SpirvSource> to_spirv(const ShaderSource& source, const std::string& label) {
  if (const auto* spirv = std::get_if<SpirvSource>(&source)) return *spirv;
  const auto& wgsl = std::get<WgslSource>(source);
#if TESSAVANE_HAVE_WGSL
  auto compiled = wgsl::compile(wgsl.code, label);
  if (!compiled) return std::unexpected(Error{compiled.error().text()});
  SpirvSource out;
  for (auto& entry : compiled->entry_points) {
    out.entry_points.push_back(SpirvEntryPoint{
        .name = entry.name,
        .stage = entry.stage == wgsl::Stage::Vertex ? ShaderStage::Vertex : ShaderStage::Fragment,
        .words = std::move(entry.spirv),
        .spirv_name = entry.name,
    });
  }
  return out;
#else
  (void)wgsl;
  (void)label;
  // Without the WGSL front end, only SPIR-V sources can make modules.
  return std::unexpected(Error{"WGSL shaders are not supported in this build"});
#endif
}

}  // namespace

// An entry point is matched on both name and stage, since one name can exist for two stages.
// Returns null when none matches.
const ShaderModuleImpl::Entry* ShaderModuleImpl::find(std::string_view name, ShaderStage stage) const {
  for (const Entry& e : entries) {
    if (e.name == name && e.stage == stage) return &e;
  }
  return nullptr;
}

// Entries whose module creation failed hold a null handle and are skipped.
ShaderModuleImpl::~ShaderModuleImpl() {
  // Pipelines keep their own compiled copy: modules can go as soon as nobody holds them.
  for (const Entry& e : entries) {
    if (e.module != VK_NULL_HANDLE) vkDestroyShaderModule(device->device, e.module, nullptr);
  }
}

}  // namespace detail

// Always returns a module. A failure is stored on the module and reported to the device rather
// than returned, so callers check compilation_error. Bindings are reflected from each entry
// point's words before its Vulkan module is created.
ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
  auto module = std::make_shared<detail::ShaderModuleImpl>();
  module->device = impl_;
  module->label = descriptor.label;
  auto spirv = detail::to_spirv(descriptor.source, descriptor.label);
  if (!spirv) {
    module->error = Error{fmt::format("Shader \"{}\" does not compile: {}", descriptor.label, spirv.error().message)};
    impl_->report(*module->error);
    return ShaderModule(std::move(module));
  }
  for (SpirvEntryPoint& entry : spirv->entry_points) {
    detail::ShaderModuleImpl::Entry e{.name = entry.name,
                                      .stage = entry.stage,
                                      .spirv_name = entry.spirv_name,
                                      .bindings = detail::reflect_bindings(entry.words)};
    const VkShaderModuleCreateInfo info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                        .codeSize = entry.words.size() * sizeof(uint32_t),
                                        .pCode = entry.words.data()};
    // An empty word list is rejected here rather than handed to Vulkan with a code size of 0.
    if (entry.words.empty()) {
      module->error = Error{fmt::format("Shader \"{}\" entry point {} has no code", descriptor.label, entry.name)};
    } else if (VkResult r = vkCreateShaderModule(impl_->device, &info, nullptr, &e.module); r != VK_SUCCESS) {
      // Reset so the destructor never destroys a handle that Vulkan did not hand back.
      e.module = VK_NULL_HANDLE;
      module->error =
          Error{fmt::format("Failed to create shader module \"{}\" ({})", descriptor.label, detail::vk_result_text(r))};
    }
    // The first failing entry point ends the loop. Entries already created stay in the module and
    // are destroyed with it; the failing one is not added.
    if (module->error) {
      impl_->report(*module->error);
      return ShaderModule(std::move(module));
    }
    // Debug name as "label (entry)", so one module's entry points can be told apart.
    impl_->name(VK_OBJECT_TYPE_SHADER_MODULE, e.module, fmt::format("{} ({})", descriptor.label, entry.name));
    module->entries.push_back(std::move(e));
  }
  return ShaderModule(std::move(module));
}

const std::string& ShaderModule::label() const { return impl_->label; }
// Empty when every entry point was created.
std::optional<Error> ShaderModule::compilation_error() const { return impl_->error; }
// Names in the order the source listed them. A name shared by two stages appears twice.
std::vector<std::string> ShaderModule::entry_points() const {
  std::vector<std::string> names;
  for (const auto& e : impl_->entries) names.push_back(e.name);
  return names;
}

}  // namespace platform::gpu
