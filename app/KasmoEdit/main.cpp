// Kasmo Edit: one window per unit, one process per user.

#include "app/program/KaProgram.h"
#include "platform/modules/ModuleVersion.h"

KASMO_MODULE_VERSION(1, 11, 0, 0);
KASMO_MODULE_VERSION_STRINGS("Kasmo Edit", "com.corvane.KasmoEdit");

int main(int argc, char** argv) { return kaRunProgram(argc, argv); }
