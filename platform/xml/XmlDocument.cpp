#include "platform/xml/XmlDocument.h"

#include <pugixml.hpp>

#include <stdexcept>

namespace platform {

namespace {

pugi::xml_node ToNode(const void* node) {
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(node)));
}

bool SameName(const char* a, std::string_view b) {
    std::size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (i == b.size()) {
            return false;
        }
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return i == b.size();
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool TXmlNode::IsNull() const {
    return node_ == nullptr;
}

std::string TXmlNode::Name() const {
    return node_ ? ToNode(node_).name() : "";
}

std::string TXmlNode::AttributeByName(std::string_view name) const {
    if (!node_) {
        return "";
    }
    for (const pugi::xml_attribute attribute : ToNode(node_).attributes()) {
        if (SameName(attribute.name(), name)) {
            return attribute.value();
        }
    }
    return "";
}

std::size_t TXmlNode::ElementCount() const {
    std::size_t count = 0;
    if (node_) {
        for (const pugi::xml_node child : ToNode(node_).children()) {
            if (child.type() == pugi::node_element) {
                ++count;
            }
        }
    }
    return count;
}

bool TXmlNode::HasElement(std::size_t index) const {
    return index < ElementCount();
}

TXmlNode TXmlNode::Element(std::size_t index) const {
    if (node_) {
        std::size_t position = 0;
        for (const pugi::xml_node child : ToNode(node_).children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (position == index) {
                return TXmlNode(child.internal_object());
            }
            ++position;
        }
    }
    throw std::runtime_error("Element " + Name() + " has no child element at position " +
                             std::to_string(index) + ".");
}

std::string TXmlNode::Value() const {
    std::string value;
    if (node_) {
        for (const pugi::xml_node child : ToNode(node_).children()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                value += child.value();
            }
        }
    }
    for (const char c : value) {
        if (!IsXmlSpace(c)) {
            return value;
        }
    }
    return "";
}

TXmlDocument::TXmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}

TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::LoadFromString(std::string_view text) {
    // Only the predefined entities and character references are decoded; a
    // document type declaration is skipped, so nothing it declares is ever
    // expanded or fetched. The text is UTF-8 whatever its declaration says.
    const unsigned options = pugi::parse_default;
    const pugi::xml_parse_result result =
        doc_->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) {
        doc_->reset();
        throw std::runtime_error(std::string("Invalid XML at offset ") + std::to_string(result.offset) +
                                 ": " + result.description());
    }
    if (!doc_->document_element()) {
        throw std::runtime_error("The XML document has no root element.");
    }
}

TXmlNode TXmlDocument::Root() const {
    const pugi::xml_node root = doc_->document_element();
    return root ? TXmlNode(root.internal_object()) : TXmlNode();
}

} // namespace platform
