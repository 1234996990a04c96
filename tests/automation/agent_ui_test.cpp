// The UI dump reader, bounds, selectors and the node JSON form.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "automation/agent.hpp"
#include "automation/uidump.hpp"

using macro_tool::Node;
using macro_tool::Point;
using macro_tool::Rect;
using macro_tool::Target;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/ui/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(UiDumpReader, ReadsTheFixtureDialog) {
    auto nodes = macro_tool::parse_nodes(fixture("dialog.xml"));
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[3].text, "确定");
    EXPECT_EQ(nodes[3].resource_id, "com.demo.pay:id/ok");
    EXPECT_EQ(nodes[3].class_name, "android.widget.Button");
    EXPECT_EQ(nodes[3].package, "com.demo.pay");
    EXPECT_TRUE(nodes[3].clickable);
    EXPECT_EQ(nodes[3].bounds, (Rect{580, 1400, 1020, 1520}));
    EXPECT_EQ(nodes[4].content_desc, "Tom & Jerry");
    EXPECT_FALSE(nodes[0].named());
    EXPECT_EQ(macro_tool::locate(nodes, Target::selector(Target::Kind::Text, "确定")), (Point{800, 1460}));
}

TEST(UiDumpReader, TolerantTagScanning) {
    struct Case {
        std::string xml;
        std::vector<std::string> texts;  // the nodes read, by text
    };
    const Case cases[] = {
        {"", {}},
        {"<hierarchy></hierarchy>", {}},
        {"<node text='a > b' bounds=\"[0,0][10,10]\">", {"a > b"}},
        {"<node index=0 text=\"x\">", {"x"}},
        {"<node text=\"ok\"/><node text=\"never closed", {"ok"}},
        {"<node text=\"x\" text=\"y\">", {"y"}},
        {"<node text=\"a\"><node text=\"b\"></node></node>", {"a", "b"}},
        {"<node =\"orphan\" text=\"c\">", {"c"}},
        {"<node text=>", {""}},
    };
    for (const auto& c : cases) {
        auto nodes = macro_tool::parse_nodes(c.xml);
        std::vector<std::string> texts;
        for (auto& n : nodes) texts.push_back(n.text);
        EXPECT_EQ(texts, c.texts) << c.xml;
    }
    auto flags = macro_tool::parse_nodes(
        "<node clickable=\"TRUE\" scrollable=\"1\"><node clickable=\"true\" scrollable=\"true\">");
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_FALSE(flags[0].clickable || flags[0].scrollable);
    EXPECT_TRUE(flags[1].clickable && flags[1].scrollable);
}

TEST(UiDumpReader, Bounds) {
    struct Case {
        std::string text;
        std::optional<Rect> rect;
    };
    const Case cases[] = {
        {" [ 1, 2][3 ,4] ", Rect{1, 2, 3, 4}},
        {"[-10,0][5,5]", Rect{-10, 0, 5, 5}},
        {"[0,0]", std::nullopt},
        {"[a,0][1,1]", std::nullopt},
        {"[0,0][1,1,2]", std::nullopt},
        {"0,0][1,1", std::nullopt},
        {"[", std::nullopt},
        {"[0,0][1,2147483648]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(macro_tool::parse_bounds(c.text), c.rect) << c.text;
}

TEST(UiDumpReader, Entities) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},  {"a&#10;b", "a\nb"},         {"&#x41;&#65;", "AA"},
        {"&copy;", "&copy;"},                {"a & b", "a & b"},           {"&#xD800;", "&#xD800;"},
        {"&amp;lt;", "&lt;"},                {"&#x110000;", "&#x110000;"}, {"&#;", "&#;"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},  {"&#x4F60;", "你"},
    };
    for (const auto& c : cases) EXPECT_EQ(macro_tool::decode_entities(c.in), c.out) << c.in;
}

TEST(UiSelectors, ParseTarget) {
    struct Case {
        std::string operand;
        std::optional<Target> target;
    };
    const Case cases[] = {
        {"text=OK", Target::selector(Target::Kind::Text, "OK")},
        {"text=", std::nullopt},
        {"id=com.x:id/btn", Target::selector(Target::Kind::Id, "com.x:id/btn")},
        {"desc= Back", Target::selector(Target::Kind::Desc, " Back")},
        {" 100 , 200 ", Target::point(100, 200)},
        {"-5,+7", Target::point(-5, 7)},
        {"100,200,300", std::nullopt},
        {"100", std::nullopt},
        {"Text=OK", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(agent::parse_target(c.operand), c.target) << c.operand;
    EXPECT_EQ(Target::point(-3, 4).label(), "-3,4");
    EXPECT_EQ(Target::selector(Target::Kind::Desc, "x").label(), "desc=x");
}

TEST(UiSelectors, LocateIsExactAndNeedsBounds) {
    auto nodes = macro_tool::parse_nodes(
        "<node text=\"ok\" bounds=\"[0,0][10,10]\"><node text=\"OK \" bounds=\"[0,0][10,10]\">"
        "<node text=\"OK\"><node text=\"OK\" bounds=\"[10,10][20,30]\">");
    EXPECT_EQ(macro_tool::locate(nodes, Target::selector(Target::Kind::Text, "OK")), (Point{15, 20}));
    EXPECT_EQ(macro_tool::locate(nodes, Target::point(15, 20)), std::nullopt);
    EXPECT_EQ(macro_tool::locate(nodes, Target::selector(Target::Kind::Id, "OK")), std::nullopt);
}

TEST(UiSelectors, TargetAtPicksTheSmallestNamedElement) {
    auto nodes = macro_tool::parse_nodes(fixture("dialog.xml"));
    nodes[0].text = "frame";  // a named full-screen frame around everything
    EXPECT_EQ(macro_tool::target_at(nodes, 800, 1460), Target::selector(Target::Kind::Id, "com.demo.pay:id/ok"));
    EXPECT_EQ(macro_tool::target_at(nodes, 1020, 1460), Target::selector(Target::Kind::Id, "com.demo.pay:id/ok"));
    EXPECT_EQ(macro_tool::target_at(nodes, 50, 2350), Target::selector(Target::Kind::Desc, "Tom & Jerry"));
    EXPECT_EQ(macro_tool::target_at(nodes, 540, 100), Target::selector(Target::Kind::Text, "frame"));
    EXPECT_EQ(macro_tool::target_at(nodes, 5000, 100), std::nullopt);
}

TEST(UiSelectors, NodesValueClampsAfterTheCentre) {
    auto nodes = macro_tool::parse_nodes("<node text=\"a\" bounds=\"[-5,10][20,30]\"><node text=\"b\">");
    auto v = agent::nodes_value(nodes);
    EXPECT_EQ(json::to_text(v.as_array()->at(0)),
              json::to_text(json::object({{"text", "a"},
                                          {"id", ""},
                                          {"desc", ""},
                                          {"class", ""},
                                          {"package", ""},
                                          {"clickable", false},
                                          {"scrollable", false},
                                          {"bounds", json::Array{0, 10, 20, 30}},
                                          {"center", json::Array{7, 20}}})));
    EXPECT_TRUE(v.as_array()->at(1).get("bounds")->is_null());
    EXPECT_TRUE(v.as_array()->at(1).get("center")->is_null());
}
