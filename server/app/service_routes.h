// The key service's routes: every method and URL it answers and the handler behind each.
#pragma once

#include "core/routes.h"

// The service's tables, for setRouteTables.
RouteTables serviceRoutes();
