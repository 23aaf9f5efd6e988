/*
 * Turns the outcome of preset, setlist and impulse transfers into what a person reads: free file
 * names for exports, the rows a target covers, and the message shown when a job ends.
 * kaTransferReport does the largest part: it gathers one result code per item, groups the negative
 * ones and builds one message from the texts chosen for the operation. For impulse imports it
 * calls kaImpulseFileRefusal, which reopens the file to find a more exact reason.
 * makeExportFileName cleans names through kaValidFileName but counts on its caller for a folder
 * ending in a separator. Nothing is remembered between calls.
 */
#include "editor/dialogs/KaLibraryTransfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "corelib/files/JxFile.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/files/JxEdLibIFF.h"
#include "librarian/KaLibrarianWorker.h"

// Swaps path separators and other reserved characters for underscores one for one: "AC/DC: Live?"
// becomes "AC_DC_ Live_". Different names can come out equal; makeExportFileName tells them apart
// by number.
JxString kaValidFileName(const JxString& name) {
    std::string s = name.cString();
    for (char& c : s)
        if (c == '/' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '\\' || c == '"')
            c = '_';
    return JxString(s.c_str());
}

// An empty folder becomes "/", the root, not the current directory.
JxString kaFolderWithSeparator(const JxString& folder) {
    std::string s = folder.cString();
    if (s.empty() || s.back() != '/') s.push_back('/');
    return JxString(s.c_str());
}

namespace {

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists(const JxString& path) {
    struct stat st {};
    return ::lstat(path.cString(), &st) == 0;
}

}  // namespace

// Tries the plain name, then (1) to (998), and returns the first that is neither in picks nor,
// with checkExisting, on disk. picks lets a caller hold back names whose files are not written
// yet: with "/x/Lead.kap" in it, another "Lead" gets "/x/Lead(1).kap". An empty string means that
// all 999 were taken, so callers must test for it.
JxString makeExportFileName(const JxString& folder, const JxString& name, const char* extension,
                              const std::vector<JxString>& picks, bool checkExisting) {
    const JxString valid = kaValidFileName(name);
    for (int n = 0; n <= 998; ++n) {
        const JxString candidate =
            n == 0 ? JxString::formatted("%s%s.%s", folder.cString(), valid.cString(), extension)
                   : JxString::formatted("%s%s(%d).%s", folder.cString(), valid.cString(), n, extension);
        const bool picked = std::any_of(picks.begin(), picks.end(), [&](const JxString& p) {
            return std::string(p.cString()) == candidate.cString();
        });
        if (picked || (checkExisting && exists(candidate))) continue;
        return candidate;
    }
    return JxString();
}

// Cuts a run of n rows off at row 127. A target of 120 with 10 items gives last 127 and count 8,
// so two items have no row. The target itself is not clamped.
KaTargetRange kaTargetRange(int32_t target, int32_t n) {
    KaTargetRange r;
    r.first = target;
    r.last = std::min(target + n - 1, 127);
    r.count = r.last - target + 1;
    return r;
}

JxString kaSetlistExportName(int32_t modelId, uint32_t setlist) {
    std::string name = modelId == 0x210007 ? "Kasmo" : modelId == 0x210008 ? "Kasmo Wireless" : "";
    if (setlist == 0) name += "-Factory";
    else if (setlist == 1) name += "-User";
    // Tested after the suffix is added, so this name is used only when neither the model nor the
    // setlist gave any text.
    if (name.empty()) name = "Presets";
    return JxString(name.c_str());
}

// Reads the file again, from its container down to its sample rate, and the first check that fails
// gives the sentence. A file that cannot be opened, or that passes them all, gets the text for
// code.
JxString kaImpulseFileRefusal(const JxString& path, int32_t code, const KaErrorText& errorText) {
    JxFile file(path);
    if (file.open(true, false, false) < 0) return errorText(code);
    char magic[12] = {};
    // A file shorter than 12 bytes is neither kind. Bytes 0 to 3 name the container and bytes 8 to
    // 11 the form type.
    const bool whole = file.read(magic, sizeof magic) == sizeof magic;
    // The header read moved the position, and the reader below parses from the start.
    file.seek(0, IJxFile::kSeekStart);
    const bool wav = whole && std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WAVE", 4) == 0;
    const bool aiff = whole && std::memcmp(magic, "FORM", 4) == 0 && std::memcmp(magic + 8, "AIFF", 4) == 0;
    if (!wav && !aiff) return JxString("It is not a WAV or AIFF file.");
    JxWAVFile wavFile;
    JxAIFFFile aiffFile;
    JxAudioFile& audio = wav ? static_cast<JxAudioFile&>(wavFile) : aiffFile;
    const int32_t read = audio.read(file, false, JxString());
    file.close();
    if (read == kAudioUnsupportedFormat)
        return JxString(wav ? "Its samples are in a form that cannot be used: WAV files of 8, 16, 24 or 32-bit PCM "
                              "or 32 or 64-bit floating point can."
                            : "Its samples are in a form that cannot be used: AIFF files of 8, 16 or 32 bits can.");
    if (read < 0) return errorText(read);
    const uint32_t channels = audio.getChannels(), bits = audio.getBitsPerSample(), rate = audio.getSampleRate();
    if (channels < 1 || channels > 2)
        return JxString::formatted("It has %u channels: only mono and stereo files can be used.", channels);
    // bits / 8 is the whole bytes in a sample: floating point may take 8, integers stop at 4.
    // Refusing less than 8 bits also keeps the frame size in the next check above zero.
    if (bits < 8 || bits / 8 > (audio.getSampleFormat() == JxAudioFile::kFormatFloat ? 8u : 4u))
        return JxString::formatted("It holds %u-bit samples: 8, 16, 24 and 32-bit samples can be used.", bits);
    // One whole frame is the least that counts: 16-bit stereo needs 2 * 2 = 4 bytes.
    if (audio.getDataSize() < channels * (bits / 8)) return JxString("It holds no samples.");
    if (rate < 100 || rate > 300000)
        return JxString::formatted("Its sample rate of %u Hz cannot be converted: 100 to 300000 Hz can.", rate);
    return errorText(code);
}

namespace {

// The text keys and grouping rules of one operation. kaTransferReport fills it by position, so the
// order of the fields matters. A null modelSome means that model failures are listed like the
// others.
struct Spec {
    const char* modelAllOne = nullptr;      // every item, one item
    const char* modelAllSeveral = nullptr;  // every item, several
    const char* modelSome = nullptr;
    const char* failureKey = nullptr;
    bool codesOnce = false;
    bool withSetlistName = false;
    const char* totalKey = nullptr;
    const char* totalDefault = nullptr;
};

const JxVariant& path(const JxVariant& v, std::initializer_list<const char*> keys) {
    const JxVariant* at = &v;
    for (const char* k : keys) at = &(*at)[k];
    return *at;
}

}  // namespace

// A negative code is a failure, anything else a success. An empty text with wholeFailure unset
// means there is nothing to show, as after a silenced export.
KaTransferReport kaTransferReport(const JxVariant& finish, const JxString& productName, const KaReportText& text,
                                  const KaErrorText& errorText) {
    KaTransferReport report;
    const int32_t op = finish["operation"].toInt32();
    const int32_t status = finish["result"].toInt32();
    const JxVariant& detailed = finish["detailedResults"];
    std::vector<int32_t> results;
    std::vector<JxString> files;   // each result's file, for the file operations
    Spec spec;
    auto perFile = [&] {
        const JxVariant& paths = finish["filePaths"];
        // Paths and results are matched by position, and the shorter list sets the length, so
        // results[i] and files[i] belong together.
        const uint32_t n = std::min(detailed.count(), paths.count());
        for (uint32_t i = 0; i < n; ++i) {
            results.push_back(detailed.at(i)["result"].toInt32());
            files.push_back(paths.at(i).toString());
        }
    };
    switch (op) {
    case KaLibrarianWorker::kOpImportPresets:
        perFile();
        spec = {"preset.err.model.imp_pA", "preset.err.model.imp_pB", "preset.err.model.imp_pC", "preset.err.imp_pB",
                true, false, "preset.err.imp_pA", "Failed to import preset file."};
        break;
    case KaLibrarianWorker::kOpImportSetlist: {
        const JxVariant& items = path(detailed, {"setresourcedata", "uploadtodevice", "presetResults"});
        for (uint32_t i = 0; i < items.count(); ++i) results.push_back(items.at(i)["result"].toInt32());
        spec = {"preset.err.model.imp_sA", "preset.err.model.imp_sA", "preset.err.model.imp_sB", "preset.err.imp_sB",
                false, true, "preset.err.imp_sA", "Failed to import setlist."};
        break;
    }
    case KaLibrarianWorker::kOpExportPresets:
        if (finish["silenceDialogs"].toBool()) return report;
        perFile();
        spec = {nullptr, nullptr, nullptr, "preset.err.exp_pB", false, false, "preset.err.exp_pA",
                "Failed to export preset."};
        break;
    case KaLibrarianWorker::kOpExportSetlist: {
        const JxVariant& get = detailed["getresourcedata"];
        const JxVariant& down = path(get, {"downloadfromdevice", "presetResults"});
        const JxVariant& write = path(get, {"writetofile", "presetResults"});
        const uint32_t n = std::min(down.count(), write.count());
        for (uint32_t i = 0; i < n; ++i) {
            // An item must pass both stages, and a failed download hides the write's result: -5
            // and 0 give -5, while 0 and -7 give -7.
            const int32_t a = down.at(i)["result"].toInt32();
            results.push_back(a < 0 ? a : write.at(i)["result"].toInt32());
        }
        spec = {nullptr, nullptr, nullptr, "preset.err.exp_sB", false, true, "preset.err.exp_sA",
                "Failed to export setlist."};
        break;
    }
    case KaLibrarianWorker::kOpImportImpulses:
        perFile();
        spec = {nullptr, nullptr, nullptr, "ir.err.impB", false, false, "ir.err.impA",
                "Failed to import Impulse Response file."};
        break;
    case KaLibrarianWorker::kOpExportImpulses:
        if (finish["silenceDialogs"].toBool()) return report;
        perFile();
        spec = {nullptr, nullptr, nullptr, "ir.err.expB", false, false, "ir.err.expA",
                "Failed to export Impulse Repsonse."};
        break;
    default:
        return report;
    }

    // A failed operation whose items tell nothing of it (none reported, or
    // only those done before it stopped) fails as a whole.
    const auto wholeFailure = [&] {
        report.wholeFailure = true;
        report.error = status;
        report.text = text(spec.totalKey, spec.totalDefault, nullptr, nullptr);
        return report;
    };
    if (results.empty()) return status < 0 ? wholeFailure() : report;

    // A file operation's failure line names its files (those of one code
    // together where each code is told once).
    struct Failure {
        int32_t code;
        std::string files;
        JxString path;
    };
    size_t modelFailures = 0;
    std::vector<Failure> failures;
    for (size_t i = 0; i < results.size(); ++i) {
        const int32_t r = results[i];
        if (r >= 0) continue;
        if (r == -8312 && spec.modelSome) {
            ++modelFailures;
            continue;
        }
        // The setlist operations leave files empty, so the index needs this check.
        const JxString path = i < files.size() ? files[i] : JxString();
        const std::string name = pathFileName(path).cString();
        auto same = std::find_if(failures.begin(), failures.end(), [r](const Failure& f) { return f.code == r; });
        // With codesOnce, -5 for both a.kap and b.kap makes one line naming "a.kap, b.kap";
        // without it each failure gets its own line.
        if (spec.codesOnce && same != failures.end()) {
            if (!name.empty()) same->files += (same->files.empty() ? "" : ", ") + name;
            continue;
        }
        failures.push_back({r, name, path});
    }
    const JxString setlistName = detailed["name"].toString();
    // Borrows from setlistName, which must stay alive until the last text call below.
    const char* arg2 = spec.withSetlistName ? setlistName.cString() : nullptr;
    std::string message;
    if (modelFailures > 0) {
        // One failure out of one item takes modelAllOne, three out of three modelAllSeveral, and
        // one out of three modelSome.
        const char* key = modelFailures == results.size()
                              ? (results.size() == 1 ? spec.modelAllOne : spec.modelAllSeveral)
                              : spec.modelSome;
        message += text(key, "", productName.cString(), arg2).cString();
    }
    if (!failures.empty()) {
        if (!message.empty()) message += "\n\n";
        message += text(spec.failureKey, "", productName.cString(), arg2).cString();
        message += "\n\n";
        for (const Failure& f : failures) {
            // f.files holds bare names for display, so reopening the file needs the full path kept
            // beside it.
            const JxString reason = op == KaLibrarianWorker::kOpImportImpulses && !f.path.isEmpty()
                                        ? kaImpulseFileRefusal(f.path, f.code, errorText)
                                        : errorText(f.code);
            message += (f.files.empty() ? JxString::formatted("%d - %s\n", f.code, reason.cString())
                                        : JxString::formatted("%s: %s (code %d)\n", f.files.c_str(), reason.cString(),
                                                              f.code))
                           .cString();
        }
    }
    if (message.empty() && status < 0) return wholeFailure();
    report.text = JxString(message.c_str());
    return report;
}
