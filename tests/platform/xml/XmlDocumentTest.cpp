#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using platform::TXmlDocument;
using platform::TXmlNode;

TEST(XmlDocument, AttributesAreFoundWithoutRegardToCaseAndDecoded) {
    TXmlDocument doc;
    doc.LoadFromString(
        R"(<DoorRequest TYPE="IssueCard" Other='a &amp; b &#x4E2D;&#25991; &lt;&quot;&apos;&gt;'/>)");
    const TXmlNode root = doc.Root();
    EXPECT_EQ(root.Name(), "DoorRequest");
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"type", "IssueCard"}, {"Type", "IssueCard"}, {"TYPE", "IssueCard"}, {"other", "a & b 中文 <\"'>"},
        {"missing", ""},       {"typ", ""},           {"types", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(root.AttributeByName(c.name), c.value) << c.name;
    }
}

TEST(XmlDocument, ValuesDecodeEntitiesKeepBlanksAndTreatWhiteSpaceOnlyAsEmpty) {
    TXmlDocument doc;
    doc.LoadFromString("<r>"
                       "<a>O&apos;Brien &amp; Sons</a>"
                       "<b>&#20013;&#x6587; &#x1F600;</b>"
                       "<c>  padded  </c>"
                       "<d>   \r\n\t  </d>"
                       "<e/>"
                       "<f><![CDATA[<raw & kept>]]></f>"
                       "<g>x<!-- note -->y</g>"
                       "<h>张三</h>"
                       "<i>a<sub>ignored</sub>b</i>"
                       "</r>");
    const std::vector<std::string> expected = {
        "O'Brien & Sons", "中文 😀", "  padded  ", "", "", "<raw & kept>", "xy", "张三", "ab",
    };
    const TXmlNode root = doc.Root();
    ASSERT_EQ(root.ElementCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(root.Element(i).Value(), expected[i]) << "child " << i;
    }
}

TEST(XmlDocument, ChildrenCountByPositionIgnoringWhiteSpaceCommentsAndInstructions) {
    TXmlDocument doc;
    doc.LoadFromString("<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
                       "<Request type=\"IssueCard\">\n"
                       "  <!-- the request id -->\n"
                       "  <RequestID/>\n"
                       "  <?pms hint?>\n"
                       "  <x>first</x>\n"
                       "  stray text\n"
                       "  <y>second</y>\n"
                       "</Request>\n");
    const TXmlNode root = doc.Root();
    EXPECT_EQ(root.Name(), "Request");
    EXPECT_EQ(root.ElementCount(), 3u);
    EXPECT_TRUE(root.HasElement(2));
    EXPECT_FALSE(root.HasElement(3));
    EXPECT_EQ(root.Element(0).Name(), "RequestID");
    EXPECT_EQ(root.Element(1).Value(), "first");
    EXPECT_EQ(root.Element(2).Value(), "second");
    EXPECT_THROW(root.Element(3), std::runtime_error);
    // Grandchildren are not children.
    EXPECT_EQ(root.Element(1).ElementCount(), 0u);
}

TEST(XmlDocument, TextsThatAreNotADocumentWithARootAreRejected) {
    const char* cases[] = {
        "",       "   \r\n", "plain text",         "<!-- only a comment -->", "<?xml version=\"1.0\"?>",
        "<open>", "<a></b>", "<a attr=unquoted/>",
    };
    for (const char* text : cases) {
        TXmlDocument doc;
        EXPECT_THROW(doc.LoadFromString(text), std::runtime_error) << '"' << text << '"';
    }
}

TEST(XmlDocument, DocumentTypeDeclarationsExpandNothing) {
    // An internal entity, an external one and a parameter entity: none may
    // be expanded or fetched; the references stay as they were written.
    TXmlDocument doc;
    doc.LoadFromString("<!DOCTYPE r [\n"
                       "  <!ENTITY boom \"EXPANDED\">\n"
                       "  <!ENTITY file SYSTEM \"file:///etc/passwd\">\n"
                       "  <!ENTITY % p \"<!ENTITY q 'Q'>\"> %p;\n"
                       "]>\n"
                       "<r a=\"&boom;\"><v>&boom;</v><w>&file;</w><x>&q;</x></r>");
    const TXmlNode root = doc.Root();
    EXPECT_EQ(root.Name(), "r");
    EXPECT_EQ(root.ElementCount(), 3u);
    EXPECT_EQ(root.AttributeByName("a"), "&boom;");
    EXPECT_EQ(root.Element(0).Value(), "&boom;");
    EXPECT_EQ(root.Element(1).Value(), "&file;");
    EXPECT_EQ(root.Element(2).Value(), "&q;");
}

// References decode once, the way they were written; what is no reference
// to a character (a name, a surrogate, a number past U+10FFFF, one missing
// its semicolon) stays as written, and line ends and attribute blanks are
// made plain before the references are read.
TEST(XmlDocument, ReferencesDecodeOnceAndMalformedOnesStayAsWritten) {
    const struct {
        const char* content;
        std::string value;
    } cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&amp;#0;", "&#0;"},
        {"&#65;&#x41;&#x4a;&#X41;", "AAJ&#X41;"},
        {"&#0000065;&#x10FFFF;", "A\xF4\x8F\xBF\xBF"},
        {"&#x110000;&#4294967296;&#xD800;", "&#x110000;&#4294967296;&#xD800;"},
        {"&#; &#x; &#12a; &lt &nbsp; & x", "&#; &#x; &#12a; &lt &nbsp; & x"},
        {"&&amp;&", "&&&"},
        {"a\r\nb&#13;&#10;c", "a\nb\r\nc"},
    };
    for (const auto& c : cases) {
        TXmlDocument doc;
        doc.LoadFromString(std::string("<r a=\"") + c.content + "\">" + c.content + "</r>");
        EXPECT_EQ(doc.Root().Value(), c.value) << c.content;
    }
    TXmlDocument doc;
    doc.LoadFromString("<r a=\"x\ty\r\nz&#9;&#10;\"/>");
    EXPECT_EQ(doc.Root().AttributeByName("a"), "x y z\t\n");
}

// A NUL from a reference makes the text unreadable, where it would
// otherwise cut off what follows; the message does not quote it, as a
// message is a C string too.
TEST(XmlDocument, TextHoldingNulIsRefused) {
    TXmlDocument doc;
    doc.LoadFromString(
        "<r type=\"Issue&#0;Card\" Other=\"&amp;#0;\"><Room>01&#0;99</Room><Name>Ann&#x0;</Name>"
        "<Raw><![CDATA[&#0;]]></Raw><Later>x</Later></r>");
    const TXmlNode root = doc.Root();
    const auto message = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { root.AttributeByName("TYPE"); }), "Attribute type holds a NUL character.");
    EXPECT_EQ(message([&] { root.Element(0).Value(); }), "Element Room holds a NUL character.");
    EXPECT_EQ(message([&] { root.Element(1).Value(); }), "Element Name holds a NUL character.");
    EXPECT_EQ(root.AttributeByName("other"), "&#0;");
    EXPECT_EQ(root.Element(2).Value(), "&#0;") << "CDATA holds no references";
    EXPECT_EQ(root.Element(3).Value(), "x") << "the other fields stay readable";
}

TEST(XmlDocument, ReloadingReplacesTheDocument) {
    TXmlDocument doc;
    doc.LoadFromString("<a><b/></a>");
    doc.LoadFromString("<c/>");
    EXPECT_EQ(doc.Root().Name(), "c");
    EXPECT_EQ(doc.Root().ElementCount(), 0u);
    EXPECT_THROW(doc.LoadFromString("<broken"), std::runtime_error);
    EXPECT_TRUE(doc.Root().IsNull());
}
