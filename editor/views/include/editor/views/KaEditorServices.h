#pragma once

#include <functional>

class KaLibrarianWorker;
class KasmoEditApp;

// The application's librarian worker as the views reach it; null when the
// application has none.
using KaWorkerLookup = std::function<KaLibrarianWorker*(KasmoEditApp*)>;
KaWorkerLookup& kaLibrarianWorkerLookup();
KaLibrarianWorker* kaLibrarianWorker(KasmoEditApp* app);
