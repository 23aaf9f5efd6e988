#pragma once

// Release versions live with the application, which compares them too.
#include "app/KaReleaseVersion.h"
