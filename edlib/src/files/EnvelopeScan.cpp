#include <algorithm>
#include <cstring>
#include <string>

#include "corelib/files/IJxFile.h"
#include "edlib/files/EnvelopeScan.h"
#include "edlib/files/JxFileEnvelope.h"

namespace {

// The file from its start in pieces of a fixed size: a file of any length
// costs one piece of memory.
class PieceReader {
public:
    // At most limit bytes are read; stopped() tells that the limit, not the
    // end of the file, ended the reading.
    PieceReader(IJxFile& file, uint64_t limit) : file_(file), left_(limit) {}

    // The next byte, -1 at the end or after a read fault.
    int peek() {
        if (at_ == length_ && !fill()) return -1;
        return buffer_[at_];
    }
    int next() {
        const int c = peek();
        if (c >= 0) ++at_;
        return c;
    }
    // Passes over the bytes for which keep is true.
    template <class Keep>
    void skipWhile(Keep keep) {
        for (;;) {
            while (at_ < length_ && keep(buffer_[at_])) ++at_;
            if (at_ < length_ || !fill()) return;
        }
    }
    int32_t error() const { return error_; }
    bool stopped() const { return stopped_; }

private:
    bool fill() {
        if (ended_) return false;
        at_ = 0;
        if (left_ == 0) {
            ended_ = stopped_ = true;
            length_ = 0;
            return false;
        }
        length_ = file_.read(buffer_, uint32_t(std::min<uint64_t>(sizeof buffer_, left_)));
        left_ -= length_;
        if (length_ == 0) {
            ended_ = true;
            if (file_.lastError() < 0) error_ = file_.lastError();
        }
        return length_ != 0;
    }

    IJxFile& file_;
    uint8_t buffer_[64 * 1024];
    uint32_t at_ = 0;
    uint32_t length_ = 0;
    uint64_t left_;
    bool ended_ = false;
    bool stopped_ = false;
    int32_t error_ = 0;
};

// Bytes held in memory, read as PieceReader reads a file.
class MemoryReader {
public:
    MemoryReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    int peek() const { return at_ < length_ ? data_[at_] : -1; }
    int next() { return at_ < length_ ? data_[at_++] : -1; }
    template <class Keep>
    void skipWhile(Keep keep) {
        while (at_ < length_ && keep(data_[at_])) ++at_;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t at_ = 0;
};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Spaces and the comments the JSON reader allows; false at a lone '/'.
template <class Reader>
bool skipSpaceAndComments(Reader& in) {
    for (;;) {
        in.skipWhile([](uint8_t c) { return isSpace(c); });
        int c = in.peek();
        if (c != '/') return true;
        in.next();
        c = in.next();
        if (c == '/') {
            while ((c = in.peek()) >= 0 && c != '\n' && c != '\r') in.next();
        } else if (c == '*') {
            int last = 0;
            while ((c = in.next()) >= 0 && !(last == '*' && c == '/')) last = c;
            if (c < 0) return false;
        } else {
            return false;
        }
    }
}

// A string's bytes after its opening quote, up to its closing one. Only the
// first few bytes are kept (a name or schema longer than that matches none);
// plain is false when an escape or a byte outside printable ASCII could make
// the text read differently from its bytes.
template <class Reader>
bool readString(Reader& in, std::string& kept, bool& plain) {
    kept.clear();
    plain = true;
    for (;;) {
        // Past what is kept only the end and escapes matter.
        if (kept.size() >= 64) in.skipWhile([](uint8_t c) { return c != '"' && c != '\\'; });
        const int c = in.next();
        if (c < 0) return false;
        if (c == '"') return true;
        if (c == '\\') {
            plain = false;
            if (in.next() < 0) return false;
            continue;
        }
        if (c < 0x20 || c >= 0x80) plain = false;
        if (kept.size() < 64) kept.push_back(char(c));
    }
}

// The members of the root object from just after a member's value to the
// root's end: true when the text closes the root exactly at its end, with
// laterPlain false when a later root member has a name that could read as
// "schema" (escaped, not ASCII, or "schema" itself).
bool closesRoot(MemoryReader& in, bool& laterPlain) {
    laterPlain = true;
    uint64_t depth = 1;
    bool expectName = false;
    std::string text;
    bool plain = true;
    while (depth > 0) {
        if (!skipSpaceAndComments(in)) return false;
        const int c = in.next();
        switch (c) {
        case -1:
            return false;
        case '{':
        case '[':
            ++depth;
            expectName = false;
            break;
        case '}':
        case ']':
            --depth;
            expectName = false;
            break;
        case ',':
            expectName = depth == 1;
            break;
        case ':':
            expectName = false;
            break;
        case '"':
            if (!readString(in, text, plain)) return false;
            if (depth == 1 && expectName && (!plain || text == "schema")) laterPlain = false;
            expectName = false;
            break;
        default:
            expectName = false;
            in.skipWhile([](uint8_t b) { return !isSpace(b) && (b == 0 || !std::strchr("{}[],:\"/", b)); });
            break;
        }
    }
    in.skipWhile([](uint8_t b) { return isSpace(b); });
    return in.peek() < 0;
}

// The root's last "schema" member found in the last bytes of the text
// alone: a quote that no backslash escapes, followed by schema", begins
// that name wherever the text is valid JSON; it is the root's member when
// what follows its value closes the root exactly at the end. 0 and the
// schema; 1 when the member or a later one is escaped or not ASCII; -1 when
// no member of the root's is seen.
int32_t tailSchema(const uint8_t* data, size_t length, std::string& schema) {
    static constexpr char kName[] = "\"schema\"";
    static constexpr size_t kNameChars = sizeof kName - 1;
    // A hostile tail could hold thousands of such names; the real one is
    // among the last few.
    int tries = 16;
    for (size_t i = length >= kNameChars ? length - kNameChars + 1 : 0; i-- > 1 && tries > 0;) {
        if (std::memcmp(data + i, kName, kNameChars) != 0) continue;
        size_t slashes = 0;
        while (slashes < i && data[i - 1 - slashes] == '\\') ++slashes;
        if (slashes == i || slashes % 2 != 0) continue;
        size_t before = i;
        while (before > 0 && isSpace(data[before - 1])) --before;
        if (before == 0 || (data[before - 1] != ',' && data[before - 1] != '{')) continue;
        --tries;
        MemoryReader in(data + i + kNameChars, length - i - kNameChars);
        bool plain = true;
        if (!skipSpaceAndComments(in) || in.next() != ':' || !skipSpaceAndComments(in) || in.next() != '"' ||
            !readString(in, schema, plain))
            continue;
        bool laterPlain = true;
        if (!closesRoot(in, laterPlain)) continue;
        return plain && laterPlain ? 0 : 1;
    }
    return -1;
}

}  // namespace

int32_t scanEnvelopeSchema(IJxFile& file, JxString& schema) {
    file.seek(0, IJxFile::kSeekStart);
    PieceReader in(file, kEnvelopeScanHeadBytes);
    // The reader skips a UTF-8 byte-order mark before the text.
    if (in.peek() == 0xEF) {
        const uint8_t mark[3] = {0xEF, 0xBB, 0xBF};
        for (uint8_t m : mark) {
            if (in.peek() != m) return in.error() < 0 ? in.error() : kEnvelopeNotEnvelope;
            in.next();
        }
    }
    if (!skipSpaceAndComments(in) || in.next() != '{') return in.error() < 0 ? in.error() : kEnvelopeNotEnvelope;

    // Tokens of the root object: at depth 1 a string after '{' or ',' is a
    // member name, and a string right after that name and ':' its value.
    uint64_t depth = 1;
    bool expectName = true;
    bool haveName = false;       // a member name at depth 1 awaits its ':'
    bool schemaNext = false;     // the value coming is that of "schema"
    bool found = false;
    bool undecided = false;
    std::string text;
    bool plain = true;
    JxString last;
    while (depth > 0) {
        if (!skipSpaceAndComments(in)) break;
        const int c = in.next();
        if (c < 0) break;
        const bool valueStart = schemaNext;
        schemaNext = false;
        switch (c) {
        case '{':
        case '[':
            ++depth;
            if (valueStart) found = false;   // a later "schema" that is no string
            expectName = false;
            haveName = false;
            break;
        case '}':
        case ']':
            --depth;
            expectName = false;
            haveName = false;
            break;
        case ',':
            expectName = depth == 1;
            haveName = false;
            break;
        case ':':
            if (haveName) schemaNext = text == "schema" && plain;
            haveName = false;
            expectName = false;
            break;
        case '"': {
            const bool isName = depth == 1 && expectName;
            if (!readString(in, text, plain)) {
                // A string cut by the head's end, as a long payload is,
                // leaves the rest to the tail; one cut by the file's end ends it.
                if (!in.stopped()) depth = 0;
                break;
            }
            if (isName) {
                haveName = true;
                // An escaped or non-ASCII name may read as "schema".
                if (!plain) undecided = true;
            } else if (valueStart) {
                if (plain) {
                    found = true;
                    last = JxString(text.c_str());
                } else {
                    undecided = true;
                }
            }
            expectName = false;
            break;
        }
        default:
            // A number, true, false or null.
            if (valueStart) found = false;
            expectName = false;
            haveName = false;
            in.skipWhile([](uint8_t b) { return !isSpace(b) && (b == 0 || !std::strchr("{}[],:\"/", b)); });
            break;
        }
    }
    if (in.error() < 0) return in.error();
    if (undecided) return 1;
    if (depth > 0 && in.stopped()) {
        // The root goes on past the head: its last "schema" is looked for in
        // the tail (the writer's members come in key order, "schema" after
        // "data"), else the head's stands. The middle stays unread.
        const int64_t size = file.size();
        if (size < 0) return file.lastError() < 0 ? file.lastError() : 1;
        const int64_t from = std::max<int64_t>(int64_t(kEnvelopeScanHeadBytes), size - int64_t(kEnvelopeScanTailBytes));
        std::string tail(size_t(std::max<int64_t>(size - from, 0)), '\0');
        if (!tail.empty()) {
            file.seek(from, IJxFile::kSeekStart);
            const uint32_t n = file.read(tail.data(), uint32_t(tail.size()));
            if (file.lastError() < 0) return file.lastError();
            tail.resize(n);
        }
        std::string text;
        const int32_t inTail = tailSchema(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), text);
        if (inTail == 1) return 1;
        if (inTail == 0) {
            schema = JxString(text.c_str());
            return 0;
        }
        if (!found) return 1;
    }
    if (!found) return kEnvelopeNotEnvelope;
    schema = last;
    return 0;
}
