// Old name of standin_window.h, kept until every includer has moved to the new one.
#pragma once
#include "standin_window.h"
