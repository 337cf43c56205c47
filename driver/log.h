// The driver's only output: the host runtime's err(level, format, ...),
// called on the thread of the host's call that logs.
#pragma once

#include "host/runtime/kelhost.h"
