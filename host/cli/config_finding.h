// The finding type lives with the engine, which reads tag files too.
#pragma once

#include "host/engine/config_finding.h"
