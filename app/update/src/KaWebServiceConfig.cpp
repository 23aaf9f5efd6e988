/*
 * Gathers the settings for the web service session from the program's own version data and an
 * optional webservice.json in the resource folder, with built-in fallbacks for the name and
 * version.
 */
#include "app/update/KaWebServiceConfig.h"

#include <string>

#include "app/JxVersion.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxJson.h"
#include "platform/modules/Module.h"

KaWebServiceConfig loadWebServiceConfig(const JxString& resFolder) {
    KaWebServiceConfig config;
    config.appName = versionString(nullptr, 0);
    if (config.appName.isEmpty()) config.appName = "Kasmo Edit";
    const uint32_t version = versionNumber(nullptr);
    config.appVersion = version != 0 ? formatVersion(version) : JxString("1.11");

    JxBuffer bytes;
    JxVariant table;
    // If the file can't be read or parsed, host, key and CA path keep their defaults and no error
    // is reported.
    if (JxFile(pathJoin(resFolder, "webservice.json")).readAll(bytes) == 0 && readJson(bytes, table)) {
        config.host = table["host"].toString();
        config.apiKey = table["apikey"].toString();
        config.caFile = table["cafile"].toString();
    }
    return config;
}

JxString programResourcesFolder() {
    std::string program;
    // Without a program path, the folder is relative to the working directory.
    if (platform::modules::getModuleFileName(nullptr, program) != 0) return "res";
    return pathJoin(pathDirectory(JxString(program.c_str())), "res");
}
