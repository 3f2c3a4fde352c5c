#include "indexing/walk_state.h"

WalkState walk_state;
