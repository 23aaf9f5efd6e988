#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "corelib/containers/JxException.h"
#include "corelib/containers/JxSmallBlock.h"

class JxVariant;
class JxString;

// 32-bit FNV-1a (offset basis 0x811C9DC5, prime 16777619).
inline uint32_t jxFnv1a(const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Hash and equality of a key type. JxString: FNV-1a of the UTF-8 bytes and
// byte equality; JxVariant: JxVariant::hash and compare() == 0. Other key
// types specialise this themselves.
template <class K>
struct JxHashTraits;
template <>
struct JxHashTraits<JxString> {
    static uint32_t hash(const JxString& key);
    static bool equal(const JxString& a, const JxString& b);
};
template <>
struct JxHashTraits<JxVariant> {
    static uint32_t hash(const JxVariant& key);
    static bool equal(const JxVariant& a, const JxVariant& b);
};

// A text looked up among JxString keys without making a string: its bytes
// up to the NUL (null reads as ""), hashed and compared as
// JxHashTraits<JxString> hashes and compares a string of them.
struct JxTextProbe {
    explicit JxTextProbe(const char* text);
    bool matches(const JxString& key) const;
    const char* text;
    size_t length;
    uint32_t hash;
};

// Chained hash map. It starts with the bucket count its owner picked for the
// expected size and doubles it (plus one) once there are more entries than
// buckets, so a table filled past its estimate keeps short chains. Owns its
// entries and their keys, not what pointer values point to. Not thread-safe.
template <class K, class V>
class JxHashTable {
public:
    struct Entry {
        JX_SMALL_BLOCK_NEW(Entry)
        K key;
        V value;
        Entry* next;
    };

    // bucketCount zeroed chains (0 is taken as 1); throws eJxException 1.
    explicit JxHashTable(uint32_t bucketCount);
    JxHashTable(const JxHashTable&) = delete;
    JxHashTable& operator=(const JxHashTable&) = delete;
    virtual ~JxHashTable();

    // False when an equal key is present (its value is kept) or the entry
    // cannot be allocated; otherwise the new entry heads its chain.
    bool insert(const K& key, const V& value);
    // True and out = the stored value when an equal key is present.
    bool find(const K& key, V& out) const;
    // As find for a probe that is no K (text bytes for a JxString key), so
    // none is built: hash is what JxHashTraits<K>::hash gives the key it
    // stands for, and same(key) tells a stored key equal to it.
    // find for a table of JxString keys, given the text alone.
    bool findText(const char* text, V& out) const {
        const JxTextProbe probe(text);
        return findHashed(probe.hash, [&probe](const K& key) { return probe.matches(key); }, out);
    }
    template <class Same>
    bool findHashed(uint32_t hash, Same&& same, V& out) const {
        for (Entry* e = buckets_[hash % bucketCount_]; e; e = e->next) {
            if (same(e->key)) {
                out = e->value;
                return true;
            }
        }
        return false;
    }
    // Unlinks and deletes the entry; false when absent.
    bool remove(const K& key);
    // Deletes every entry; the buckets stay.
    void clear();

    uint32_t bucketCount() const { return bucketCount_; }
    uint32_t bucketOf(const K& key) const { return JxHashTraits<K>::hash(key) % bucketCount_; }
    uint32_t count() const { return count_; }

private:
    // Spreads the entries over more buckets; keeps the old ones when the
    // new array cannot be allocated (lookups stay right, only slower).
    void grow();

    Entry** buckets_;
    uint32_t bucketCount_;
    uint32_t count_ = 0;
};

template <class K, class V>
JxHashTable<K, V>::JxHashTable(uint32_t bucketCount) : bucketCount_(bucketCount ? bucketCount : 1) {
    buckets_ = new (std::nothrow) Entry*[bucketCount_]();
    if (!buckets_) throw kJxExceptionNoMemory;
}

template <class K, class V>
JxHashTable<K, V>::~JxHashTable() {
    clear();
    delete[] buckets_;
}

template <class K, class V>
bool JxHashTable<K, V>::insert(const K& key, const V& value) {
    Entry*& head = buckets_[bucketOf(key)];
    for (Entry* e = head; e; e = e->next) {
        if (JxHashTraits<K>::equal(e->key, key)) return false;
    }
    Entry* e = new (std::nothrow) Entry{key, value, head};
    if (!e) return false;
    head = e;
    if (++count_ > bucketCount_) grow();
    return true;
}

template <class K, class V>
void JxHashTable<K, V>::grow() {
    if (bucketCount_ > (UINT32_MAX - 1) / 2) return;
    const uint32_t n = bucketCount_ * 2 + 1;
    Entry** fresh = new (std::nothrow) Entry*[n]();
    if (!fresh) return;
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        for (Entry* e = buckets_[i]; e;) {
            Entry* next = e->next;
            Entry*& head = fresh[JxHashTraits<K>::hash(e->key) % n];
            e->next = head;
            head = e;
            e = next;
        }
    }
    delete[] buckets_;
    buckets_ = fresh;
    bucketCount_ = n;
}

template <class K, class V>
bool JxHashTable<K, V>::find(const K& key, V& out) const {
    for (Entry* e = buckets_[bucketOf(key)]; e; e = e->next) {
        if (JxHashTraits<K>::equal(e->key, key)) {
            out = e->value;
            return true;
        }
    }
    return false;
}

template <class K, class V>
bool JxHashTable<K, V>::remove(const K& key) {
    for (Entry** link = &buckets_[bucketOf(key)]; *link; link = &(*link)->next) {
        Entry* e = *link;
        if (JxHashTraits<K>::equal(e->key, key)) {
            *link = e->next;
            delete e;
            --count_;
            return true;
        }
    }
    return false;
}

template <class K, class V>
void JxHashTable<K, V>::clear() {
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        Entry* e = buckets_[i];
        buckets_[i] = nullptr;
        while (e) {
            Entry* next = e->next;
            delete e;
            e = next;
        }
    }
    count_ = 0;
}
