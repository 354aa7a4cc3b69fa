/*
 * Reads Python tuples into fixed arrays of doubles. One template checks the type, then the length,
 * then converts the items in order, and the three exported functions only choose its length. The
 * first failing step ends the read, so a partly filled array is not returned.
 */
#include "python/geometry.h"

#include <string>

namespace pagewren::py {

namespace {

template <std::size_t N>
Result<std::array<double, N>> float_tuple(PyObject* o) {
  if (!PyTuple_Check(o)) return raise_not_instance(o, "tuple");
  const Py_ssize_t n = PyTuple_Size(o);
  if (n < 0) return fail();
  // `n` is not negative here, so the cast to unsigned keeps its value.
  if (static_cast<std::size_t>(n) != N)
    return raise(PyExc_ValueError, "expected tuple of length " + std::to_string(N) +
                                       ", but got tuple of length " + std::to_string(n));
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* item = PyTuple_GetItem(o, static_cast<Py_ssize_t>(i));  // borrowed
    if (!item) return fail();
    auto v = ArgConv<double>::convert(item);
    if (!v) return fail();
    out[i] = *v;
  }
  return out;
}

}  // namespace

Result<std::array<double, 2>> float_tuple2(PyObject* o) { return float_tuple<2>(o); }
Result<std::array<double, 4>> float_tuple4(PyObject* o) { return float_tuple<4>(o); }
Result<std::array<double, 6>> float_tuple6(PyObject* o) { return float_tuple<6>(o); }

}  // namespace pagewren::py
