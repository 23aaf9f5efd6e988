/*
 * Finds an application's librarian worker through one shared, replaceable lookup; without one,
 * returns null.
 */
#include "editor/views/KaEditorServices.h"

KaWorkerLookup& kaLibrarianWorkerLookup() {
    static KaWorkerLookup lookup;
    return lookup;
}

KaLibrarianWorker* kaLibrarianWorker(KasmoEditApp* app) {
    const KaWorkerLookup& lookup = kaLibrarianWorkerLookup();
    return app && lookup ? lookup(app) : nullptr;
}
