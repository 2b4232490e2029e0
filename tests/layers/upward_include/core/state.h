#pragma once

// A lower folder reaching up: the layer check must refuse this line.
#include "app/commands.h"
