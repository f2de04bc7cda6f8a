// Old name of slot_cell.h, kept until every includer has moved to the new one.
#pragma once
#include "slot_cell.h"
