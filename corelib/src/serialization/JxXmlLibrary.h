#pragma once

// Sets libxml2 up once for the process; its global clean-up runs at exit
// only, since other threads may be parsing at any other time.
void jxXmlLibraryInit();
