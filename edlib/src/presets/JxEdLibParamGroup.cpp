#include "edlib/presets/JxEdLibParamGroup.h"

#include <cstring>
#include <memory>
#include <new>

#include "corelib/containers/JxSmallBlock.h"
#include "edlib/presets/JxNestedValue.h"
#include "KeyHash.h"

namespace {

using presetkeys::load64;
using presetkeys::textHash;

// The first '.' of a body's text, eight bytes at a time; null when there is
// none. An owned body holds at least eight bytes, so a short text is one
// word with the bytes past it masked off.
const char* findDot(const JxString::Body& body) {
    constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const char* p = body.data;
    const uint32_t length = body.byteLength;
    const auto dotIn = [](uint64_t w) {
        w ^= kLow * '.';
        return (w - kLow) & ~w & kHigh;
    };
    if (length < 8 && body.capacity >= 8) {
        const uint64_t t = dotIn(load64(p)) & (~0ull >> (8 * (8 - length)));
        return t ? p + (__builtin_ctzll(t) >> 3) : nullptr;
    }
    if (length < 8) {
        for (uint32_t i = 0; i < length; ++i)
            if (p[i] == '.') return p + i;
        return nullptr;
    }
    // Whole words, then the last eight bytes (no '.' in those already read).
    for (uint32_t i = 0; i + 8 < length; i += 8)
        if (const uint64_t t = dotIn(load64(p + i))) return p + i + (__builtin_ctzll(t) >> 3);
    const uint64_t t = dotIn(load64(p + length - 8));
    return t ? p + length - 8 + (__builtin_ctzll(t) >> 3) : nullptr;
}

// Keys of one hash are nearly always the same text: equal bytes settle it
// without the character comparison, which decides every other case.
bool sameKey(const JxVariant& a, const JxVariant& b) {
    const JxString* x = a.asString();
    const JxString* y = b.asString();
    if (x && y && x->body() && y->body()) {
        const JxString::Body& p = *x->body();
        const JxString::Body& q = *y->body();
        if (&p == &q || (p.byteLength == q.byteLength && std::memcmp(p.data, q.data, p.byteLength) == 0))
            return true;
    }
    return a.compare(b) == 0;
}

// The index's own hash: JxVariant::hash for numbers, textHash for text.
uint32_t indexHash(const JxVariant& key) {
    if (const JxString* text = key.asString()) {
        const JxString::Body* body = text->body();
        return body ? textHash(body->data, body->byteLength) : textHash("", 0);
    }
    return key.hash();
}

}  // namespace

struct JxEdLibParamGroup::Node : PARAM {
    JX_SMALL_BLOCK_NEW(Node)
    // Copy-constructed in place: cheaper than assigning into empty ones.
    Node(const JxVariant& k, const JxVariant& v) : PARAM{k, v}, hash(indexHash(key)) {}
    Node(const JxVariant& k, const JxVariant& v, uint32_t h) : PARAM{k, v}, hash(h) {}
    Node* next = nullptr;
    // The key's hash, kept: a chain is walked and the index regrown without
    // hashing a key again, and keys of other hashes are passed uncompared.
    uint32_t hash;
};

namespace {

constexpr uint32_t kIndexBuckets = 31;

bool isStructured(const JxVariant& v) {
    return v.type() == JxVariant::kArray || v.type() == JxVariant::kDictionary;
}

}  // namespace

JxEdLibParamGroup::JxEdLibParamGroup(int32_t version) : version_(version) {}

JxEdLibParamGroup::JxEdLibParamGroup(const JxEdLibParamGroup& other) : version_(other.version_) {
    assign(other);
}

JxEdLibParamGroup& JxEdLibParamGroup::operator=(const JxEdLibParamGroup& other) {
    assign(other);
    return *this;
}

JxEdLibParamGroup::~JxEdLibParamGroup() { clear(); }

void JxEdLibParamGroup::assign(const JxEdLibParamGroup& other) {
    if (&other == this) return;
    clear();
    version_ = other.version_;
    addParams(other);
}

void JxEdLibParamGroup::addParams(const JxEdLibParamGroup& other) {
    if (&other == this) return;
    if (other.version_ != version_) {
        // Another version may split keys differently: each goes the long way.
        for (uint32_t i = 0; i < other.params_.count(); ++i)
            addParam(other.params_.at(i)->key, other.params_.at(i)->value);
        return;
    }
    reserve(params_.count() + other.params_.count());
    for (uint32_t i = 0; i < other.params_.count(); ++i) {
        const PARAM* src = other.params_.at(i);
        auto copy = std::make_unique<Node>(src->key, src->value, static_cast<const Node*>(src)->hash);
        if (append(copy.get())) copy.release();
    }
}

void JxEdLibParamGroup::reserve(uint32_t n) {
    // The order is sized only while empty: nothing in it to lose.
    if (params_.count() == 0 && n > params_.capacity()) params_.assign(JxArray<PARAM*>(8, n));
    if (n <= bucketCount_) return;
    uint32_t buckets = bucketCount_ ? bucketCount_ : kIndexBuckets;
    while (buckets < n && buckets <= (UINT32_MAX - 1) / 2) buckets = buckets * 2 + 1;
    resizeIndex(buckets);
}

bool JxEdLibParamGroup::getParamAt(uint32_t index, JxVariant& key, JxVariant& value) const {
    value = JxVariant();
    if (index >= params_.count()) return false;
    const PARAM* p = params_.at(index);
    key = p->key;
    value = p->value;
    return true;
}

bool JxEdLibParamGroup::isPath(const JxVariant& key) const {
    const JxString* text = key.asString();
    if (version_ != 6 || !text) return false;
    // A key without a '.' byte (most of them) needs no character walk. The
    // byte length ends at the text's NUL.
    const JxString::Body* body = text->body();
    if (!body || body->byteLength < 2) return false;
    const char* bytes = body->data;
    const char* dot = findDot(*body);
    if (!dot || dot == bytes) return false;
    // ASCII before the '.' puts it at character dot - bytes; other text is
    // walked character by character.
    for (const char* p = bytes; p < dot; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return text->indexOf('.') >= 1;
    return true;
}

bool JxEdLibParamGroup::splitKey(const JxVariant& key, JxString& head, JxString& rest) const {
    if (!isPath(key)) return false;
    splitAtFirstDot(*key.asString(), head, rest);
    return true;
}

const JxVariant* JxEdLibParamGroup::findParamValue(const JxVariant& key) const {
    if (isPath(key)) return nullptr;
    const PARAM* p = find(key);
    return p ? &p->value : nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::find(const JxVariant& key) const {
    return bucketCount_ ? find(key, indexHash(key)) : nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::find(const JxVariant& key, uint32_t h) const {
    if (!bucketCount_) return nullptr;
    for (Node* n = buckets_[h % bucketCount_]; n; n = n->next) {
        if (n->hash == h && sameKey(n->key, key)) return n;
    }
    return nullptr;
}

bool JxEdLibParamGroup::link(Node* node) {
    if (!buckets_) {
        buckets_.reset(new (std::nothrow) Node*[kIndexBuckets]());
        if (!buckets_) return false;
        bucketCount_ = kIndexBuckets;
    }
    Node*& head = buckets_[node->hash % bucketCount_];
    for (Node* n = head; n; n = n->next) {
        if (n->hash == node->hash && sameKey(n->key, node->key)) return false;
    }
    node->next = head;
    head = node;
    // More parameters than buckets: spread them so chains stay short.
    if (params_.count() + 1 > bucketCount_) growIndex();
    return true;
}

void JxEdLibParamGroup::unlink(const Node* node) {
    if (!bucketCount_) return;
    for (Node** link = &buckets_[node->hash % bucketCount_]; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

void JxEdLibParamGroup::growIndex() {
    if (bucketCount_ > (UINT32_MAX - 1) / 2) return;
    resizeIndex(bucketCount_ * 2 + 1);
}

void JxEdLibParamGroup::resizeIndex(uint32_t n) {
    Node** fresh = new (std::nothrow) Node*[n]();
    if (!fresh) return;   // the old buckets stay right, only slower
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        for (Node* e = buckets_[i]; e;) {
            Node* next = e->next;
            Node*& head = fresh[e->hash % n];
            e->next = head;
            head = e;
            e = next;
        }
    }
    buckets_.reset(fresh);
    bucketCount_ = n;
}

bool JxEdLibParamGroup::append(Node* node) {
    if (!link(node)) return false;
    if (!params_.append(node)) {
        unlink(node);
        throw kJxExceptionNoMemory;
    }
    return true;
}

bool JxEdLibParamGroup::addParam(const JxVariant& key, const JxVariant& value) {
    std::unique_ptr<Node> param;
    // Most keys are no path: their parts are never made.
    if (isPath(key)) {
        JxString head, rest;
        splitKey(key, head, rest);
        param = std::make_unique<Node>(JxVariant(head), JxVariant());
        JxString first, tail;
        splitAtFirstDot(rest, first, tail);
        uint64_t unused;
        if (nestedPathIndex(first, unused)) param->value.makeArray();
        else param->value.makeDictionary();
        if (!link(param.get())) return false;
        if (!setNestedValue(param->value, rest, value, true)) {
            unlink(param.get());
            return false;
        }
    } else {
        return addPlain(key, value, indexHash(key));
    }
    if (!params_.append(param.get())) {
        unlink(param.get());
        throw kJxExceptionNoMemory;
    }
    param.release();
    return true;
}

bool JxEdLibParamGroup::addPlain(const JxVariant& key, const JxVariant& value, uint32_t hash) {
    auto param = std::make_unique<Node>(key, value, hash);
    if (!append(param.get())) return false;
    param.release();
    return true;
}

bool JxEdLibParamGroup::accepts(const JxVariant& value) const {
    return value.type() != JxVariant::kBuffer && (version_ == 6 || !isStructured(value));
}

bool JxEdLibParamGroup::setParam(const JxVariant& key, const JxVariant& value, bool add) {
    if (!accepts(value)) return false;
    if (isPath(key)) {
        JxString head, rest;
        splitKey(key, head, rest);
        if (PARAM* p = find(JxVariant(head))) {
            if (setNestedValue(p->value, rest, value, add)) return true;
        }
        return add ? addParam(key, value) : false;
    }
    // A plain key is hashed once, for the look-up and the addition.
    const uint32_t hash = indexHash(key);
    if (PARAM* p = find(key, hash)) {
        p->value = value;
        return true;
    }
    return add ? addPlain(key, value, hash) : false;
}

bool JxEdLibParamGroup::getParam(const JxVariant& key, JxVariant& value) const {
    value = JxVariant();
    if (isPath(key)) {
        JxString head, rest;
        splitKey(key, head, rest);
        const PARAM* p = find(JxVariant(head));
        return p && getNestedValue(p->value, rest, value);
    }
    const PARAM* p = find(key);
    if (!p) return false;
    value = p->value;
    return true;
}

bool JxEdLibParamGroup::removeParam(const JxVariant& key) {
    JxString head, rest;
    PARAM* p;
    if (splitKey(key, head, rest)) {
        p = find(JxVariant(head));
        if (!p) return false;
        if (!removeNestedValue(p->value, rest)) return false;
        if (p->value.count() != 0) return true;
    } else {
        p = find(key);
        if (!p) return false;
    }
    unlink(static_cast<Node*>(p));
    for (uint32_t i = 0; i < params_.count(); ++i) {
        if (params_.at(i) == p) {
            params_.removeAt(i);
            break;
        }
    }
    delete static_cast<Node*>(p);
    return true;
}

void JxEdLibParamGroup::clear() {
    if (buckets_) std::memset(buckets_.get(), 0, sizeof(Node*) * bucketCount_);
    for (uint32_t i = 0; i < params_.count(); ++i) delete static_cast<Node*>(params_.at(i));
    params_.removeAll();
}
