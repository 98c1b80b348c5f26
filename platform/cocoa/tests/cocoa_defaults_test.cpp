#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "platform/cocoa/defaults_file.hpp"

namespace cocoa_test {
namespace {

using DefaultsTest = CocoaTest;
constexpr const char* kModule = "com.example.test-saver";

// defaultsForModuleWithName: gives null for a refused name, as ModuleNameMustBeAFileName checks.
Id open_store(const char* module = kModule) {
  return objc::send(objc::class_named("ScreenSaverDefaults"), objc::selector("defaultsForModuleWithName:"),
                    str(module).get());
}
Id object(Id store, const char* key) { return objc::send(store, objc::selector("objectForKey:"), str(key).get()); }
bool boolean(Id store, const char* key) {
  return objc::send<objc::Bool>(store, objc::selector("boolForKey:"), str(key).get()) != objc::No;
}
// stringForKey: gives nil for an absent key, which is kept apart from an empty string as nullopt.
std::optional<std::string> text(Id store, const char* key) {
  Id s = objc::send(store, objc::selector("stringForKey:"), str(key).get());
  if (s == nullptr) return std::nullopt;
  return objc::to_string(s);
}
// Writes raw bytes where the kModule store will look, creating the folder first so a file can be
// placed before any store opens.
void write_file(const std::string& contents) {
  auto path = *inspect::defaults_path(kModule);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}
// Searches every recorded warning for a substring, so tests match only a distinctive phrase.
bool warned(std::string_view part) {
  for (const auto& w : inspect::warnings()) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(DefaultsTest, ValuesSurviveSynchronizeAndANewStore) {
  Id store = open_store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(object(store, "Seconds"), nullptr);
  // Opening a store with no file yet warns that the file reads as empty.
  EXPECT_TRUE(warned("reads as empty"));
  objc::send<void>(store, objc::selector("setBool:forKey:"), false, str("Seconds").get());
  objc::send<void>(store, objc::selector("setBool:forKey:"), true, str("Glass").get());
  objc::send<void>(store, objc::selector("setObject:forKey:"), str("#ff8000").get(), str("BackgroundColor").get());
  EXPECT_TRUE(objc::send<objc::Bool>(store, objc::selector("synchronize")));

  // A second store for the same module sees the values the first one saved.
  Id again = open_store();
  objc::send<objc::Bool>(again, objc::selector("synchronize"));
  ASSERT_NE(object(again, "Seconds"), nullptr);  // false is stored, not absent
  EXPECT_FALSE(boolean(again, "Seconds"));
  EXPECT_TRUE(boolean(again, "Glass"));
  EXPECT_EQ(text(again, "BackgroundColor"), "#ff8000");
  EXPECT_EQ(inspect::stored_defaults(kModule),
            (inspect::DefaultsMap{{"Seconds", false}, {"Glass", true}, {"BackgroundColor", std::string("#ff8000")}}));

  // removeObjectForKey: and setting a nil object both delete a key, so after saving only Seconds
  // remains.
  objc::send<void>(again, objc::selector("removeObjectForKey:"), str("Glass").get());
  objc::send<void>(again, objc::selector("setObject:forKey:"), nullptr, str("BackgroundColor").get());
  objc::send<objc::Bool>(again, objc::selector("synchronize"));
  EXPECT_EQ(inspect::stored_defaults(kModule), (inspect::DefaultsMap{{"Seconds", false}}));
}

TEST_F(DefaultsTest, ReleasedStoreSavesWhatWasNotSynchronized) {
  {
    cocoa::AutoreleasePool pool;
    // The store from defaultsForModuleWithName: is autoreleased, and nothing calls synchronize.
    // Leaving the pool releases it, and that release writes the pending value.
    objc::send<void>(open_store(), objc::selector("setBool:forKey:"), true, str("Seconds").get());
  }
  EXPECT_EQ(inspect::stored_defaults(kModule), (inspect::DefaultsMap{{"Seconds", true}}));
}

TEST_F(DefaultsTest, ValuesOfAnotherTypeReadAsTheFrameworkReadsThem) {
  // Each entry is stored under one type and read under another. The string yes reads as true, int
  // 0 as false, bool true as the text 1 and double 0.5 as the text 0.5. objectForKey: still
  // returns the type as stored.
  write_file("tessavane-defaults 1\nstring Seconds yes\nint Glass 0\nbool BackgroundColor true\ndouble Ratio 0.5\nend\n");
  Id store = open_store();
  EXPECT_TRUE(boolean(store, "Seconds"));  // "yes" reads as true
  EXPECT_FALSE(boolean(store, "Glass"));
  EXPECT_EQ(text(store, "BackgroundColor"), "1");  // a number reads as its text
  EXPECT_EQ(text(store, "Ratio"), "0.5");
  EXPECT_TRUE(objc::is_kind_of(object(store, "Glass"), objc::class_named("NSNumber")));
  EXPECT_TRUE(objc::is_kind_of(object(store, "Seconds"), objc::class_named("NSString")));
}

TEST_F(DefaultsTest, CorruptedFileReadsAsEmptyAndIsKeptAsideWhenSaved) {
  // The fifth entry gives its length, so the NUL byte inside the value is kept rather than ending
  // the string.
  const std::string bad_files[] = {
      "tessavane-defaults 1\nbool Seconds true\n",          // no end line: cut off
      "tessavane-defaults 1\nbool Seconds tr",                // cut off mid-line
      "tessavane-defaults 1\nbool Seconds maybe\nend\n",      // a bool that is not one
      "{\"Seconds\": true}\n",                                // not ours
      std::string("tessavane-defaults 1\nstring K a\0b\nend\n", 38),
      "",
  };
  for (const auto& contents : bad_files) {
    // A pool per pass releases each store, and clear_records drops earlier warnings so each check
    // sees only its own pass.
    cocoa::AutoreleasePool pool;
    inspect::clear_records();
    write_file(contents);
    Id store = open_store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(object(store, "Seconds"), nullptr) << contents;
    EXPECT_TRUE(warned("reads as empty")) << contents;
  }
  // After the last bad file, a save replaces it with only the new key and keeps the damaged file
  // at the same path with .corrupted appended.
  Id store = open_store();
  objc::send<void>(store, objc::selector("setBool:forKey:"), true, str("Glass").get());
  EXPECT_TRUE(objc::send<objc::Bool>(store, objc::selector("synchronize")));
  EXPECT_EQ(inspect::stored_defaults(kModule), (inspect::DefaultsMap{{"Glass", true}}));
  EXPECT_TRUE(std::filesystem::exists(*inspect::defaults_path(kModule) + ".corrupted"));
}

TEST_F(DefaultsTest, WithoutHomeValuesAreKeptInMemory) {
  ::unsetenv("HOME");
  // With HOME unset there is no file path. The store warns and keeps values in memory, synchronize
  // still answers YES, and stored_defaults finds no file.
  Id store = open_store();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(warned("HOME is not set"));
  objc::send<void>(store, objc::selector("setBool:forKey:"), true, str("Seconds").get());
  EXPECT_TRUE(objc::send<objc::Bool>(store, objc::selector("synchronize")));
  EXPECT_TRUE(boolean(store, "Seconds"));
  EXPECT_EQ(inspect::stored_defaults(kModule), std::nullopt);
}

TEST_F(DefaultsTest, UnwritableFolderFailsSynchronize) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  auto folder = std::filesystem::path(*inspect::defaults_path(kModule)).parent_path();
  std::filesystem::create_directories(folder);
  // The folder becomes read and search only for its owner, so the save fails, synchronize answers
  // NO and a cannot-write warning is kept. The last line restores the owner's full rights.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Id store = open_store();
  objc::send<void>(store, objc::selector("setBool:forKey:"), true, str("Seconds").get());
  EXPECT_FALSE(objc::send<objc::Bool>(store, objc::selector("synchronize")));
  EXPECT_TRUE(warned("cannot write"));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST_F(DefaultsTest, ModuleNameMustBeAFileName) {
  // The empty name, names with a slash and names starting with a dot are all refused with null, as
  // is a nil name.
  for (const char* bad : {"", "../escape", "a/b", ".hidden"}) {
    EXPECT_EQ(open_store(bad), nullptr) << bad;
  }
  EXPECT_EQ(objc::send(objc::class_named("ScreenSaverDefaults"), objc::selector("defaultsForModuleWithName:"), nullptr),
            nullptr);
}

// Formatting then parsing returns the same map for keys and values with blanks, backslashes, tabs,
// line breaks, control bytes and non-ASCII text. The map also holds an empty string, a negative
// integer and a double with no exact binary form.
TEST(DefaultsFile, FormatsAndParsesBack) {
  const inspect::DefaultsMap values{
      {"Seconds", true},       {"key with spaces\\and\ttabs", std::string("line\nbreak\r\x01 end")},
      {"Count", -42LL},        {"Ratio", 0.1},
      {"Empty", std::string()}, {"ünïcode", std::string("✓")},
  };
  const std::string text = platform::cocoa::format_defaults(values);
  auto parsed = platform::cocoa::parse_defaults(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, values);
}

TEST(DefaultsFile, RefusesWhatItDidNotWrite) {
  const std::pair<std::string, std::string> cases[] = {
      {"tessavane-defaults 1\nend\nbool A true\nend\n", "line 3: text after the end line"},
      {"tessavane-defaults 1\nbool A true\nbool A false\nend\n", "line 3: a key given twice"},
      {"tessavane-defaults 1\nfloat A 1\nend\n", "line 2: an unknown type float"},
      {"tessavane-defaults 1\nint A 12x\nend\n", "line 2: a bad int"},
      {"tessavane-defaults 1\ndouble A nan\nend\n", "line 2: a bad double"},
      {"tessavane-defaults 1\nstring A a\\q\nend\n", "line 2: an unknown escape \\q"},
      {"tessavane-defaults 1\nstring A a\\x4\nend\n", "line 2: a cut-off \\x escape"},
      {"tessavane-defaults 1\nstring A a b\nend\n", "line 2: an unescaped blank or control character"},
      {"tessavane-defaults 1\nbool  true\nend\n", "line 2: an empty key"},
      {"tessavane-defaults 1\nbool A\nend\n", "line 2: not a type, a key and a value"},
      {"tessavane-defaults 2\nend\n", "line 1: not a defaults file"},
      {"tessavane-defaults 1\n", "the end line is missing"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = platform::cocoa::parse_defaults(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

}  // namespace
}  // namespace cocoa_test
