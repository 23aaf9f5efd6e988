#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// File names, target ranges and transfer reports shared by the librarian's
// preset and impulse-response lists.

// Each of / : * ? < > | \ and the double quote becomes '_'.
JxString kaValidFileName(const JxString& name);

// folder with a separator at its end (unchanged when it has one).
JxString kaFolderWithSeparator(const JxString& folder);

// "<folder><name>.<ext>", else "<folder><name>(n).<ext>" for the first n of
// 1..998 that is none of the earlier picks and, with checkExisting, names no
// file; empty when all are taken. The result is not added to picks.
JxString makeExportFileName(const JxString& folder, const JxString& name, const char* extension,
                              const std::vector<JxString>& picks, bool checkExisting);

// The rows of n items placed at target within 128 rows: last is cut at 127.
struct KaTargetRange {
    int32_t first = 0;
    int32_t last = 0;
    int32_t count = 0;
};
KaTargetRange kaTargetRange(int32_t target, int32_t n);

// The default name of a setlist export for the unit's model id.
JxString kaSetlistExportName(int32_t modelId, uint32_t setlist);

// A finished import or export as the user is told of it: a whole-operation
// failure (error text and code for OperationFailed), a message, or nothing.
struct KaTransferReport {
    bool wholeFailure = false;
    int32_t error = 0;
    JxString text;       // the failure text, or the message
};

// Looks up a key's text formatted with up to two text arguments.
using KaReportText = std::function<JxString(const char* key, const char* def, const char* arg1, const char* arg2)>;
using KaErrorText = std::function<JxString(int32_t code)>;

// Why the impulse-response file at path was refused with code, as a person
// can act on it: not audio, no samples, too many channels, a sample size or
// rate that cannot be used; else the code's own text.
JxString kaImpulseFileRefusal(const JxString& path, int32_t code, const KaErrorText& errorText);

// The finish report of worker operation 4, 5, 11, 12 (presets and setlists)
// or 21, 22 (impulse responses); empty for others and for silenced exports.
// A file operation's failures name their files. A failed operation whose
// items show no failure is a whole-operation failure.
KaTransferReport kaTransferReport(const JxVariant& finish, const JxString& productName, const KaReportText& text,
                                  const KaErrorText& errorText);
