#pragma once

#include "corelib/JxLock.h"

// Holds the model definitions' lock for one scope.
class ModelDefsGuard {
public:
    explicit ModelDefsGuard(JxLock& lock) : lock_(lock) { lock_.enter(); }
    ~ModelDefsGuard() { lock_.leave(); }
    ModelDefsGuard(const ModelDefsGuard&) = delete;
    ModelDefsGuard& operator=(const ModelDefsGuard&) = delete;

private:
    JxLock& lock_;
};
