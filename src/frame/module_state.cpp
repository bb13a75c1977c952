/*
 * Gives the process-wide module state its single definition.
 */
#include "frame/module_state.h"

// Static storage is zeroed, so both handles start null.
ModuleState moduleState;
