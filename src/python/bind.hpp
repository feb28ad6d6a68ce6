#pragma once
// The binding layer's toolkit: owned references, the binding table (one row per callable)
// and its one generic matcher, argument converters, attribute readers, heap-type boxes and
// the interpreter-lock guard. Every Python-facing function is a row naming a C++ function
// that takes converted arguments: the core call and a conversion of the result.
//
// One header per part, each building on the one before: bind_core, bind_convert,
// bind_results, bind_rows, bind_members.

#include "python/bind_members.hpp"
