/*
 * Turns XML text into a tree of factory-made objects, using Expat. parseXmlFile reads a file from
 * its current position to its end and hands the bytes to parseXmlText, which parses them in a
 * single call. The handlers share a ParseState: onStart creates a node under the top of the stack
 * and pushes it, onText adds to the top and onEnd pops it. A failing handler records its status
 * and stops the parser. After a successful parse, finish runs through the tree from the root.
 */
#include "vuvizuvivi/JxXMLParser.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "vuvizuvivi/JxCoreStatus.h"

namespace jxdrv {

using namespace jxcore;

namespace {

struct ParseState {
    XML_Parser parser = nullptr;
    JxXMLFactory* factory = nullptr;
    // The caller's slot, filled by the first element; onStart also reads it to detect a second
    // document element.
    JxXMLObject** root = nullptr;
    bool keepAttributes = false;
    // The elements still open, outermost first. The pointers are borrowed, as the nodes belong to
    // the tree.
    std::vector<JxXMLObject*> stack;
    int32_t status = 0;   // first failure of a handler

    void fail(int32_t st)
    {
        if (status == 0)
            status = st;
        // Expat may still deliver some callbacks after this, which is why each handler checks
        // status first.
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts)
{
    auto* s = static_cast<ParseState*>(data);
    if (s->status != 0)
        return;
    // finish, write and the destruction of nodes recurse once per level, so this limit also bounds
    // their stack use.
    if (s->stack.size() >= kMaxXmlDepth) {
        s->fail(kXmlNotWellFormed);
        return;
    }
    // Expat is C code, so an allocation exception must not travel through it; it becomes a status
    // instead.
    try {
        JxXMLAttributeMap* map = nullptr;
        if (s->keepAttributes) {
            map = new JxXMLAttributeMap;
            // Names and values alternate in atts, and a null name ends the list.
            for (const XML_Char** a = atts; a && a[0]; a += 2)
                (*map)[JxStringEx(a[0])] = JxStringEx(a[1] ? a[1] : "");
        }
        JxXMLObject* parent = s->stack.empty() ? nullptr : s->stack.back();
        if (!parent && *s->root) {   // a second document element
            // Not handed over yet, so it is freed here; from createChild on the factory is
            // responsible for it.
            delete map;
            s->fail(kXmlNotWellFormed);
            return;
        }
        JxXMLObject* object = nullptr;
        int32_t st = s->factory->createChild(name, map, parent, &object);
        if (st < 0 || !object) {
            s->fail(st < 0 ? st : kOtherError);
            return;
        }
        if (!*s->root)
            *s->root = object;
        s->stack.push_back(object);
    } catch (const std::bad_alloc&) {
        s->fail(kFailure);
    }
}

void XMLCALL onEnd(void* data, const XML_Char*)
{
    auto* s = static_cast<ParseState*>(data);
    if (s->status != 0 || s->stack.empty())
        return;
    JxXMLObject* done = s->stack.back();
    s->stack.pop_back();
    done->endElement();
}

void XMLCALL onText(void* data, const XML_Char* text, int length)
{
    auto* s = static_cast<ParseState*>(data);
    if (s->status != 0 || s->stack.empty())
        return;
    try {
        s->stack.back()->addText(text, length);
    } catch (const std::bad_alloc&) {
        s->fail(kFailure);
    }
}

} // namespace

// The caller owns the tree in *root. That includes a failed parse, where *root may hold the part
// built before the error and still has to be deleted.
int32_t parseXmlText(const char* text, uint32_t length, JxXMLFactory& factory, JxXMLObject** root,
                     bool keepText, bool keepAttributes)
{
    if (!root)
        return kFailure;
    *root = nullptr;
    if (!text && length > 0)
        return kFailure;
    // XML_Parse takes its length as an int.
    if (length > uint32_t(INT_MAX))
        return kFailure;
    ParseState state;
    state.parser = XML_ParserCreate(nullptr);
    if (!state.parser)
        return kFailure;
    state.factory = &factory;
    state.root = root;
    state.keepAttributes = keepAttributes;
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, onStart, onEnd);
    if (keepText)
        XML_SetCharacterDataHandler(state.parser, onText);
    // XML_TRUE marks this as the last piece, so an element left open is reported as an error.
    XML_Status ok = XML_Parse(state.parser, text ? text : "", int(length), XML_TRUE);
    XML_ParserFree(state.parser);
    if (ok == XML_STATUS_OK && state.status == 0 && *root) {
        (*root)->finish(0);
        return kOk;
    }
    // A handler's own status says more than Expat's general failure, so it takes precedence.
    return state.status != 0 ? state.status : kXmlNotWellFormed;
}

int32_t parseXmlFile(IJxFile* file, JxXMLFactory& factory, JxXMLObject** root, bool keepText,
                     bool keepAttributes)
{
    if (root)
        *root = nullptr;
    if (!file)
        return kBadPath;
    int64_t size = 0, at = 0;
    int32_t st = file->size(size);
    if (st != kOk)
        return st;
    st = file->tell(at);
    if (st != kOk)
        return st;
    int64_t rest = size - at;
    if (rest < 0)
        rest = 0;
    // Leaves room for the extra byte within 32 bits. The tighter INT_MAX limit is applied in
    // parseXmlText, after the read.
    if (rest > int64_t(UINT32_MAX) - 1)
        return kFailure;
    std::vector<char> buffer;
    try {
        // The extra zero byte keeps the buffer non-empty when nothing is left to read. It is not
        // part of the length parsed, so an empty file ends as kXmlNotWellFormed.
        buffer.assign(size_t(rest) + 1, 0);
    } catch (const std::bad_alloc&) {
        return kFailure;
    }
    uint32_t got = rest ? file->read(buffer.data(), uint32_t(rest)) : 0;
    if (got < uint64_t(rest))
        return kReadFault;
    return parseXmlText(buffer.data(), got, factory, root, keepText, keepAttributes);
}

} // namespace jxdrv
