#pragma once
// A two-dimensional float64 array that hands its memory to numpy (or memoryview) through the
// buffer protocol, so large power results reach Python without one float object per value.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "python/bind.hpp"
#include "utils/parallel/bulk_allocator.hpp"

namespace kestrune::py {

using FloatBuffer = std::vector<double, parallel::BulkAllocator<double>>;

// A new PowerArray of `rows` x `cols` values taking `values` (row-major, rows * cols long)
// without copying them.
PyObject* new_power_array(FloatBuffer&& values, std::size_t rows, std::size_t cols);

// One column of a table: a one-dimensional array of numbers of one type, exported through the
// same protocol (formats "d", "q", "i", "I", "H", "B").
using ColumnData =
    std::variant<std::vector<double>, std::vector<std::int64_t>, std::vector<std::int32_t>,
                 std::vector<std::uint32_t>, std::vector<std::uint16_t>, std::vector<std::uint8_t>>;

// A new ColumnArray taking `values` without copying them.
PyObject* new_column(ColumnData&& values);

}  // namespace kestrune::py
