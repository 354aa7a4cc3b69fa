// Geometry values between Python and the engine: a point, rectangle, matrix
// or quad is a plain tuple of floats on the Python side.
//
// As arguments they accept a tuple (or a tuple subclass) of exactly 2, 4 or
// 6 numbers, each converted like Python's float; a list is refused with the
// type-mismatch TypeError, a tuple of another length with ValueError
// "expected tuple of length N, but got tuple of length M".
// As results a Quad is a flat 8-tuple: the four corners, x then y, in the
// order ul, ur, ll, lr.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/geometry.h"
#include "python/frame.h"

namespace pagewren::py {

template <>
struct ArgConv<core::Point> {
  static Result<core::Point> convert(PyObject* o) {
    auto v = ArgConv<std::array<double, 2>>::convert(o);
    if (!v) return fail();
    return core::Point{(*v)[0], (*v)[1]};
  }
};

template <>
struct ArgConv<core::Rect> {
  static Result<core::Rect> convert(PyObject* o) {
    auto v = ArgConv<std::array<double, 4>>::convert(o);
    if (!v) return fail();
    return core::Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
  }
};

template <>
struct ArgConv<core::Matrix> {
  static Result<core::Matrix> convert(PyObject* o) {
    auto v = ArgConv<std::array<double, 6>>::convert(o);
    if (!v) return fail();
    return core::Matrix{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]};
  }
};

// A pixel rectangle: a tuple of exactly four integers (x0, y0, x1, y1).
template <>
struct ArgConv<core::IRect> {
  static Result<core::IRect> convert(PyObject* o) {
    auto v = ArgConv<std::array<std::int64_t, 4>>::convert(o);
    if (!v) return fail();
    return core::IRect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
  }
};

template <>
struct ToPy<core::Point> {
  static PyObject* convert(const core::Point& p) { return to_python(std::array<double, 2>{p.x, p.y}); }
};

template <>
struct ToPy<core::Rect> {
  static PyObject* convert(const core::Rect& r) {
    return to_python(std::array<double, 4>{r.x0, r.y0, r.x1, r.y1});
  }
};

template <>
struct ToPy<core::Matrix> {
  static PyObject* convert(const core::Matrix& m) {
    return to_python(std::array<double, 6>{m.a, m.b, m.c, m.d, m.e, m.f});
  }
};

template <>
struct ToPy<core::Quad> {
  static PyObject* convert(const core::Quad& q) {
    return to_python(std::array<double, 8>{q.ul.x, q.ul.y, q.ur.x, q.ur.y, q.ll.x, q.ll.y, q.lr.x, q.lr.y});
  }
};

}  // namespace pagewren::py
