/*
 * Implements the tree node that keeps its name, attributes and text and can write itself back as
 * XML. During a parse addText gathers the text in pieces, and finish trims it once the tree is
 * complete. write then emits the start tag, the children, the text and the end tag. attributes_
 * always points to a map, possibly an empty one, so the accessors use it without a check.
 */
#include "vuvizuvivi/JxXMLObjectFull.h"

#include <cstring>
#include <iterator>

#include "vuvizuvivi/JxCoreStatus.h"

namespace jxdrv {

using namespace jxcore;

JxXMLObjectFull::JxXMLObjectFull(const char* name)
    : attributes_(new JxXMLAttributeMap), name_(name ? name : "")
{
}

int32_t JxXMLObjectFull::setAttribute(const char* name, const char* value)
{
    if (!name || !value)
        return kOtherError;
    (*attributes_)[JxStringEx(name)] = JxStringEx(value);
    return kOk;
}

void JxXMLObjectFull::finish(uint32_t index)
{
    JxXMLObject::finish(index);
    // Trimming waits until now because a blank at the edge of one piece may lie in the middle of
    // the full text.
    text_.trim();
}

uint32_t JxXMLObjectFull::attributeCount() const { return uint32_t(attributes_->size()); }

JxStringEx JxXMLObjectFull::attributeName(uint32_t i) const
{
    if (i >= attributes_->size())
        return JxStringEx();
    // Steps through the map from its start, so a loop over all the indexes takes quadratic time.
    return std::next(attributes_->begin(), i)->first;
}

JxStringEx JxXMLObjectFull::attributeValue(const char* name) const
{
    if (!name)
        return JxStringEx();
    auto it = attributes_->find(JxStringEx(name));
    return it == attributes_->end() ? JxStringEx() : it->second;
}

int32_t JxXMLObjectFull::setAttributes(JxXMLAttributeMap* map)
{
    // Takes ownership of the map and drops the previous one. Null is replaced by an empty map to
    // keep the pointer valid.
    attributes_.reset(map ? map : new JxXMLAttributeMap);
    return kOk;
}

void JxXMLObjectFull::addText(const char* bytes, int32_t length)
{
    if (!bytes || length <= 0)
        return;
    // The piece comes with a length rather than a terminator, so it is copied into a terminated
    // string first.
    std::string chunk(bytes, size_t(length));
    text_.append(chunk.c_str());
}

const char* JxXMLObjectFull::name() const { return name_.c_str(); }

void JxXMLObjectFull::setText(const char* text)
{
    text_.assign(text ? text : "");
    text_.trim();
}

JxStringEx JxXMLObjectFull::text() const { return text_; }

namespace {
bool writeAll(IJxFile* file, const JxStringEx& s)
{
    // Counts bytes, not characters, to compare with what write returns; a short write is a
    // failure.
    uint32_t n = uint32_t(s.byteLength());
    return file->write(s.c_str(), n) == n;
}
} // namespace

// Every element gets separate start and end tags, even an empty one. depth is only passed down and
// adds no indentation.
int32_t JxXMLObjectFull::write(IJxFile* file, int32_t depth)
{
    if (!file)
        return kBadPath;
    // Names are written as they are: they came from a parser as XML names, and
    // escaping them (a '-' becomes "&#x2D;") would break the tags.
    JxStringEx open("<");
    open.append(name_.c_str());
    if (attributes_->empty()) {
        open.append('>');
        if (!writeAll(file, open))
            return kWriteFault;
    } else {
        if (!writeAll(file, open))
            return kWriteFault;
        for (const auto& [key, value] : *attributes_) {
            JxStringEx piece(" ");
            piece.append(key);
            piece.append("=\"");
            // Only values are escaped, which keeps a quote inside one from ending the attribute
            // early.
            piece.append(value.xmlEscape());
            piece.append('"');
            if (!writeAll(file, piece))
                return kWriteFault;
        }
        if (!writeAll(file, JxStringEx(">")))
            return kWriteFault;
    }
    // Children go out before the node's own text. The text is one string without its place among
    // the children, so text that stood before a child is written after it.
    int32_t st = JxXMLObject::write(file, depth);
    if (st < 0)
        return st;
    if (!text_.isEmpty() && !writeAll(file, text_.xmlEscape()))
        return kWriteFault;
    JxStringEx close("</");
    close.append(name_.c_str());
    close.append('>');
    writeAll(file, close);
    return st;
}

} // namespace jxdrv
