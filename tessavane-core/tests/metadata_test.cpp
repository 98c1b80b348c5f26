/*
 * Tests parse_elements, parse_options and hidden_option_ids, which read clock elements and options
 * from tessavane containers inside an SVG document. parse_elements may take a MarkerTreeParser.
 * FakeDrawing supplies one that builds a tree of fixed bounding boxes and a canvas size and counts
 * its calls, so tests can check that the drawing is parsed only when some element names a marker,
 * and then once. Results are compared through ids() and the debug_text of each transform. Warnings
 * are read from log records captured under the parser's target, cleared before each test. The last
 * marker tests use the default parser on real SVG.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/parser.hpp"
#include "platform/log/capture.hpp"

namespace {

using namespace tessavane_core::metadata;
using platform::log::Level;
using platform::log::OwnedRecord;
using tessavane_core::ClockSettings;

// Only warnings logged under this target are returned by warnings().
constexpr const char* kTarget = "tessavane_core::metadata::parser";

// A drawing whose nodes are given by their boxes; counts how often it is parsed.
struct FakeDrawing {
  // The transparent std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, BoundingBox, std::less<>> boxes;
  CanvasSize canvas{300, 300};
  // When set, every parse fails with this text. parse_elements then reports it after "Failed to
  // parse SVG for markers: ".
  std::optional<std::string> refusal;
  int parses = 0;

  MarkerTreeParser parser() {
    // The lambda captures this, so the FakeDrawing must outlive the parser. boxes and canvas are
    // copied at parse time, and later edits do not reach a tree already built.
    return [this](std::string_view) -> std::expected<std::unique_ptr<MarkerTree>, std::string> {
      ++parses;
      if (refusal) return std::unexpected(*refusal);
      struct Tree : MarkerTree {
        std::map<std::string, BoundingBox, std::less<>> boxes;
        CanvasSize canvas;
        CanvasSize canvas_size() const override { return canvas; }
        std::optional<BoundingBox> bounding_box(std::string_view id) const override {
          auto found = boxes.find(id);
          // An unknown id gives nullopt, which parse_elements reports as a marker that was not
          // found.
          if (found == boxes.end()) return std::nullopt;
          return found->second;
        }
      };
      auto tree = std::make_unique<Tree>();
      tree->boxes = boxes;
      tree->canvas = canvas;
      return tree;
    };
  }
};

std::string svg(const std::string& metadata) {
  // Declares the tv prefix, so tests can place prefixed containers, elements and attributes
  // inside.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:tv=\"urn:tessavane\">\n" + metadata + "\n</svg>";
}

std::vector<std::string> ids(const std::vector<ClockElement>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(e.id);
  return out;
}

std::vector<std::string> transforms(const std::vector<ClockElement>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(debug_text(e.transform));
  return out;
}

class Metadata : public ::testing::Test {
 protected:
  void SetUp() override { platform::log::capture().clear(); }
  std::vector<std::string> warnings() { return platform::log::capture().messages(kTarget); }

  std::vector<ClockElement> elements_of(const std::string& document) {
    auto elements = parse_elements(document, drawing.parser());
    // The error is read only when the expectation fails. A failed parse yields an empty list, so
    // the test continues and reports mismatches.
    EXPECT_TRUE(elements.has_value()) << (elements ? "" : elements.error());
    return elements ? *elements : std::vector<ClockElement>{};
  }

  FakeDrawing drawing;
};

TEST_F(Metadata, ReadsEveryKindOfElement) {
  // The box m has its centre at (150, 150). The box d has its centre at ((200+225)/2, (60+100)/2)
  // = (212.5, 80), the glyph position expected below.
  drawing.boxes["m"] = {100, 100, 200, 200};
  drawing.boxes["d"] = {200, 60, 225, 100};
  const auto elements = elements_of(svg(R"(<tessavane>
    <element id="h" type="rotate" angle="hour * 30 + minute / 2" center-x="150" center-y="150.5"/>
    <element id="m" type="rotate" angle="minute * 6" pivot="m"/>
    <element id="s" type="rotate" angle="second * 6"/>
    <element id="t" type="text" value="minute % 10" pivot="ignored"/>
    <element id="p" type="sprite" value="second" fade="300"/>
    <element id="g" type="sprite" value="minute % 10" glyphs="digit-" at="d" fade="300"/>
    <element id="v" type="visibility" condition="ampm"/>
  </tessavane>)"));
  EXPECT_EQ(ids(elements), (std::vector<std::string>{"h", "m", "s", "t", "p", "g", "v"}));
  // The centre of m stays (150, 150) because the document has no viewBox. The text element's pivot
  // is dropped, and fade="300" becomes 300ms.
  EXPECT_EQ(transforms(elements),
            (std::vector<std::string>{
                "Rotate { angle_expr: Divide(Formula(\"hour * 30 + minute\"), 2), center: Some((150.0, 150.5)), "
                "pivot: None }",
                "Rotate { angle_expr: Multiply(TimeField(\"minute\"), 6.0), center: Some((150.0, 150.0)), pivot: "
                "Some(\"m\") }",
                "Rotate { angle_expr: Multiply(TimeField(\"second\"), 6.0), center: None, pivot: None }",
                "Text { value_expr: Modulo(TimeField(\"minute\"), 10) }",
                "Sprite { value_expr: TimeField(\"second\"), glyphs: None }",
                "Sprite { value_expr: Modulo(TimeField(\"minute\"), 10), glyphs: Some(GlyphPlacement { prefix: "
                "\"digit-\", marker: \"d\", position: Some((212.5, 80.0)), fade: Some(300ms) }) }",
                "Visibility { condition_expr: TimeField(\"ampm\") }",
            }));
  // Two elements name markers, yet the drawing is parsed once.
  EXPECT_EQ(drawing.parses, 1);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Metadata, FindsContainersAnywhereAndKeepsDocumentOrder) {
  // Only element (or tv:element) children sitting directly in a tessavane or tv:tessavane
  // container count. Elements in a nested g, elements outside any container, and tv:-prefixed id
  // or type attributes are not read. A capitalised name or type and a type with a trailing space
  // are not accepted either. An empty id and a repeated id are kept. The nested container's b
  // comes after all of the outer container's elements.
  const auto elements = elements_of(svg(R"(
    <g><tv:tessavane>
      <element id="a" type="text" value="1"/>
      <tessavane><element id="b" type="text" value="2"/></tessavane>
      <g><element id="nested-in-group" type="text" value="3"/></g>
      <tv:element id="c" type="text" value="4"/>
      <element tv:id="prefixed-id" type="text" value="5"/>
      <element id="prefixed-type" tv:type="text" value="6"/>
      <Element id="capital" type="text" value="7"/>
      <element id="Capital-type" type="Rotate" angle="7"/>
      <element id="blank-type" type="rotate " angle="7"/>
      <element type="text" value="no id"/>
      <element id="" type="text" value="8"/>
      <element id="a" type="text" value="9"/>
    </tv:tessavane></g>
    <tessavane><element id="d" type="visibility" condition="1"/></tessavane>
    <element id="outside" type="text" value="1"/>)"));
  EXPECT_EQ(ids(elements), (std::vector<std::string>{"a", "c", "", "a", "b", "d"}));
  // No element names a marker, so the drawing is never parsed.
  EXPECT_EQ(drawing.parses, 0);
}

TEST_F(Metadata, TheRootElementCanBeTheContainer) {
  const auto elements = elements_of("<tessavane><element id=\"a\" type=\"text\" value=\"1\"/></tessavane>");
  EXPECT_EQ(ids(elements), (std::vector<std::string>{"a"}));
}

TEST_F(Metadata, NoContainerGivesEmptyLists) {
  const std::string document = svg("<g><element id=\"a\" type=\"text\" value=\"1\"/></g>");
  // No container gives empty lists, not errors.
  EXPECT_EQ(parse_elements(document, drawing.parser()), (std::vector<ClockElement>{}));
  EXPECT_EQ(parse_options(document), (std::vector<ClockOption>{}));
}

TEST_F(Metadata, SkipsElementsMissingWhatTheirTypeNeeds) {
  // Each type needs its own attribute: text and sprite a value, rotate an angle, visibility a
  // condition. A centre with a unit or a leading space drops the element silently. A lone center-x
  // is ignored, leaving center None.
  const auto elements = elements_of(svg(R"(<tessavane>
    <element id="t" type="text"/>
    <element id="r" type="rotate"/>
    <element id="s" type="sprite" glyphs="x"/>
    <element id="v" type="visibility"/>
    <element id="px" type="rotate" angle="1" center-x="150px" center-y="1"/>
    <element id="blank" type="rotate" angle="1" center-x=" 150" center-y="1"/>
    <element id="lone" type="rotate" angle="1" center-x="150"/>
    <element id="kept" type="text" value="1"/>
  </tessavane>)"));
  EXPECT_EQ(ids(elements), (std::vector<std::string>{"lone", "kept"}));
  EXPECT_EQ(debug_text(elements[0].transform),
            "Rotate { angle_expr: Formula(\"1\"), center: None, pivot: None }");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Metadata, WarnsAboutInvalidGlyphPlacements) {
  // only-at also has a bad fade, yet it gets the pairing warning, so the glyphs-and-at check comes
  // before fade is read.
  const auto elements = elements_of(svg(R"(<tessavane>
    <element id="only-glyphs" type="sprite" value="1" glyphs="g"/>
    <element id="only-at" type="sprite" value="1" at="m" fade="x"/>
    <element id="ok" type="text" value="1"/>
  </tessavane>)"));
  EXPECT_EQ(ids(elements), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(platform::log::capture().take(),
            (std::vector<OwnedRecord>{
                {Level::Warn, kTarget, "Element 'only-glyphs' ignored: glyphs and at must be given together"},
                {Level::Warn, kTarget, "Element 'only-at' ignored: glyphs and at must be given together"},
            }));
}

TEST_F(Metadata, ReadsFadeAsWholeMilliseconds) {
  drawing.boxes["m"] = {0, 0, 2, 2};
  struct Case {
    const char* fade;
    std::optional<FadeDuration> duration;  // none: refused
  };
  // A fade is a whole number of milliseconds. A leading '+' and surrounding whitespace are
  // accepted. The largest uint64 value is accepted, and one above it is refused. Fractions, a
  // minus sign, units, a lone '+' and blank text are refused with a warning quoting the raw text.
  const Case cases[] = {
      {"250", FadeDuration(250)},
      {"+250", FadeDuration(250)},
      {" \t250\n ", FadeDuration(250)},
      {"0", FadeDuration(0)},
      {"18446744073709551615", FadeDuration(18446744073709551615u)},
      {"18446744073709551616", std::nullopt},
      {"2.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"250ms", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for every case, so each refusal must log exactly one warning.
    platform::log::capture().clear();
    const auto elements = elements_of(
        svg(std::string("<tessavane><element id=\"e\" type=\"sprite\" value=\"1\" glyphs=\"g\" at=\"m\" fade=\"") +
            c.fade + "\"/></tessavane>"));
    if (c.duration) {
      ASSERT_EQ(elements.size(), 1u) << c.fade;
      EXPECT_EQ(std::get<transform::Sprite>(elements[0].transform).glyphs->fade, c.duration) << c.fade;
      EXPECT_TRUE(warnings().empty());
    } else {
      EXPECT_TRUE(elements.empty()) << c.fade;
      EXPECT_EQ(warnings(), (std::vector<std::string>{
                                std::string("Element 'e' ignored: fade must be a whole number of milliseconds, got '") +
                                c.fade + "'"}));
    }
  }
  // Without glyphs and at, fade is not looked at.
  const auto plain = elements_of(svg("<tessavane><element id=\"e\" type=\"sprite\" value=\"1\" fade=\"x\"/></tessavane>"));
  // Without glyphs and at, the bad fade value does not drop the element.
  EXPECT_EQ(plain.size(), 1u);
}

TEST_F(Metadata, FadeDurationsPrintLikeDurations) {
  struct Case {
    uint64_t ms;
    const char* text;
  };
  // Zero prints as "0ns" and values below 1000 ms in milliseconds. Larger values print in seconds
  // with no trailing zeros: 1005 gives "1.005s", and 60000 stays "60s".
  for (const Case& c : {Case{0, "0ns"}, Case{250, "250ms"}, Case{999, "999ms"}, Case{1000, "1s"}, Case{1500, "1.5s"},
                        Case{2250, "2.25s"}, Case{1005, "1.005s"}, Case{60000, "60s"}}) {
    EXPECT_EQ(debug_text(FadeDuration(c.ms)), c.text);
  }
}

TEST_F(Metadata, ResolvesMarkersOrFailsWithTheFirstProblem) {
  drawing.boxes["p"] = {10, 20, 40, 60};
  struct Case {
    const char* elements;
    const char* error;
  };
  // An element with both a pivot and center-x/center-y is an error. An empty pivot name is looked
  // up and not found. In the last case a fails before b's marker y is reached, so only the first
  // problem is reported. Every case parses the drawing exactly once.
  const Case cases[] = {
      {R"(<element id="a" type="rotate" angle="1" center-x="1" center-y="2" pivot="p"/>)",
       "Element 'a' has both pivot and center-x/center-y, use one of them"},
      {R"(<element id="a" type="rotate" angle="1" pivot="missing"/>)", "Pivot marker 'missing' of element 'a' not found"},
      {R"(<element id="a" type="rotate" angle="1" pivot=""/>)", "Pivot marker '' of element 'a' not found"},
      {R"(<element id="a" type="sprite" value="1" glyphs="g" at="missing"/>)",
       "Marker 'missing' of element 'a' not found"},
      {R"(<element id="a" type="sprite" value="1" glyphs="g" at="x"/>
          <element id="b" type="rotate" angle="1" pivot="y"/>)",
       "Marker 'x' of element 'a' not found"},
  };
  for (const Case& c : cases) {
    drawing.parses = 0;
    const auto result = parse_elements(svg(std::string("<tessavane>") + c.elements + "</tessavane>"), drawing.parser());
    ASSERT_FALSE(result) << c.elements;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(drawing.parses, 1);
  }
  // A lone center-x with a pivot: the pivot's centre is used.
  const auto lone = elements_of(svg(R"(<tessavane>
    <element id="a" type="rotate" angle="1" center-x="5" pivot="p"/></tessavane>)"));
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(std::get<transform::Rotate>(lone[0].transform).center, (Point{25.0f, 40.0f}));
}

// Boxes are in canvas units; a pivot's centre is scaled into the view-box units that the hand
// divides it by, a glyph marker's is not (the glyphs are placed on the canvas).
TEST_F(Metadata, PivotCentresAreScaledFromCanvasIntoViewBoxUnits) {
  drawing.boxes["p"] = {140, 220, 160, 240};  // centre (150, 230)
  drawing.boxes["m"] = {140, 220, 160, 240};
  struct Case {
    const char* root;       // attributes of the root element
    CanvasSize canvas;      // as the render tree gives it
    Point pivot;            // the hand's centre
  };
  // Each axis of a pivot centre is multiplied by the viewBox side over the canvas side. For
  // example, 150 × 120 / 600 = 30 and 230 × 60 / 300 = 46, and the origin -60 is not added. An
  // unreadable or non-positive side, a missing viewBox or a zero canvas side leaves that axis
  // unchanged. The glyph position is always (150, 230).
  const Case cases[] = {
      {R"(viewBox="0 0 300 300")", {300, 300}, {150.0f, 230.0f}},          // size equals the view box
      {R"(viewBox="0 0 120 120")", {453.5f, 453.5f}, {150.0f * (120.0f / 453.5f), 230.0f * (120.0f / 453.5f)}},
      {R"(viewBox="-60 -60 120 60")", {600, 300}, {30.0f, 46.0f}},         // origin not added; sides apart
      {R"(viewBox="0 0 120 oops")", {600, 600}, {30.0f, 230.0f}},          // an unreadable side stays
      {R"(viewBox="0 0 0 -5")", {600, 600}, {150.0f, 230.0f}},             // no positive size: unchanged
      {"", {600, 600}, {150.0f, 230.0f}},                                  // no view box: unchanged
      {R"(viewBox="0 0 120 120")", {0, 600}, {150.0f, 46.0f}},             // an empty canvas side stays
  };
  for (const Case& c : cases) {
    drawing.canvas = c.canvas;
    const auto result = parse_elements(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + c.root + R"(>
      <tessavane>
        <element id="hand" type="rotate" angle="minute * 6" pivot="p"/>
        <element id="digit" type="sprite" value="minute % 10" glyphs="g" at="m"/>
      </tessavane></svg>)", drawing.parser());
    ASSERT_TRUE(result) << c.root << ": " << result.error();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ(std::get<transform::Rotate>((*result)[0].transform).center, c.pivot) << c.root;
    EXPECT_EQ(std::get<transform::Sprite>((*result)[1].transform).glyphs->position, (Point{150.0f, 230.0f})) << c.root;
  }
}

TEST_F(Metadata, ParsesTheDrawingOnlyWhenAMarkerIsNeeded) {
  drawing.refusal = "not an SVG";
  // With a refusing drawing, a document without markers still parses, because the drawing is never
  // consulted.
  const std::string without = svg(R"(<tessavane><element id="a" type="rotate" angle="1"/></tessavane>)");
  EXPECT_EQ(ids(elements_of(without)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(drawing.parses, 0);
  const auto with = parse_elements(svg(R"(<tessavane><element id="a" type="rotate" angle="1" pivot="p"/></tessavane>)"),
                                   drawing.parser());
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error(), "Failed to parse SVG for markers: not an SVG");
}

TEST_F(Metadata, MarkersAreTheCentresOfNodesInTheRenderedDrawing) {
  // With the default parser, plain's centre is (25, 40), so its 8-wide stroke does not enlarge the
  // box. moved is shifted by the translate to (125, 40). group's circles span 45..75 by 55..65,
  // which scale(2) doubles, giving a centre of (120, 120).
  const std::string document = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300">
  <rect id="plain" x="10" y="20" width="30" height="40" stroke="black" stroke-width="8"/>
  <g transform="translate(100, 0)"><rect id="moved" x="10" y="20" width="30" height="40"/></g>
  <g id="group" transform="scale(2)"><circle cx="50" cy="60" r="5"/><circle cx="70" cy="60" r="5"/></g>
  <tessavane>
    <element id="a" type="rotate" angle="minute * 6" pivot="plain"/>
    <element id="b" type="sprite" value="minute % 10" glyphs="d" at="moved" fade="300"/>
    <element id="c" type="rotate" angle="1" pivot="group"/>
  </tessavane>
</svg>)svg";
  const auto elements = parse_elements(document);
  ASSERT_TRUE(elements) << elements.error();
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ(debug_text((*elements)[0].transform),
            "Rotate { angle_expr: Multiply(TimeField(\"minute\"), 6.0), center: Some((25.0, 40.0)), pivot: "
            "Some(\"plain\") }");
  EXPECT_EQ(std::get<transform::Sprite>((*elements)[1].transform).glyphs->position, (Point{125.0f, 40.0f}));
  EXPECT_EQ(std::get<transform::Rotate>((*elements)[2].transform).center, (Point{120.0f, 120.0f}));

  std::string missing = document;
  // 10 is the length of at="moved".
  missing.replace(missing.find("at=\"moved\""), 10, "at=\"gone\"");
  EXPECT_EQ(parse_elements(missing).error(), "Marker 'gone' of element 'b' not found");
}

TEST_F(Metadata, OnlyAMarkerMakesTheSvgParserReadTheDocument) {
  // Well-formed XML that the SVG parser refuses (a width of 0).
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"5\"><tessavane>";
  // The width of 0 does not matter until a marker forces the SVG parser to read the drawing.
  const auto plain = parse_elements(head + "<element id=\"a\" type=\"text\" value=\"1\"/></tessavane></svg>");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(ids(*plain), (std::vector<std::string>{"a"}));
  const auto marked =
      parse_elements(head + "<element id=\"a\" type=\"rotate\" angle=\"1\" pivot=\"p\"/></tessavane></svg>");
  ASSERT_FALSE(marked);
  EXPECT_TRUE(marked.error().starts_with("Failed to parse SVG for markers: ")) << marked.error();
}

TEST_F(Metadata, RefusesTextThatIsNotXml) {
  // Malformed XML is an error carrying its line and column. Empty text is refused too.
  const auto elements = parse_elements("<svg><tessavane></svg>", drawing.parser());
  ASSERT_FALSE(elements);
  EXPECT_EQ(elements.error(), "Failed to parse SVG: mismatched tag at line 1, column 19");
  const auto options = parse_options("");
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error(), "Failed to parse SVG: no element found at line 1, column 1");
}

TEST_F(Metadata, AcceptsADocumentTypeDeclaration) {
  // The entity six declared in the internal subset expands inside the attribute, giving minute *
  // 6.
  const auto elements = elements_of(
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" "
      "[<!ENTITY six \"6\">]><svg><tessavane><element id=\"a\" type=\"rotate\" angle=\"minute * &six;\"/>"
      "</tessavane></svg>");
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(debug_text(elements[0].transform),
            "Rotate { angle_expr: Multiply(TimeField(\"minute\"), 6.0), center: None, pivot: None }");
}

TEST_F(Metadata, ReadsOptions) {
  // hide is split on whitespace, which includes the tab, the newline and &#x3000;. An empty hide
  // gives an option with no ids. An option missing name or hide logs one warning each, three in
  // all. A tv:name is not read as name. Elements are ignored by parse_options.
  const auto options = parse_options(svg(R"(<tv:tessavane>
    <option name="seconds" hide=" a  b&#9;&#10;c&#x3000;d"/>
    <tv:option name="glass" hide=""/>
    <option name="x"/>
    <option hide="y"/>
    <option tv:name="z" hide="z"/>
    <element id="e" type="text" value="1"/>
  </tv:tessavane>)"));
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(*options, (std::vector<ClockOption>{{"seconds", {"a", "b", "c", "d"}}, {"glass", {}}}));
  EXPECT_EQ(warnings(), (std::vector<std::string>(3, "Option ignored: it needs both name and hide")));
}

TEST_F(Metadata, HidesTheIdsOfOptionsWhoseSettingIsOff) {
  const std::vector<ClockOption> options = {
      {"seconds", {"a", "b"}}, {"glass", {"c"}}, {"Seconds", {"x"}}, {"other", {"y"}}, {"seconds", {"a"}}};
  struct Case {
    ClockSettings settings;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {ClockSettings{false, std::nullopt, std::nullopt}, {"a", "b", "a"}},
      {ClockSettings{true, std::nullopt, std::nullopt}, {}},
      {ClockSettings{std::nullopt, false, std::nullopt}, {"c"}},
      {ClockSettings{false, false, std::nullopt}, {"a", "b", "c", "a"}},
      {ClockSettings{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hidden_option_ids(options, c.settings), c.hidden);
}

}  // namespace
