#pragma once

#include <cstdint>
#include <memory>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxSmallBlock.h"
#include "corelib/containers/JxVariant.h"

// An ordered set of parameters (key, value) with a hash index by key: the
// values of one block or section of a preset. In version-6 groups a string
// key with a '.' after its first character is a path (a.b.2.c) reaching into
// the structured value of parameter a (see JxNestedValue.h). Not locked: the
// owner (a preset) serialises access. Container allocation failures throw
// eJxException 1.
class JxEdLibParamGroup {
public:
    JX_SMALL_BLOCK_NEW(JxEdLibParamGroup)

    struct PARAM {
        JxVariant key;
        JxVariant value;
    };

    // version: the preset file version the group follows (6 for current presets).
    explicit JxEdLibParamGroup(int32_t version = 6);
    JxEdLibParamGroup(const JxEdLibParamGroup& other);              // deep copy
    JxEdLibParamGroup& operator=(const JxEdLibParamGroup& other);   // as assign
    ~JxEdLibParamGroup();

    // Clears, then copies other's version and deep copies of its parameters
    // in order. Assigning a group to itself does nothing.
    void assign(const JxEdLibParamGroup& other);

    int32_t version() const { return version_; }
    void setVersion(int32_t version) { version_ = version; }
    uint32_t count() const { return params_.count(); }

    // value is nulled first; false when index >= count(), else copies of both.
    bool getParamAt(uint32_t index, JxVariant& key, JxVariant& value) const;
    // The parameter at index itself, no copies; null when index >= count().
    // Valid until the parameter goes.
    const PARAM* paramAt(uint32_t index) const {
        return index < params_.count() ? params_.at(index) : nullptr;
    }
    // True when a new parameter was added; false (group unchanged) when the
    // key, or a path's first component, is already present or the path
    // cannot be stored.
    bool addParam(const JxVariant& key, const JxVariant& value);
    // Copies of other's parameters appended in order, each as addParam would
    // take it (a key already here is skipped), without hashing or splitting
    // the keys again; the copies share one allocation. Throws eJxException 1
    // when a parameter cannot be stored (those copied before it stay).
    void addParams(const JxEdLibParamGroup& other);
    // Room for n parameters in all, so that a run of additions grows the
    // index (and the order of an empty group) once. Throws eJxException 1.
    void reserve(uint32_t n);
    // Stores a copy of value; with add, a missing parameter (or path) is
    // created. Buffers are refused always, arrays and dictionaries unless the
    // version is 6. False leaves the group unchanged.
    bool setParam(const JxVariant& key, const JxVariant& value, bool add);
    // Whether setParam would store this value (buffers never, structured
    // values in version 6 only).
    bool accepts(const JxVariant& value) const;
    // value is nulled first; true when the key (or path) was found.
    bool getParam(const JxVariant& key, JxVariant& value) const;
    // The stored value under a plain key, without a copy: null when absent
    // and for a path (which getParam reads). Valid until that parameter
    // changes or goes.
    const JxVariant* findParamValue(const JxVariant& key) const;
    // The same for a change in place; the group's index does not see values.
    JxVariant* findParamValue(const JxVariant& key) {
        return const_cast<JxVariant*>(static_cast<const JxEdLibParamGroup*>(this)->findParamValue(key));
    }
    // The value under key when the parameter at index holds the key's very
    // text (one body, as copies of one group's keys share) and that text is
    // no path: no hashing, no search. Null otherwise, key present or not.
    JxVariant* valueAtIfSameKey(uint32_t index, const JxVariant& key);
    // True when something was removed; a path removal that leaves its
    // parameter's value empty removes the whole parameter.
    bool removeParam(const JxVariant& key);
    // Frees every parameter.
    void clear();

private:
    // Version 6 and a string key whose first '.' is at position 1 or later.
    bool splitKey(const JxVariant& key, JxString& head, JxString& rest) const;
    bool isPath(const JxVariant& key) const;
    // The same, and noDot: the key is no text or its text has no '.' at all.
    bool isPath(const JxVariant& key, bool& noDot) const;
    // A parameter is its own index entry, allocated alone or, for copies made
    // together, in one of the group's node blocks.
    struct Node;
    struct NodeBlock;

    PARAM* find(const JxVariant& key) const;
    PARAM* find(const JxVariant& key, uint32_t hash) const;   // hash: the key's index hash
    // The parameter stored under key itself (a path's head is not looked
    // for), null when absent or when key is a path.
    PARAM* findPlain(const JxVariant& key, uint32_t hash) const;
    // findPlain's search from node n of the chain on, n's hash the key's.
    [[gnu::noinline]] PARAM* findPlainFrom(Node* n, const JxVariant& key) const;
    // addParam of a key known to be no path, its index hash and isPath's noDot given.
    bool addPlain(const JxVariant& key, const JxVariant& value, uint32_t hash, bool noDot);

    // False when an equal key is indexed; otherwise node heads its chain.
    bool link(Node* node);
    void unlink(const Node* node);
    void growIndex();
    void resizeIndex(uint32_t buckets);   // buckets: a power of two
    // Appends node (which takes its key as it is); false when its key is here.
    bool append(Node* node);
    // Destroys every node and frees the node blocks; the index is left as it is.
    void freeNodes();

    int32_t version_;
    JxArray<PARAM*> params_;    // owned Nodes, insertion order
    Node** buckets_ = nullptr;  // bucketCount_ chains, made at the first parameter
    uint32_t bucketCount_ = 0;  // 0 or a power of two
    NodeBlock* blocks_ = nullptr;   // blocks of copied nodes, freed with the group's nodes
};
