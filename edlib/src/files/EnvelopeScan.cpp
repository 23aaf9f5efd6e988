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
    explicit PieceReader(IJxFile& file) : file_(file) {}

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

private:
    bool fill() {
        if (ended_) return false;
        at_ = 0;
        length_ = file_.read(buffer_, sizeof buffer_);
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
    bool ended_ = false;
    int32_t error_ = 0;
};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Spaces and the comments the JSON reader allows; false at a lone '/'.
bool skipSpaceAndComments(PieceReader& in) {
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
bool readString(PieceReader& in, std::string& kept, bool& plain) {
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

}  // namespace

int32_t scanEnvelopeSchema(IJxFile& file, JxString& schema) {
    file.seek(0, IJxFile::kSeekStart);
    PieceReader in(file);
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
                depth = 0;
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
    if (!found) return kEnvelopeNotEnvelope;
    schema = last;
    return 0;
}
