/*
 * Tests Document::parse against expat-backed behaviour: node order and byte ranges, parent and
 * child links, very deep nesting, CDATA and line ends, ranges for entity content, namespace
 * splitting and attribute normalisation. They also check that external entities are never loaded,
 * that errors carry expat's wording and positions, and that entity expansion is bounded. parse_ok
 * and describe turn a parse into values that can be compared directly.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xml/document.hpp"

namespace {

using platform::xml::ByteRange;
using platform::xml::Document;
using platform::xml::Error;
using platform::xml::Node;

// On failure the expectation prints the error text and an empty Document is returned, so the test
// still reaches its own assertions.
Document parse_ok(std::string_view source) {
  auto document = Document::parse(source);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().text());
  return document ? std::move(*document) : Document{};
}

// Each node as "<name>" or "'text'" followed by its source bytes, in document order.
std::vector<std::string> describe(const Document& document, std::string_view source) {
  // Pairs each node's name or expanded text with the bytes its range covers. One list comparison
  // then checks kinds, order, text and ranges together.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < document.nodes().size(); ++i) {
    const Node& n = document.node(i);
    const std::string head = n.is_element() ? "<" + n.local_name + ">" : "'" + n.text + "'";
    out.push_back(head + " " + std::string(document.source_of(i, source)));
  }
  return out;
}

TEST(XmlDocument, EveryNodeCoversItsSourceBytes) {
  const std::string source =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE svg [\n  <!ENTITY who \"world\">\n]>\n"
      "<svg>\n"
      "  <g id=\"a\"><rect/><rect  x=\"1\" /></g>\n"
      "  <text>1 &amp; 2 &who;&#33;</text><!-- note -->\n"
      "  <t><![CDATA[<raw>]]>tail</t><e></e><c>a<!--x-->b<?pi data?>c</c>\n"
      "</svg>\n";
  const Document document = parse_ok(source);
  // The root's entry spans from "<svg>" to the end of "</svg>" (its 6 bytes). White space outside
  // the root gives no node, and the comment after </text> only splits the white space around it.
  const std::vector<std::string> expected = {
      "<svg> " + source.substr(source.find("<svg>"), source.rfind("</svg>") + 6 - source.find("<svg>")),
      "'\n  ' \n  ",
      "<g> <g id=\"a\"><rect/><rect  x=\"1\" /></g>",
      "<rect> <rect/>",
      "<rect> <rect  x=\"1\" />",
      "'\n  ' \n  ",
      "<text> <text>1 &amp; 2 &who;&#33;</text>",
      "'1 & 2 world!' 1 &amp; 2 &who;&#33;",
      "'\n  ' \n  ",
      "<t> <t><![CDATA[<raw>]]>tail</t>",
      "'<raw>tail' <![CDATA[<raw>]]>tail",
      "<e> <e></e>",
      "<c> <c>a<!--x-->b<?pi data?>c</c>",
      "'a' a",
      "'b' b",
      "'c' c",
      "'\n' \n",
  };
  EXPECT_EQ(describe(document, source), expected);
}

TEST(XmlDocument, KeepsTheTreeInDocumentOrder) {
  // Ids in document order: r is 0, a is 1, b is 2, the text "x" is 3 and c is 4.
  const std::string source = "<r><a><b/>x</a><c/></r>";
  const Document document = parse_ok(source);
  ASSERT_EQ(document.nodes().size(), 5u);
  EXPECT_EQ(document.root_element().local_name, "r");
  EXPECT_EQ(document.root_element().parent, platform::xml::kNoNode);
  EXPECT_EQ(document.node(0).children, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(document.node(1).children, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(document.node(3).parent, 1u);
  EXPECT_EQ(document.node(3).text, "x");
  EXPECT_EQ(document.node(4).parent, 0u);
}

TEST(XmlDocument, ReadsDeeplyNestedDocumentsWithoutRecursing) {
  // Each "<a>" is 3 bytes, so the text starts at 3 * depth. The innermost element ends after "x"
  // and its own "</a>", at 3 * depth + 1 + 4.
  constexpr std::size_t depth = 200000;
  std::string source;
  for (std::size_t i = 0; i < depth; ++i) source += "<a>";
  source += "x";
  for (std::size_t i = 0; i < depth; ++i) source += "</a>";
  const Document document = parse_ok(source);
  ASSERT_EQ(document.nodes().size(), depth + 1);
  EXPECT_EQ(document.node(depth).text, "x");
  EXPECT_EQ(document.node(depth).range, (ByteRange{3 * depth, 3 * depth + 1}));
  EXPECT_EQ(document.node(depth - 1).range, (ByteRange{3 * (depth - 1), 3 * depth + 5}));
  EXPECT_EQ(document.node(depth).parent, depth - 1);
}

TEST(XmlDocument, EmptyCdataIsATextNodeAndLineEndsAreNormalisedInsideTheRange) {
  // The range keeps the raw "\r\n" while the node's text holds the normalised "\n". The empty
  // CDATA section still becomes a text node.
  const std::string source = "<r><a><![CDATA[]]></a><b>x\r\ny</b></r>";
  const Document document = parse_ok(source);
  EXPECT_EQ(describe(document, source),
            (std::vector<std::string>{"<r> " + source, "<a> <a><![CDATA[]]></a>", "'' <![CDATA[]]>",
                                      "<b> <b>x\r\ny</b>", "'x\ny' x\r\ny"}));
}

TEST(XmlDocument, ContentFromAnEntityCarriesTheRangeOfItsReference) {
  const std::string source = "<!DOCTYPE r [<!ENTITY e \"in <b id='x'>side</b>\">]><r>w&e;q</r>";
  const Document document = parse_ok(source);
  // "w" and the entity's leading "in " merge into one run from "w" to the end of "&e;", which is 3
  // bytes. The element <b> from the entity carries the range of the reference. The "q" after it
  // starts a new run just past the reference.
  const std::size_t ref = source.find("&e;");
  ASSERT_EQ(document.nodes().size(), 5u);
  EXPECT_EQ(document.node(1).text, "win ");
  EXPECT_EQ(document.node(1).range, (ByteRange{ref - 1, ref + 3}));
  EXPECT_EQ(document.node(2).local_name, "b");
  EXPECT_EQ(document.node(2).attribute("id"), "x");
  EXPECT_EQ(document.node(2).range, (ByteRange{ref, ref + 3}));
  EXPECT_EQ(document.node(3).text, "side");
  EXPECT_EQ(document.node(4).text, "q");
  EXPECT_EQ(document.node(4).range, (ByteRange{ref + 3, ref + 4}));
  // Text that runs out of an entity stretches back over the reference.
  const std::string trailing = "<!DOCTYPE r [<!ENTITY e \"<b/>tail\">]><r>&e;q</r>";
  const Document after = parse_ok(trailing);
  ASSERT_EQ(after.nodes().size(), 3u);
  EXPECT_EQ(after.node(2).text, "tailq");
  EXPECT_EQ(after.source_of(2, trailing), "&e;q");
}

TEST(XmlDocument, SplitsNamesIntoPrefixLocalNameAndNamespace) {
  // The namespace declarations on svg are not reported as attributes. attribute("t:id") finds
  // nothing because lookup matches unprefixed local names only.
  const std::string source =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:t=\"urn:t\">"
      "<t:tessavane t:id=\"p\" id=\"plain\"/></svg>";
  const Document document = parse_ok(source);
  const Node& root = document.node(0);
  EXPECT_EQ(root.local_name, "svg");
  EXPECT_EQ(root.prefix, "");
  EXPECT_EQ(root.namespace_uri, "http://www.w3.org/2000/svg");
  EXPECT_TRUE(root.attributes.empty());  // namespace declarations are not attributes
  const Node& container = document.node(1);
  EXPECT_EQ(container.local_name, "tessavane");
  EXPECT_EQ(container.prefix, "t");
  EXPECT_EQ(container.namespace_uri, "urn:t");
  EXPECT_EQ(container.attribute("id"), "plain");
  EXPECT_EQ(container.attribute("t:id"), std::nullopt);
  ASSERT_EQ(container.attributes.size(), 2u);
  EXPECT_EQ(container.attributes[0].prefix, "t");
  EXPECT_EQ(container.attributes[0].local_name, "id");
}

TEST(XmlDocument, AttributeLookupIgnoresPrefixedNames) {
  const Document document = parse_ok("<r xmlns:a=\"urn:a\" a:hide=\"x\"/>");
  EXPECT_EQ(document.root_element().attribute("hide"), std::nullopt);
}

TEST(XmlDocument, NormalisesAttributeValues) {
  // In v, the tab and the newline fold to spaces, while &#10; stays a newline and the references
  // expand. w keeps its spaces because an undeclared attribute is not trimmed. d comes from the
  // ATTLIST default.
  const Document document = parse_ok(
      "<!DOCTYPE r [<!ENTITY n \"ten\"><!ATTLIST r d CDATA \"given\">]>"
      "<r v=\"a\tb\nc&#10;&amp;&n;&lt;\" w=' x '/>");
  const Node& r = document.root_element();
  EXPECT_EQ(r.attribute("v"), "a b c\n&ten<");
  EXPECT_EQ(r.attribute("w"), " x ");
  EXPECT_EQ(r.attribute("d"), "given");
}

TEST(XmlDocument, NeverLoadsAnExternalEntity) {
  // A real file is written so that loading it would be visible. The text "ab" shows that &x; and
  // the parameter entity %p; contributed nothing.
  const auto dir = std::filesystem::temp_directory_path() / "xml-external-entity-test";
  std::filesystem::create_directories(dir);
  const auto secret = dir / "secret.txt";
  std::ofstream(secret) << "SECRET";
  const std::string source = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() +
                             "\"><!ENTITY % p SYSTEM \"file://" + secret.string() + "\">%p;]><r>a&x;b</r>";
  const Document document = parse_ok(source);
  ASSERT_EQ(document.nodes().size(), 2u);
  EXPECT_EQ(document.node(1).text, "ab");
  // An external DTD subset is not read either.
  const Document with_subset = parse_ok("<!DOCTYPE r SYSTEM \"file://" + secret.string() + "\"><r>z</r>");
  EXPECT_EQ(with_subset.node(1).text, "z");
  // An external entity in an attribute value is an error rather than a load.
  auto in_attribute = Document::parse("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() +
                                      "\">]><r a=\"&x;\"/>");
  ASSERT_FALSE(in_attribute);
  EXPECT_EQ(in_attribute.error().message, "reference to external entity in attribute");
  std::filesystem::remove_all(dir);
}

TEST(XmlDocument, ErrorsCarryExpatsTextWithLineAndColumn) {
  struct Case {
    const char* source;
    Error error;
  };
  const Case cases[] = {
      {"", {"no element found", 1, 1}},
      {"<r>\n  <a></b>\n</r>", {"mismatched tag", 2, 8}},
      {"<r>&undefined;</r>", {"undefined entity", 1, 4}},
      {"<r/><s/>", {"junk after document element", 1, 5}},
      {"<q:r/>", {"unbound prefix", 1, 1}},
      {"<r a='1' a='2'/>", {"duplicate attribute", 1, 10}},
      {"<r>\xff</r>", {"not well-formed (invalid token)", 1, 4}},
  };
  for (const Case& c : cases) {
    auto document = Document::parse(c.source);
    ASSERT_FALSE(document) << c.source;
    EXPECT_EQ(document.error(), c.error) << c.source << ": " << document.error().text();
  }
  EXPECT_EQ((Error{"mismatched tag", 2, 8}).text(), "mismatched tag at line 2, column 8");
}

// Declares e0 as "x" and each e{i} as a reference to e{i-1}, then refers to the last one in the
// body. depth 3 gives e0, e1 "&e0;", e2 "&e1;" and <r>&e2;</r>.
std::string chained_entities(std::size_t depth) {
  std::string source = "<!DOCTYPE r [<!ENTITY e0 \"x\">";
  for (std::size_t i = 1; i < depth; ++i) {
    source += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
  }
  return source + "]><r>&e" + std::to_string(depth - 1) + ";</r>";
}

TEST(XmlDocument, BoundsEntityExpansion) {
  // Exponential expansion: expat's amplification limit.
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&l10;</r>";
  auto blown = Document::parse(laughs);
  ASSERT_FALSE(blown);
  EXPECT_EQ(blown.error().message, "limit on input amplification factor (from DTD and entities) breached");

  // Deep nesting: refused past the depth limit, before expat recurses that deep.
  const std::size_t limit = platform::xml::kMaxEntityDepth;
  auto at_limit = Document::parse(chained_entities(limit));
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->node(1).text, "x");
  auto too_deep = Document::parse(chained_entities(limit + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "entity references nested more than 64 deep");
  // The chain is refused while its declarations are read, once e64 passes the limit, so the
  // attribute reference is never reached.
  auto deep_in_attribute = chained_entities(5000);
  deep_in_attribute.replace(deep_in_attribute.find("<r>"), std::string::npos, "<r a='&e4999;'/>");
  EXPECT_FALSE(Document::parse(deep_in_attribute));

  // A cycle never terminates, so it is refused too.
  auto cycle = Document::parse("<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>");
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message, "entity references nested more than 64 deep");
}

}  // namespace
