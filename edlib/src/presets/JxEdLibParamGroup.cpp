#include "edlib/presets/JxEdLibParamGroup.h"

#include <cstring>
#include <memory>
#include <new>

#include "corelib/containers/JxSmallBlock.h"
#include "edlib/presets/JxNestedValue.h"
#include "KeyHash.h"

namespace {

using presetkeys::load64;
using presetkeys::sameText;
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
    if (length == 0) return nullptr;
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

// The text's body; null for other types and a string without one.
const JxString::Body* bodyOf(const JxVariant& v) {
    const JxString* text = v.asString();
    return text ? text->body() : nullptr;
}

// Two texts of the very same bytes.
bool sameBytes(const JxVariant& a, const JxVariant& b) {
    const JxString::Body* p = bodyOf(a);
    const JxString::Body* q = bodyOf(b);
    return p && q && sameText(*p, *q);
}

// Keys of one hash are nearly always the same text: equal bytes settle it
// without the character comparison, which decides every other case.
bool sameKey(const JxVariant& a, const JxVariant& b) { return sameBytes(a, b) || a.compare(b) == 0; }

// No '.' byte in the key's text (or no text at all).
bool withoutDot(const JxVariant& key) {
    const JxString::Body* body = bodyOf(key);
    return !body || !findDot(*body);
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
    Node(const JxVariant& k, const JxVariant& v) : PARAM{k, v}, hash(indexHash(key)), plain(withoutDot(key)) {}
    // noDot: no '.' in the key's text, as isPath found.
    Node(const JxVariant& k, const JxVariant& v, uint32_t h, bool noDot) : PARAM{k, v}, hash(h), plain(noDot) {}
    // A copy of another group's node, made in a node block.
    struct InBlock {};
    Node(const Node& other, InBlock)
        : PARAM{other.key, other.value}, hash(other.hash), plain(other.plain), inBlock(true) {}
    Node* next = nullptr;
    // The key's hash, kept: a chain is walked and the index regrown without
    // hashing a key again, and keys of other hashes are passed uncompared.
    uint32_t hash;
    // No '.' in the key's bytes: a look-up by these same bytes is no path,
    // whatever the group's version, without reading them for one.
    bool plain;
    // Made in a node block: destroyed in place, its memory freed with the block.
    bool inBlock = false;
};

// Room for the copies of one addParams; the nodes follow the header.
struct JxEdLibParamGroup::NodeBlock {
    NodeBlock* next;
    std::size_t bytes;
    Node* nodes() { return reinterpret_cast<Node*>(this + 1); }
};

namespace {

// The index's first size; it doubles, so a chain is picked by the hash's low
// bits with a mask rather than a division.
constexpr uint32_t kIndexBuckets = 32;
// Up to this many parameters held before an addParams are compared with
// each copy directly rather than through the index.
constexpr uint32_t kHeldCompared = 8;

bool isStructured(const JxVariant& v) {
    return v.type() == JxVariant::kArray || v.type() == JxVariant::kDictionary;
}

// An index's chains come from the block pool, like its nodes.
template <class Node>
Node** newBuckets(uint32_t n) {
    auto** buckets = static_cast<Node**>(jxSmallBlockAllocate(sizeof(Node*) * n));
    if (buckets) std::memset(buckets, 0, sizeof(Node*) * n);
    return buckets;
}

template <class Node>
void freeBuckets(Node** buckets, uint32_t n) {
    jxSmallBlockFree(buckets, sizeof(Node*) * n);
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

JxEdLibParamGroup::~JxEdLibParamGroup() {
    freeNodes();
    freeBuckets(buckets_, bucketCount_);
}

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
    const uint32_t n = other.params_.count();
    if (n == 0) return;
    reserve(params_.count() + n);
    if (!buckets_) {
        // No index could be made ahead: each copy goes the way addParam's does.
        for (uint32_t i = 0; i < n; ++i) {
            const auto* src = static_cast<const Node*>(other.params_.at(i));
            auto copy = std::make_unique<Node>(src->key, src->value, src->hash, src->plain);
            if (append(copy.get())) copy.release();
        }
        return;
    }
    static_assert(sizeof(NodeBlock) % alignof(Node) == 0);
    const std::size_t bytes = sizeof(NodeBlock) + sizeof(Node) * n;
    auto* block = static_cast<NodeBlock*>(jxSmallBlockAllocate(bytes));
    if (!block) throw kJxExceptionNoMemory;
    block->next = blocks_;
    block->bytes = bytes;
    blocks_ = block;
    Node* slot = block->nodes();
    // other's keys are distinct already: only the keys held before can clash,
    // a few of them compared directly, more found through the index.
    const uint32_t held = params_.count();
    const auto heldHas = [&](const Node* src) {
        if (held > kHeldCompared) return find(src->key, src->hash) != nullptr;
        for (uint32_t j = 0; j < held; ++j) {
            const auto* h = static_cast<const Node*>(params_.at(j));
            if (h->hash == src->hash && sameKey(h->key, src->key)) return true;
        }
        return false;
    };
    // The order takes all of them at once when it has the room; the slots
    // left unused (keys skipped, or a copy failed) are dropped again.
    PARAM** order = params_.appendInRoom(n);
    uint32_t filled = 0;
    const auto dropUnused = [&] {
        if (order)
            for (uint32_t i = filled; i < n; ++i) params_.removeAt(params_.count() - 1);
    };
    try {
        for (uint32_t i = 0; i < n; ++i) {
            const auto* src = static_cast<const Node*>(other.params_.at(i));
            if (held && heldHas(src)) continue;
            Node* copy = new (slot) Node(*src, Node::InBlock{});
            if (order) {
                order[filled] = copy;
            } else if (!params_.append(copy)) {
                copy->~Node();
                throw kJxExceptionNoMemory;
            }
            ++filled;
            ++slot;
            // The index was sized for all of them by reserve (or stays right, only slower).
            Node*& head = buckets_[copy->hash & (bucketCount_ - 1)];
            copy->next = head;
            head = copy;
        }
    } catch (...) {
        dropUnused();
        throw;
    }
    dropUnused();
}

void JxEdLibParamGroup::reserve(uint32_t n) {
    // The order is sized only while empty: nothing in it to lose.
    if (params_.count() == 0 && n > params_.capacity()) params_.assign(JxArray<PARAM*>(8, n));
    if (n <= bucketCount_) return;
    uint32_t buckets = bucketCount_ ? bucketCount_ : kIndexBuckets;
    while (buckets < n && buckets <= UINT32_MAX / 2) buckets *= 2;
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
    bool noDot;
    return isPath(key, noDot);
}

bool JxEdLibParamGroup::isPath(const JxVariant& key, bool& noDot) const {
    noDot = true;
    const JxString* text = key.asString();
    const JxString::Body* body = text ? text->body() : nullptr;
    if (!body) return false;
    // A key without a '.' byte (most of them) needs no character walk. The
    // byte length ends at the text's NUL.
    const char* bytes = body->data;
    const char* dot = findDot(*body);
    noDot = !dot;
    if (version_ != 6 || !dot || dot == bytes) return false;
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
    if (!bucketCount_) return nullptr;
    const PARAM* p = findPlain(key, indexHash(key));
    return p ? &p->value : nullptr;
}

JxVariant* JxEdLibParamGroup::valueAtIfSameKey(uint32_t index, const JxVariant& key) {
    if (index >= params_.count()) return nullptr;
    auto* n = static_cast<Node*>(params_.at(index));
    // Keys are distinct: a node holding these bytes is the one findPlain
    // finds, and without a '.' in them the key is no path.
    const JxString::Body* body = bodyOf(key);
    return body && n->plain && bodyOf(n->key) == body ? &n->value : nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::find(const JxVariant& key) const {
    return bucketCount_ ? find(key, indexHash(key)) : nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::find(const JxVariant& key, uint32_t h) const {
    if (!bucketCount_) return nullptr;
    for (Node* n = buckets_[h & (bucketCount_ - 1)]; n; n = n->next) {
        if (n->hash == h && sameKey(n->key, key)) return n;
    }
    return nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::findPlain(const JxVariant& key, uint32_t h) const {
    if (!bucketCount_) return nullptr;
    for (Node* n = buckets_[h & (bucketCount_ - 1)]; n; n = n->next) {
        if (n->hash != h) continue;
        // Nearly always the stored key's own bytes, which have no '.': no path.
        if (n->plain) {
            const JxString::Body* stored = bodyOf(n->key);
            const JxString::Body* wanted = bodyOf(key);
            if (stored && wanted && sameText(*stored, *wanted)) return n;
        }
        return findPlainFrom(n, key);
    }
    return nullptr;
}

JxEdLibParamGroup::PARAM* JxEdLibParamGroup::findPlainFrom(Node* n, const JxVariant& key) const {
    const uint32_t h = n->hash;
    for (; n; n = n->next) {
        if (n->hash != h) continue;
        // The stored key's bytes tell whether these same bytes make a path;
        // a key equal in characters only is read for it.
        if (sameBytes(n->key, key)) return n->plain || !isPath(key) ? n : nullptr;
        if (n->key.compare(key) == 0) return isPath(key) ? nullptr : n;
    }
    return nullptr;
}

bool JxEdLibParamGroup::link(Node* node) {
    if (!buckets_) {
        buckets_ = newBuckets<Node>(kIndexBuckets);
        if (!buckets_) return false;
        bucketCount_ = kIndexBuckets;
    }
    Node*& head = buckets_[node->hash & (bucketCount_ - 1)];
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
    for (Node** link = &buckets_[node->hash & (bucketCount_ - 1)]; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

void JxEdLibParamGroup::growIndex() {
    if (bucketCount_ > UINT32_MAX / 2) return;
    resizeIndex(bucketCount_ * 2);
}

void JxEdLibParamGroup::resizeIndex(uint32_t n) {
    Node** fresh = newBuckets<Node>(n);
    if (!fresh) return;   // the old buckets stay right, only slower
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        for (Node* e = buckets_[i]; e;) {
            Node* next = e->next;
            Node*& head = fresh[e->hash & (n - 1)];
            e->next = head;
            head = e;
            e = next;
        }
    }
    freeBuckets(buckets_, bucketCount_);
    buckets_ = fresh;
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
    bool noDot;
    if (isPath(key, noDot)) {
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
        return addPlain(key, value, indexHash(key), noDot);
    }
    if (!params_.append(param.get())) {
        unlink(param.get());
        throw kJxExceptionNoMemory;
    }
    param.release();
    return true;
}

bool JxEdLibParamGroup::addPlain(const JxVariant& key, const JxVariant& value, uint32_t hash, bool noDot) {
    auto param = std::make_unique<Node>(key, value, hash, noDot);
    if (!append(param.get())) return false;
    param.release();
    return true;
}

bool JxEdLibParamGroup::accepts(const JxVariant& value) const {
    return value.type() != JxVariant::kBuffer && (version_ == 6 || !isStructured(value));
}

bool JxEdLibParamGroup::setParam(const JxVariant& key, const JxVariant& value, bool add) {
    if (!accepts(value)) return false;
    // A key is hashed once, for the look-up and an addition.
    const uint32_t hash = indexHash(key);
    if (PARAM* p = findPlain(key, hash)) {
        p->value = value;
        return true;
    }
    bool noDot;
    if (isPath(key, noDot)) {
        JxString head, rest;
        splitKey(key, head, rest);
        if (PARAM* p = find(JxVariant(head))) {
            if (setNestedValue(p->value, rest, value, add)) return true;
        }
        return add ? addParam(key, value) : false;
    }
    return add ? addPlain(key, value, hash, noDot) : false;
}

bool JxEdLibParamGroup::getParam(const JxVariant& key, JxVariant& value) const {
    value = JxVariant();
    if (const PARAM* p = bucketCount_ ? findPlain(key, indexHash(key)) : nullptr) {
        value = p->value;
        return true;
    }
    if (!isPath(key)) return false;
    JxString head, rest;
    splitKey(key, head, rest);
    const PARAM* p = find(JxVariant(head));
    return p && getNestedValue(p->value, rest, value);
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
    auto* node = static_cast<Node*>(p);
    unlink(node);
    for (uint32_t i = 0; i < params_.count(); ++i) {
        if (params_.at(i) == p) {
            params_.removeAt(i);
            break;
        }
    }
    // A node of a block leaves its room there until the group's nodes go.
    if (node->inBlock) node->~Node();
    else delete node;
    return true;
}

void JxEdLibParamGroup::clear() {
    if (buckets_) std::memset(buckets_, 0, sizeof(Node*) * bucketCount_);
    freeNodes();
}

void JxEdLibParamGroup::freeNodes() {
    for (uint32_t i = 0; i < params_.count(); ++i) {
        auto* node = static_cast<Node*>(params_.at(i));
        if (node->inBlock) node->~Node();
        else delete node;
    }
    params_.removeAll();
    while (NodeBlock* block = blocks_) {
        blocks_ = block->next;
        jxSmallBlockFree(block, block->bytes);
    }
}
