#pragma once

#include "librarian/KasmoEditorLibrarian.h"

// Holds off a teardown's delete of the services while an operation uses them.
class ServiceUse {
public:
    explicit ServiceUse(KasmoEditorLibrarian& l) : l_(l) { l_.serviceUsers_.fetch_add(1); }
    ~ServiceUse() { l_.serviceUsers_.fetch_sub(1); }
    ServiceUse(const ServiceUse&) = delete;
    ServiceUse& operator=(const ServiceUse&) = delete;

private:
    KasmoEditorLibrarian& l_;
};
