// Feeds outside bytes to the XML object reader with both factories. A tree
// read from a UTF-8 document must write back as a document that reads again
// to the same shape, so the writer is checked along the way. Documents in
// other encodings are only read: Expat accepts some names in its Latin-1
// tables (U+00B5, for one) that it refuses in UTF-8.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxMemoryFile.h"
#include "vuvizuvivi/JxXMLFactoryFull.h"
#include "vuvizuvivi/JxXMLParser.h"

using namespace jxdrv;

namespace {
uint32_t countObjects(const JxXMLObject& o)
{
    uint32_t n = 1;
    for (uint32_t i = 0; i < o.count(); ++i)
        n += countObjects(*o.child(i));
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);

    JxXMLFactory plain;
    JxXMLObject* root = nullptr;
    parseXmlText(text, uint32_t(size), plain, &root, true, true);
    delete root;

    JxXMLFactoryFull full;
    root = nullptr;
    int32_t st = parseXmlText(text, uint32_t(size), full, &root, true, true);
    std::unique_ptr<JxXMLObject> tree(root);
    if (st != jxcore::kOk || !tree)
        return 0;
    std::string doc(text, size);
    if (doc.find("encoding") != std::string::npos ||
        (size >= 2 && (data[0] == 0xFE || data[0] == 0xFF || data[0] == 0x00 || data[1] == 0x00)))
        return 0;

    JxMemoryFile out;
    out.open(false, 0, false, false);
    if (tree->write(&out, 0) != jxcore::kOk)
        std::abort();
    int64_t written = 0;
    out.size(written);
    JxXMLObject* again = nullptr;
    st = parseXmlText(reinterpret_cast<const char*>(out.data()), uint32_t(written), full, &again,
                      true, true);
    std::unique_ptr<JxXMLObject> reread(again);
    if (st != jxcore::kOk || !reread || countObjects(*reread) != countObjects(*tree))
        std::abort();
    return 0;
}
