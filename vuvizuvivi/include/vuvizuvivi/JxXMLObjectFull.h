#pragma once
// An XML element that also keeps its name, attributes (ordered by name) and
// text. Texts are trimmed (tab, LF, CR, space) by finish and setText.
#include <memory>
#include <string>

#include "vuvizuvivi/JxXMLObject.h"

namespace jxdrv {

class JxXMLObjectFull : public JxXMLObject {
public:
    explicit JxXMLObjectFull(const char* name);

    // 0x80000000 when either is null; inserts or replaces a copy; 0.
    int32_t setAttribute(const char* name, const char* value) override;
    void finish(uint32_t index) override;
    uint32_t attributeCount() const override;
    JxStringEx attributeName(uint32_t i) const override;
    JxStringEx attributeValue(const char* name) const override;
    // Replaces the map with the given one (owned), or an empty one when null.
    int32_t setAttributes(JxXMLAttributeMap* map) override;
    void addText(const char* bytes, int32_t length) override;
    const char* name() const override;
    void setText(const char* text) override;
    JxStringEx text() const override;
    // "<name attr="value"...>", the children, the escaped text, "</name>";
    // no declaration, indentation or line breaks. kWriteFault on a short write.
    int32_t write(IJxFile* file, int32_t depth) override;

private:
    std::unique_ptr<JxXMLAttributeMap> attributes_;
    std::string name_;
    JxStringEx text_;
};

} // namespace jxdrv
