/*
 * Checks two text edits on SVG source. replace_text swaps the leading characters of one text
 * element, and returns the input untouched when it cannot. remove_elements cuts whole elements out
 * by their byte ranges and reports a parse failure as text. Each test walks a table of cases and
 * names the case in any failure message.
 */
#include <gtest/gtest.h>

#include "svg/processor.hpp"

namespace {

using tessavane_core::svg::remove_elements;
using tessavane_core::svg::replace_text;

TEST(ReplaceText, Cases) {
  struct Case {
    const char* name;
    const char* svg;
    const char* id;
    const char* want;  // null: unchanged
  };
  // The cases pin down these rules. The first element whose unprefixed id matches wins, then the
  // first text element in document order inside it, or the element itself. Only the characters
  // before that element's first child are replaced, white space and entity references included. A
  // text element that starts with a child, an empty one, or a document that is not well-formed
  // leaves the input as it was.
  const Case cases[] = {
      {"text inside a group", R"(<svg><g id="h"><text x="1">12</text></g></svg>)", "h",
       R"(<svg><g id="h"><text x="1">07</text></g></svg>)"},
      {"the element is the text", R"(<svg><text id="t">5<tspan>x</tspan>6</text></svg>)", "t",
       R"(<svg><text id="t">07<tspan>x</tspan>6</text></svg>)"},
      {"only a tspan", R"(<svg><g id="h"><text><tspan>1</tspan></text></g></svg>)", "h", nullptr},
      {"white space before the tspan", "<svg><g id=\"h\"><text>\n  <tspan>1</tspan></text></g></svg>", "h",
       R"(<svg><g id="h"><text>07<tspan>1</tspan></text></g></svg>)"},
      {"first of two ids", R"(<svg><g id="d"><text>1</text></g><g id="d"><text>2</text></g></svg>)", "d",
       R"(<svg><g id="d"><text>07</text></g><g id="d"><text>2</text></g></svg>)"},
      {"first text in document order", R"(<svg><g id="d"><g><text>1</text></g><text>2</text></g></svg>)", "d",
       R"(<svg><g id="d"><g><text>07</text></g><text>2</text></g></svg>)"},
      {"prefixed text element", R"(<s:svg xmlns:s="urn:s"><s:g id="d"><s:text>1</s:text></s:g></s:svg>)", "d",
       R"(<s:svg xmlns:s="urn:s"><s:g id="d"><s:text>07</s:text></s:g></s:svg>)"},
      {"reference kept in range", R"(<svg><text id="t">a&amp;b</text></svg>)", "t",
       R"(<svg><text id="t">07</text></svg>)"},
      {"no such id", R"(<svg><g id="h"><text>1</text></g></svg>)", "x", nullptr},
      {"prefixed id does not count", R"(<svg xmlns:a="urn:a"><g a:id="h"><text>1</text></g></svg>)", "h", nullptr},
      {"no text element", R"(<svg><g id="h"><rect/></g></svg>)", "h", nullptr},
      {"empty text element", R"(<svg><g id="h"><text/></g></svg>)", "h", nullptr},
      {"not well-formed", R"(<svg><g id="h"><text>1</text></svg>)", "h", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_text(c.svg, c.id, "07"), c.want != nullptr ? c.want : c.svg) << c.name;
  }
}

TEST(RemoveElements, CutsByByteRangesAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* svg;
    std::vector<std::string> ids;
    const char* want;
  };
  // Only a matched element's bytes go, and the white space around it stays. A match nested inside
  // another match goes with its parent, and every element sharing an id is cut. The prolog, a
  // document type with its entities, and multi-byte characters outside the cut keep their bytes.
  const Case cases[] = {
      {"nested match cut once", "<svg>\n  <g id=\"a\">\n    <g id=\"b\"/>\n  </g>\n  <rect id=\"c\"/>\n</svg>",
       {"b", "a"}, "<svg>\n  \n  <rect id=\"c\"/>\n</svg>"},
      {"two elements with one id", R"(<svg><g id="s"/> <path id="s"></path>!</svg>)", {"s"}, "<svg> !</svg>"},
      {"no match", "<svg>\r\n<g id='x'/>  </svg>", {"y"}, "<svg>\r\n<g id='x'/>  </svg>"},
      {"no ids", R"(<svg><g id="s"/></svg>)", {}, R"(<svg><g id="s"/></svg>)"},
      {"root element", R"(<?xml version="1.0"?><svg id="r"><g/></svg>  )", {"r"}, R"(<?xml version="1.0"?>  )"},
      {"with a document type", "<!DOCTYPE svg [<!ENTITY e \"x\">]><svg><g id=\"a\">&e;</g><g/></svg>", {"a"},
       "<!DOCTYPE svg [<!ENTITY e \"x\">]><svg><g/></svg>"},
      {"utf-8 around", "<svg>é<g id=\"a\">ü</g>ß</svg>", {"a"}, "<svg>éß</svg>"},
  };
  for (const Case& c : cases) {
    auto out = remove_elements(c.svg, c.ids);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(RemoveElements, UnreadableTextIsAnError) {
  const std::vector<std::string> ids{"a"};
  // Empty input, an unclosed root, a mismatched end tag and an undeclared prefix each fail, and
  // the message must carry a reason after the prefix.
  for (const char* svg : {"", "<svg>", "<svg><g></svg>", "<a:svg/>"}) {
    auto out = remove_elements(svg, ids);
    ASSERT_FALSE(out) << svg;
    EXPECT_TRUE(out.error().starts_with("Failed to parse SVG: ")) << out.error();
    EXPECT_GT(out.error().size(), std::string_view("Failed to parse SVG: ").size());
  }
}

}  // namespace
