/*
 * Tells whether a file opens with a given container id and form type, then rewinds it to the
 * start.
 */
#include "edlib/files/JxEdLibIFF.h"

#include "IffBytes.h"

bool checkIffHeader(IJxFile& file, uint32_t containerId, uint32_t formType) {
    uint8_t header[12];
    file.seek(0, IJxFile::kSeekStart);
    const uint32_t got = file.read(header, sizeof header);
    file.seek(0, IJxFile::kSeekStart);
    return got == sizeof header && iffLoad32(header, true) == containerId &&
           iffLoad32(header + 8, true) == formType;
}
