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
// Columns of a large table are written element by element once: no zeroing pass first.
template <class T>
using ColumnVector = std::vector<T, parallel::BulkAllocator<T>>;
using ColumnData =
    std::variant<ColumnVector<double>, ColumnVector<std::int64_t>, ColumnVector<std::int32_t>,
                 ColumnVector<std::uint32_t>, ColumnVector<std::uint16_t>, ColumnVector<std::uint8_t>>;

// A new ColumnArray taking `values` without copying them.
PyObject* new_column(ColumnData&& values);
// A new ColumnArray holding a copy of `values`.
template <class T>
PyObject* new_column(const std::vector<T>& values) {
    return new_column(ColumnData(ColumnVector<T>(values.begin(), values.end())));
}

}  // namespace kestrune::py
