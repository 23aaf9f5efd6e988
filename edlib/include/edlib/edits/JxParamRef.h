#pragma once

#include <cstring>

#include "corelib/text/JxString.h"

// A parameter of a group: a model's parameter ("Gain"), a group attribute
// ("@enabled", "@model") or, in the controller and footswitch tables, an
// assignment's path ("dsp0.block0.Gain.@controller"). A plain value.
class JxParamRef {
public:
    JxParamRef() = default;
    explicit JxParamRef(const JxString& id) : id_(id) {}

    const JxString& id() const { return id_; }
    bool isEmpty() const { return id_.isEmpty(); }
    // Attributes start with '@'; everything else is a model's parameter.
    bool isAttribute() const { return is(nullptr); }
    // The block's model: an edit of it changes the model, not a value.
    bool isModel() const { return is("@model"); }
    bool operator==(const JxParamRef& other) const { return id_ == other.id_; }

private:
    // name null: any attribute.
    bool is(const char* name) const {
        const char* s = id_.cString();
        if (s == nullptr) return false;
        return name == nullptr ? s[0] == '@' : std::strcmp(s, name) == 0;
    }

    JxString id_;
};
