#pragma once

#include "corelib/text/JxString.h"

// Where the web service is and how the program introduces itself. The host
// (a port may follow it) and the API key are the deployment's, read from the
// resources folder's "webservice.json" {"host", "apikey", optional "cafile":
// a PEM file trusted besides the system's store}.
struct KaWebServiceConfig {
    JxString host;
    JxString apiKey;
    JxString caFile;
    JxString appName;      // the program's product name
    JxString appVersion;   // its version as text ("1.11")
};

// Reads resFolder/webservice.json; a missing or unreadable file leaves host
// and key empty (the client's default host, offline at once). The name and
// version come from the program's version record, else "Kasmo Edit" "1.11".
KaWebServiceConfig loadWebServiceConfig(const JxString& resFolder);
// The "res" folder beside the running program.
JxString programResourcesFolder();
