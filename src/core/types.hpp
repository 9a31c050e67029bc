// Shared vocabulary of the blocks: real and complex columns and column-major matrices.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace wf {

using cplx = std::complex<double>;
using RVec = std::vector<double>;
using CVec = std::vector<cplx>;

// Column-major matrix: element (r, c), 0-based, sits at data[r + c * rows].
template <class T>
struct Mat {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<T> data;

    Mat() = default;
    Mat(std::size_t r, std::size_t c, T fill = T{}) : rows(r), cols(c), data(r * c, fill) {}
    T& operator()(std::size_t r, std::size_t c) { return data[r + c * rows]; }
    const T& operator()(std::size_t r, std::size_t c) const { return data[r + c * rows]; }
    bool operator==(const Mat&) const = default;
};

using RMat = Mat<double>;
using CMat = Mat<cplx>;

}  // namespace wf
