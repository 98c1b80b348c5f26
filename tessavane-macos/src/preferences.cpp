/*
 * Keeps the clock settings in the host's ScreenSaverDefaults store for the module, through
 * Objective-C messages. Each operation opens the store afresh. read_settings synchronizes before
 * reading, and save_settings writes every key and then synchronizes. The two flags map to optional
 * bools and an absent key stays unset. The colour is kept as hex text, parsed on read and
 * formatted on write.
 */
#include "preferences.hpp"

#include "platform/log/log.hpp"

namespace tessavane_saver::preferences {
namespace {

constexpr std::string_view kTarget = "tessavane_saver::preferences";

using platform::objc::Bool;
using platform::objc::Id;
using platform::objc::make_string;
using platform::objc::Retained;
using platform::objc::selector;
using platform::objc::send;

std::optional<bool> read_flag(Id store, std::string_view key) {
  const Retained name = make_string(key);
  // boolForKey: alone cannot tell a missing key from a stored NO, so objectForKey: decides first
  // whether the flag is set at all.
  if (send(store, selector("objectForKey:"), name.get()) == nullptr) return std::nullopt;
  return send<Bool>(store, selector("boolForKey:"), name.get()) != 0;
}

void write_flag(Id store, std::string_view key, std::optional<bool> value) {
  const Retained name = make_string(key);
  // An unset value removes its key instead of storing NO, so the next read sees it as unset again.
  if (value) {
    send<void>(store, selector("setBool:forKey:"), *value, name.get());
  } else {
    send<void>(store, selector("removeObjectForKey:"), name.get());
  }
}

}  // namespace

std::optional<Retained> open_defaults() {
  // Looked up at every call: the class may come and go with the framework that provides it.
  const platform::objc::Class defaults_class = platform::objc::class_named("ScreenSaverDefaults");
  if (defaults_class == nullptr) {
    platform::log::warn(kTarget, "Class ScreenSaverDefaults is not available");
    return std::nullopt;
  }
  const Retained module = make_string(kModuleName);
  // The store is retained, so it lives for as long as the returned holder.
  Retained store = Retained::retain(send(defaults_class, selector("defaultsForModuleWithName:"), module.get()));
  if (!store) {
    platform::log::warn(kTarget, "ScreenSaverDefaults gave nothing for module {}", kModuleName);
    return std::nullopt;
  }
  return store;
}

tessavane_core::ClockSettings read_settings() {
  tessavane_core::ClockSettings settings;
  const auto store = open_defaults();
  // Without a store every field keeps its default, that is unset.
  if (!store) return settings;
  const Id defaults = store->get();
  (void)send<Bool>(defaults, selector("synchronize"));
  // The synchronize above has its result ignored; the reads go on whatever it returned.
  settings.seconds = read_flag(defaults, kSecondsKey);
  settings.glass = read_flag(defaults, kGlassKey);
  const Retained color_key = make_string(kBackgroundColorKey);
  // An absent colour key leaves the colour unset, and so does a text that parse_hex_color rejects.
  if (const Id text = send(defaults, selector("stringForKey:"), color_key.get())) {
    settings.background_color = tessavane_core::parse_hex_color(platform::objc::to_string(text));
  }
  platform::log::info(kTarget, "Settings read: {}", tessavane_core::debug_text(settings));
  return settings;
}

void save_settings(const tessavane_core::ClockSettings& settings) {
  const auto store = open_defaults();
  if (!store) return;
  const Id defaults = store->get();
  write_flag(defaults, kSecondsKey, settings.seconds);
  write_flag(defaults, kGlassKey, settings.glass);
  const Retained color_key = make_string(kBackgroundColorKey);
  if (const auto& rgb = settings.background_color) {
    // The three channels of the stored colour become one hex text.
    const Retained text = make_string(tessavane_core::format_hex_color((*rgb)[0], (*rgb)[1], (*rgb)[2]));
    send<void>(defaults, selector("setObject:forKey:"), text.get(), color_key.get());
  } else {
    send<void>(defaults, selector("removeObjectForKey:"), color_key.get());
  }
  (void)send<Bool>(defaults, selector("synchronize"));
  // Logged after synchronize, whose result is ignored, so this line does not show that the store
  // was written.
  platform::log::info(kTarget, "Settings saved: {}", tessavane_core::debug_text(settings));
}

}  // namespace tessavane_saver::preferences
