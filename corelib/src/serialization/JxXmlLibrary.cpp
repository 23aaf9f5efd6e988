/*
 * Initialises libxml2 under call_once, so concurrent first callers wait until the parser is ready.
 */
#include "JxXmlLibrary.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <cstdlib>
#include <mutex>

void jxXmlLibraryInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlCheckVersion(20901);
        xmlInitParser();
        std::atexit(xmlCleanupParser);
    });
}
