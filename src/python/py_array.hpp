#pragma once
// A two-dimensional float64 array that hands its memory to numpy (or memoryview) through the
// buffer protocol, so large power results reach Python without one float object per value.

#include <cstddef>
#include <vector>

#include "python/bind.hpp"
#include "utils/parallel/bulk_allocator.hpp"

namespace kestrune::py {

using FloatBuffer = std::vector<double, parallel::BulkAllocator<double>>;

// A new PowerArray of `rows` x `cols` values taking `values` (row-major, rows * cols long)
// without copying them.
PyObject* new_power_array(FloatBuffer&& values, std::size_t rows, std::size_t cols);

}  // namespace kestrune::py
