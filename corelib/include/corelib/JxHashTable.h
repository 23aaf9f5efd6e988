#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "corelib/JxException.h"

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

// Chained hash map with a fixed number of buckets (never rehashed). Owns its
// entries and their keys, not what pointer values point to. Not thread-safe.
template <class K, class V>
class JxHashTable {
public:
    struct Entry {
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
    // Unlinks and deletes the entry; false when absent.
    bool remove(const K& key);
    // Deletes every entry; the buckets stay.
    void clear();

    uint32_t bucketCount() const { return bucketCount_; }
    uint32_t bucketOf(const K& key) const { return JxHashTraits<K>::hash(key) % bucketCount_; }

private:
    Entry** buckets_;
    uint32_t bucketCount_;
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
    return true;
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
}
