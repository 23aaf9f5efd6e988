#pragma once

#include "testsupport/Eventually.h"

using testsupport::eventually;
