#include "platform/xml/XmlDocument.h"

#include <pugixml.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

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

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character a reference's name stands for ("lt", "#38", "#x26"); none
// for a name that is no entity or no character (a surrogate, beyond
// U+10FFFF). U+0000 is one: the caller refuses it.
std::optional<char32_t> Referenced(std::string_view name) {
    static constexpr std::pair<std::string_view, char32_t> Predefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [entity, c] : Predefined) {
        if (name == entity) {
            return c;
        }
    }
    if (name.size() < 2 || name[0] != '#') {
        return std::nullopt;
    }
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (const char d : digits) {
        int digit = -1;
        if (d >= '0' && d <= '9') {
            digit = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = d - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        if (value > 0x10FFFF) {
            return std::nullopt; // also keeps the sum from wrapping round to 0
        }
    }
    if (value >= 0xD800 && value <= 0xDFFF) {
        return std::nullopt;
    }
    return value;
}

constexpr std::string_view NameCharacters = "#0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Text as the parser leaves it (line ends and an attribute's blanks already
// made plain) with the predefined entities and character references
// decoded; anything else after an ampersand stays as written. Decoded here
// rather than by the parser, which would end the text at a reference to
// U+0000 and so hide it.
std::string Decoded(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        const std::size_t amp = raw.find('&');
        out.append(raw.substr(0, amp));
        if (amp == std::string_view::npos) {
            break;
        }
        raw.remove_prefix(amp);
        // The name runs to the first character no name holds; a semicolon
        // must end it.
        const std::size_t end = raw.find_first_not_of(NameCharacters, 1);
        const bool ended = end != std::string_view::npos && raw[end] == ';';
        const std::optional<char32_t> c = ended ? Referenced(raw.substr(1, end - 1)) : std::nullopt;
        if (c) {
            AppendUtf8(out, *c);
            raw.remove_prefix(end + 1);
        } else {
            out += '&';
            raw.remove_prefix(1);
        }
    }
    return out;
}

// A text holding U+0000 cannot be taken: what follows the NUL would be cut
// off wherever the text goes on as a C string (a card's room, a database,
// an error's message, which is why the message does not quote it).
void RefuseNul(const std::string& text, const std::string& what) {
    if (text.find('\0') != std::string::npos) {
        throw std::runtime_error(what + " holds a NUL character.");
    }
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
            std::string value = Decoded(attribute.value());
            RefuseNul(value, std::string("Attribute ") + attribute.name());
            return value;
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
            if (child.type() == pugi::node_pcdata) {
                value += Decoded(child.value());
            } else if (child.type() == pugi::node_cdata) {
                value += child.value(); // taken as written, references included
            }
        }
        RefuseNul(value, "Element " + Name());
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
    // Only the predefined entities and character references are decoded, by
    // Value and AttributeByName; a document type declaration is skipped, so
    // nothing it declares is ever expanded or fetched. The text is UTF-8
    // whatever its declaration says.
    const unsigned options = pugi::parse_default & ~pugi::parse_escapes;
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
