// Writes the default preset file the librarian reads at start-up
// ("default_preset_k52.cvx" in the resources folder): a new preset made from
// the built-in default form for the wired unit, in the "JxPreset" envelope.
//
//   kasmo_default_preset <resources folder> <output file>
//
// The resources folder supplies the model definitions and the symbol table
// the conversion needs. Exit status 0 on success, 1 with a message otherwise.

#include <cstdio>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/text/JxString.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"

namespace {

int fail(const char* what, int32_t status) {
    std::fprintf(stderr, "kasmo_default_preset: %s (%d)\n", what, status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kasmo_default_preset <resources folder> <output file>\n");
        return 2;
    }
    const JxString res(argv[1]);
    JxBuffer defsBytes, symBytes;
    int32_t status = JxFile(pathJoin(res, JxString("KasmoModelDefs.bin"))).readAll(defsBytes);
    if (status != 0) return fail("cannot read KasmoModelDefs.bin", status);
    status = JxFile(pathJoin(res, JxString("Kasmo.sym"))).readAll(symBytes);
    if (status != 0) return fail("cannot read Kasmo.sym", status);

    JxEdLibModelDefs defs;
    if (!defs.load(defsBytes, true)) return fail("model definitions do not load", -1);
    CorvaneSymbolTable symbols;
    status = symbols.load(symBytes);
    if (status != 0) return fail("symbol table does not load", status);

    const int32_t device = JxKasmoPreset::kDeviceKasmo;
    defs.setDevice(device, 0);
    JxKasmoPreset preset(device, 0, &defs);
    KasmoDeviceInfo info;
    info.deviceId = device;
    info.symbols = &symbols;
    status = preset.initNewPreset(info);
    if (status < 0) return fail("the built-in default form does not convert", status);

    JxBuffer out;
    status = preset.writeToBuffer(out);
    if (status < 0) return fail("the preset does not write", status);
    status = JxFile(JxString(argv[2])).writeAll(out);
    if (status != 0) return fail("cannot write the output file", status);
    return 0;
}
