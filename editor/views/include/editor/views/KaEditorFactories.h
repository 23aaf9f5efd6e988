#pragma once

// Puts the editor's widget factory and main view controller into
// kaAppFactories(), in place of the shell's stock ones. Called by the
// program before its first window.
void kaInstallEditorFactories();
