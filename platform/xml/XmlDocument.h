#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

namespace platform {

// An element of a parsed document; valid while its document lives.
class TXmlNode {
public:
    TXmlNode() = default;

    bool IsNull() const;
    std::string Name() const;

    // Attribute matched by name without regard to case; the value with its
    // entities decoded, or the empty text when absent.
    std::string AttributeByName(std::string_view name) const;

    // Child elements in document order; other content does not count.
    std::size_t ElementCount() const;
    bool HasElement(std::size_t index) const;
    // Throws std::runtime_error when there is no such child.
    TXmlNode Element(std::size_t index) const;

    // Character content with entities and character references decoded, not
    // trimmed; content of white space only is the empty text.
    std::string Value() const;

private:
    friend class TXmlDocument;
    explicit TXmlNode(const void* node) : node_(node) {}
    const void* node_ = nullptr; // pugi::xml_node_struct*
};

// A request document. No DTDs, no external entities.
class TXmlDocument {
public:
    TXmlDocument();
    ~TXmlDocument();

    // Parses UTF-8 text; throws std::runtime_error when it is not XML or has
    // no root element.
    void LoadFromString(std::string_view text);
    TXmlNode Root() const;

private:
    std::unique_ptr<pugi::xml_document> doc_;
};

} // namespace platform
