// The Parameters registry key.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WdfApi.h"

// ---- the Parameters registry key -----------------------------------------------------------

NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK, PWDF_OBJECT_ATTRIBUTES attributes,
                                            WDFKEY* key) {
    FX_INJECT("WdfDriverOpenParametersRegistryKey");
    auto* d = as<Driver>(driver, Kind::Driver, "WdfDriverOpenParametersRegistryKey");
    if (!d || !key) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* k = new Key;
    // The key stores no values itself: it reaches the driver's parameter map through this pointer,
    // so two open keys of one driver see the same data. The access mask is unnamed and has no
    // effect.
    k->driver = d;
    attach(k, d, attributes);
    *key = handleOf<WDFKEY>(k);
    return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, PULONG value) {
    FX_INJECT("WdfRegistryQueryULong");
    auto* k = as<Key>(key, Kind::Key, "WdfRegistryQueryULong");
    if (!k || !valueName || !value) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(*k->driver->parametersMutex);
    auto it = k->driver->parameters->find(narrow(valueName));
    // A missing name leaves *value untouched, so a caller can preset a default and ignore the
    // failure.
    if (it == k->driver->parameters->end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *value = it->second;
    return STATUS_SUCCESS;
}

// Inserts the name if it is new and overwrites it otherwise, under the same mutex that guards the
// query.
NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG value) {
    FX_INJECT("WdfRegistryAssignULong");
    auto* k = as<Key>(key, Kind::Key, "WdfRegistryAssignULong");
    if (!k || !valueName) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(*k->driver->parametersMutex);
    (*k->driver->parameters)[narrow(valueName)] = value;
    return STATUS_SUCCESS;
}

// Destroys the key object but not the values, which stay in the driver's map for the next open.
void WdfRegistryClose(WDFKEY key) {
    auto* k = as<Key>(key, Kind::Key, "WdfRegistryClose");
    if (k) {
        destroy(k);
    }
}
