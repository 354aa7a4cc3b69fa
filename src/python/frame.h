// The call frame of the _core extension: every entry from Python into the
// module passes through here.
//
// A binding is written as a plain C++ function whose parameters are the
// converted arguments, plus a text signature that describes them:
//
//   std::uint64_t tools_gen_id(py::Shared<Tools> self);
//   Result<bool> set_flag(py::Shared<Tools> self, py::Given<bool> on);
//
//   py::def<&tools_gen_id, "gen_id($self)", "Gives a fresh positive id.">()
//
// `def` picks the calling convention from the signature, and the generated
// entry stub does the rest: the entry frame (no C++ exception ever reaches the
// interpreter), argument extraction with the interpreter's own error texts,
// the borrow of the object, conversion of every argument (a failure carries
// the note "while processing '<name>'"), the call, and conversion of the
// result. Types are heap types built from a PyType_Spec (make_class).
//
// Conventions for parameter types:
//   T               required argument, converted by ArgConv<T>
//   Given<T>        optional; empty when absent, a given value (None too) is
//                   converted as T
//   std::optional<T> optional; empty when absent or None
//   Handle          any object, borrowed; null when an optional one is absent
//   T* (bound T)    an instance of the module's class holding a T
// Self parameters (methods, getters, slots): `const T&` / `T&` for immutable
// handle classes, Shared<T> / Exclusive<T> for borrow-tracked classes, or
// `PyObject*` for the raw object.
// Results: any type with a ToPy conversion (bool, integers, double, strings,
// optional, tuple, array, vector, Object, bound class values, None), or
// Result<T> of one of them when the body can fail.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace pagewren::py {

// ---------------------------------------------------------------------------
// Owned references and error results

// An owned (strong) reference; null means "no object".
class Object {
 public:
  Object() = default;
  static Object steal(PyObject* p) { return Object(p); }
  static Object borrow(PyObject* p) {
    Py_XINCREF(p);
    return Object(p);
  }
  Object(const Object& o) : p_(o.p_) { Py_XINCREF(p_); }
  Object(Object&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Object& operator=(Object o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Object() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Object(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// A borrowed argument of any type. Null when an optional argument is absent.
struct Handle {
  PyObject* ptr = nullptr;
  PyObject* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

// The error side of binding results: a Python exception is pending on this
// thread (set with the interpreter lock held).
struct ErrorSet {};
template <class T>
using Result = std::expected<T, ErrorSet>;
using Fail = std::unexpected<ErrorSet>;

// Reports the pending exception; use as `return py::fail();`.
inline Fail fail() { return Fail(ErrorSet{}); }
// Sets `type(message)` as the pending exception.
Fail raise(PyObject* type, std::string_view message);
// Attaches a note to the pending exception where the interpreter keeps notes.
void add_note(std::string_view note);
// The type name used in messages: `__name__` of the object's type.
std::string type_name(PyObject* o);

// `None` as a result.
struct None {};

// ---------------------------------------------------------------------------
// Interpreter lock

namespace detail {
// How many entry frames on this thread currently hold the interpreter lock.
extern thread_local int gil_depth;
void drain_pending_releases();
}  // namespace detail

// Drops a reference. Without the interpreter lock the release is queued and
// applied at the next entry into a frame or re-acquisition of the lock.
void release_later(PyObject* o);

// Releases the interpreter lock for its lifetime. Nothing may touch a Python
// object while it is alive.
class AllowThreads {
 public:
  AllowThreads() : depth_(std::exchange(detail::gil_depth, 0)), state_(PyEval_SaveThread()) {}
  ~AllowThreads() {
    PyEval_RestoreThread(state_);
    detail::gil_depth = depth_;
    detail::drain_pending_releases();
  }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  int depth_;
  PyThreadState* state_;
};

// Runs one engine operation without the interpreter lock and returns its
// result once the lock is held again.
template <class F>
decltype(auto) without_gil(F&& f) {
  AllowThreads released;
  return std::forward<F>(f)();
}

// A new bytes object holding a copy of `size` bytes at `data`, or null with
// the error set. A copy of a megabyte or more is made with the interpreter
// lock released (the fresh object is seen by no other thread yet), so that
// threads that each take a page's samples do not queue on the lock for the
// copying. The caller keeps the bytes alive and unchanged for the call.
PyObject* bytes_copy(const void* data, std::size_t size);

// Pauses the cyclic garbage collector while a large result is built (the
// interpreter lock held). Such a result is a tree of fresh objects without
// cycles, so a collection in the middle can free nothing; yet the many
// containers made would start one every few hundred allocations, each
// walking everything built so far.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

// ---------------------------------------------------------------------------
// Bound classes

// Specialised for the value type of each class of the module (see
// PAGEWREN_PY_CLASS): `type()` gets or creates the type object, `tracked`
// says whether instances carry a borrow counter.
template <class T>
struct ClassOf;

// Specialised for a class whose objects can stop being usable (a closed
// document): `check` raises and answers false for such an object. Methods,
// attributes and slots that take the object as `const T&` or `T&`, and
// arguments that take it as `T*`, run it before the body; a body that must
// work on an unusable object (closing twice) takes the raw `PyObject*`.
template <class T>
struct Usable {
  static bool check(const T&) { return true; }
};

template <class T>
concept Bound = requires {
  { ClassOf<T>::type() } -> std::same_as<PyTypeObject*>;
  { ClassOf<T>::tracked } -> std::convertible_to<bool>;
};

// Declares that T is the value of a class of the module; define
// `PyTypeObject* pagewren::py::ClassOf<T>::type()` in the class's source.
#define PAGEWREN_PY_CLASS(T, TRACKED)            \
  template <>                                    \
  struct pagewren::py::ClassOf<T> {              \
    static constexpr bool tracked = (TRACKED);   \
    static PyTypeObject* type();                 \
  }

// Memory layout of an instance: the object header, the borrow counter
// (0 free, n > 0 held by n readers, -1 held by one writer) and the value.
template <class T>
struct Instance {
  PyObject_HEAD
  std::atomic<int> borrow;
  T value;
};

template <class T>
Instance<T>* instance(PyObject* o) {
  return reinterpret_cast<Instance<T>*>(o);
}

// A shared borrow of a tracked object: read access for its lifetime.
template <class T>
class Shared {
 public:
  static Result<Shared> acquire(PyObject* o);
  Shared(Shared&& other) noexcept : inst_(std::exchange(other.inst_, nullptr)) {}
  Shared& operator=(Shared&&) = delete;
  ~Shared() {
    if (inst_) inst_->borrow.fetch_sub(1, std::memory_order_release);
  }
  const T& operator*() const { return inst_->value; }
  const T* operator->() const { return &inst_->value; }
  PyObject* object() const { return reinterpret_cast<PyObject*>(inst_); }

 private:
  explicit Shared(Instance<T>* inst) : inst_(inst) {}
  Instance<T>* inst_;
};

// An exclusive borrow of a tracked object: write access for its lifetime.
template <class T>
class Exclusive {
 public:
  static Result<Exclusive> acquire(PyObject* o);
  Exclusive(Exclusive&& other) noexcept : inst_(std::exchange(other.inst_, nullptr)) {}
  Exclusive& operator=(Exclusive&&) = delete;
  ~Exclusive() {
    if (inst_) inst_->borrow.store(0, std::memory_order_release);
  }
  T& operator*() const { return inst_->value; }
  T* operator->() const { return &inst_->value; }
  PyObject* object() const { return reinterpret_cast<PyObject*>(inst_); }

 private:
  explicit Exclusive(Instance<T>* inst) : inst_(inst) {}
  Instance<T>* inst_;
};

Fail raise_already_mutably_borrowed();
Fail raise_already_borrowed();
// AttributeError "'{class}' object has no attribute '{name}'".
Fail raise_no_attribute(std::string_view class_name, PyObject* name);

template <class T>
Result<Shared<T>> Shared<T>::acquire(PyObject* o) {
  Instance<T>* inst = instance<T>(o);
  int n = inst->borrow.load(std::memory_order_relaxed);
  do {
    if (n < 0) return raise_already_mutably_borrowed();
  } while (!inst->borrow.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
  return Shared(inst);
}

template <class T>
Result<Exclusive<T>> Exclusive<T>::acquire(PyObject* o) {
  Instance<T>* inst = instance<T>(o);
  int expected = 0;
  if (!inst->borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
    return raise_already_borrowed();
  return Exclusive(inst);
}

// Creates a new instance of T's class, constructing the value in place.
template <Bound T, class... A>
Result<Object> create(A&&... args) {
  PyTypeObject* type = ClassOf<T>::type();
  if (!type) return fail();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* o = alloc(type, 0);
  if (!o) return fail();
  Instance<T>* inst = instance<T>(o);
  new (&inst->borrow) std::atomic<int>(0);
  static_assert(std::is_nothrow_constructible_v<T, A&&...> ||
                    std::is_nothrow_move_constructible_v<T>,
                "values of bound classes must be built without throwing");
  new (&inst->value) T(std::forward<A>(args)...);
  return Object::steal(o);
}

// Creates a new instance of T's class owning `value`.
template <Bound T>
Result<Object> wrap(T&& value) {
  return create<T>(std::move(value));
}

// Release slot of every class: drops the value, frees the object and the
// reference that the instance holds on its heap type.
template <class T>
void dealloc(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  instance<T>(o)->value.~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(o);
  Py_DECREF(type);
}

// A process-wide object made once under the interpreter lock and never
// released (type objects, exception types). Creation runs with the lock
// held; should it yield the lock and another thread finish first, the first
// object stored wins and the other is dropped.
class OnceObject {
 public:
  template <class F>
  PyObject* get(F&& make) {
    if (PyObject* p = value_.load(std::memory_order_acquire)) return p;
    PyObject* made = std::forward<F>(make)();
    if (!made) return nullptr;
    PyObject* expected = nullptr;
    if (!value_.compare_exchange_strong(expected, made)) {
      Py_DECREF(made);
      return expected;
    }
    return made;
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
};

struct ClassSpec {
  const char* name;  // module string and class name, e.g. "pagewren._core.Tools"
  const char* doc;   // nullptr for none
  PyMethodDef* methods = nullptr;   // terminated by a zeroed entry
  PyGetSetDef* getset = nullptr;    // terminated by a zeroed entry
  std::vector<PyType_Slot> slots = {};  // constructor, representation, ...
};

PyTypeObject* make_type(const ClassSpec& cls, int basicsize, destructor dealloc);

// Builds the heap type of T: base `object`, no subclassing, no instance
// dictionary, not instantiable unless the slots hold a constructor.
template <class T>
PyTypeObject* make_class(const ClassSpec& cls) {
  return make_type(cls, static_cast<int>(sizeof(Instance<T>)), &dealloc<T>);
}

// Gets or creates T's type object. Use in ClassOf<T>::type().
template <class T, class F>
PyTypeObject* class_once(F&& make_spec) {
  static OnceObject cell;
  return reinterpret_cast<PyTypeObject*>(
      cell.get([&] { return reinterpret_cast<PyObject*>(make_class<T>(make_spec())); }));
}

// ---------------------------------------------------------------------------
// Text signatures

// A string literal usable as a template argument.
template <std::size_t N>
struct Lit {
  char s[N]{};
  constexpr Lit(const char (&a)[N]) { std::copy_n(a, N, s); }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

template <std::size_t A, std::size_t B>
constexpr Lit<A + B - 1> operator+(const Lit<A>& a, const Lit<B>& b) {
  char buf[A + B - 1]{};
  std::copy_n(a.s, A - 1, buf);
  std::copy_n(b.s, B, buf + A - 1);
  return Lit<A + B - 1>(buf);
}

struct Param {
  std::string_view name;
  bool required = false;
  bool keyword_only = false;
};

// The runtime view of a parsed signature, as extraction uses it.
struct SigView {
  std::string_view name;
  bool method = false;     // has $self
  bool var_args = false;   // accepts (and ignores) extra positional arguments
  bool var_kw = false;     // accepts (and ignores) extra keyword arguments
  std::size_t n_positional = 0;  // positional-or-keyword parameters, first in `params`
  std::span<const Param> params;
};

namespace sig {

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Calls f(item) for each top-level comma-separated item between the
// parentheses of "name(...)".
template <class F>
constexpr void for_each_item(std::string_view text, F&& f) {
  std::size_t open = text.find('(');
  if (open == std::string_view::npos || text.back() != ')') throw "signature needs name(...)";
  std::string_view body = text.substr(open + 1, text.size() - open - 2);
  int nesting = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    char c = i < body.size() ? body[i] : ',';
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(' || c == '[' || c == '{') ++nesting;
    else if (c == ')' || c == ']' || c == '}') --nesting;
    else if (c == ',' && nesting == 0) {
      std::string_view item = trim(body.substr(start, i - start));
      if (!item.empty()) f(item);
      start = i + 1;
    }
  }
}

constexpr bool is_param(std::string_view item) {
  return item != "$self" && item != "*" && item != "/" && item.front() != '*';
}

constexpr std::size_t count_params(std::string_view text) {
  std::size_t n = 0;
  for_each_item(text, [&](std::string_view item) { n += is_param(item) ? 1 : 0; });
  return n;
}

template <std::size_t N>
struct Signature {
  std::string_view name;
  bool method = false;
  bool var_args = false;
  bool var_kw = false;
  std::size_t n_positional = 0;
  std::array<Param, N> params{};

  constexpr SigView view() const {
    return {name, method, var_args, var_kw, n_positional, std::span<const Param>(params)};
  }
};

template <std::size_t N>
constexpr Signature<N> parse(std::string_view text) {
  Signature<N> s;
  s.name = text.substr(0, text.find('('));
  bool keyword_only = false;
  bool seen_default = false;
  std::size_t n = 0;
  bool first = true;
  for_each_item(text, [&](std::string_view item) {
    if (item == "$self") {
      if (!first) throw "$self must come first";
      s.method = true;
    } else if (item == "/") {
      throw "positional-only parameters are not used";
    } else if (item == "*") {
      keyword_only = true;
    } else if (item.starts_with("**")) {
      s.var_kw = true;
    } else if (item.starts_with("*")) {
      s.var_args = true;
      keyword_only = true;
    } else {
      if (s.var_kw) throw "nothing may follow **kwargs";
      std::size_t eq = item.find('=');
      Param p;
      p.name = trim(item.substr(0, eq));
      p.required = eq == std::string_view::npos;
      p.keyword_only = keyword_only;
      if (!keyword_only) {
        if (p.required && seen_default) throw "required parameter after an optional one";
        seen_default = seen_default || !p.required;
        ++s.n_positional;
      }
      s.params[n++] = p;
    }
    first = false;
  });
  return s;
}

template <Lit S>
inline constexpr auto of = parse<count_params(S.view())>(S.view());

}  // namespace sig

// Fills one slot per parameter (borrowed; null when not given) or sets the
// interpreter-style TypeError. `self` names the class of a method.
bool extract_fast(const SigView& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** slots);
bool extract_tuple(const SigView& sig, PyObject* self, PyObject* args, PyObject* kwargs,
                   PyObject** slots);

// ---------------------------------------------------------------------------
// Argument conversion

// The type-mismatch error: "'{}' object is not an instance of '{}'", or
// "'None' is not an instance of '{}'" for None.
Fail raise_not_instance(PyObject* o, std::string_view expected);
// The same for an instance of the class `expected`; when the object's class
// has the same name (a class of another module), both are named with their
// modules.
Fail raise_not_instance_of(PyObject* o, PyTypeObject* expected);

template <class T>
struct ArgConv;

template <class T>
struct Given : std::optional<T> {
  using std::optional<T>::optional;
  Given(std::optional<T> o) : std::optional<T>(std::move(o)) {}
};

template <class T>
inline constexpr bool omittable = false;
template <class T>
inline constexpr bool omittable<Given<T>> = true;
template <class T>
inline constexpr bool omittable<std::optional<T>> = true;
template <>
inline constexpr bool omittable<Handle> = true;

template <>
struct ArgConv<Handle> {
  static Result<Handle> convert(PyObject* o) { return Handle{o}; }
};

template <>
struct ArgConv<Object> {
  static Result<Object> convert(PyObject* o) { return Object::borrow(o); }
};

template <class T>
struct ArgConv<Given<T>> {
  static Result<Given<T>> convert(PyObject* o) {
    // Built in place: moving a disengaged optional into the result makes
    // GCC 12 warn about its (unused) uninitialised payload.
    if (!o) return Result<Given<T>>(std::in_place);
    auto v = ArgConv<T>::convert(o);
    if (!v) return fail();
    return Result<Given<T>>(std::in_place, std::in_place, std::move(*v));
  }
};

template <class T>
struct ArgConv<std::optional<T>> {
  static Result<std::optional<T>> convert(PyObject* o) {
    if (!o || o == Py_None) return Result<std::optional<T>>(std::in_place);
    auto v = ArgConv<T>::convert(o);
    if (!v) return fail();
    return Result<std::optional<T>>(std::in_place, std::in_place, std::move(*v));
  }
};

// True and False, and the boolean scalars of numeric array packages.
template <>
struct ArgConv<bool> {
  static Result<bool> convert(PyObject* o);
};

// str only; the UTF-8 text is copied.
template <>
struct ArgConv<std::string> {
  static Result<std::string> convert(PyObject* o);
};

// bytes only (no bytearray or memoryview); the bytes are copied.
struct Bytes {
  std::vector<std::uint8_t> data;
};
template <>
struct ArgConv<Bytes> {
  static Result<Bytes> convert(PyObject* o);
};

// bytes only, read where they lie: a bytes object never changes, and the
// caller holds it for the whole call, so the view stays good with the
// interpreter lock released.
struct BytesRef {
  const char* data = nullptr;
  std::size_t size = 0;
};
template <>
struct ArgConv<BytesRef> {
  static Result<BytesRef> convert(PyObject* o);
};

// A file-system path: a str, bytes or an os.PathLike object (whose
// __fspath__ gives one of them), as the bytes the file system takes (a str
// encoded as open() encodes it). Anything else is the interpreter's
// TypeError "expected str, bytes or os.PathLike object, not {}"; a NUL byte
// its ValueError "embedded null byte". Every parameter naming a file takes
// this.
struct Path {
  std::string bytes;
};
template <>
struct ArgConv<Path> {
  static Result<Path> convert(PyObject* o);
};

// A byte sequence: bytes, bytearray or a sequence of integers; not str.
struct ByteSeq {
  std::vector<std::uint8_t> data;
};
template <>
struct ArgConv<ByteSeq> {
  static Result<ByteSeq> convert(PyObject* o);
};

template <>
struct ArgConv<double> {
  static Result<double> convert(PyObject* o);
};

// A tuple (or tuple subclass) of exactly N numbers, each converted as a
// float: points (2), colours (3), rectangles (4) and matrices (6). Any other
// type is refused with the type-mismatch error, another length with
// ValueError "expected tuple of length {}, but got tuple of length {}".
Result<std::size_t> float_tuple_items(PyObject* o, std::size_t n, double* out);

template <std::size_t N>
struct ArgConv<std::array<double, N>> {
  static Result<std::array<double, N>> convert(PyObject* o) {
    std::array<double, N> v{};
    if (!float_tuple_items(o, N, v.data())) return fail();
    return v;
  }
};

// A sequence (not str) of points, each a tuple of exactly two numbers.
template <>
struct ArgConv<std::vector<std::array<double, 2>>> {
  static Result<std::vector<std::array<double, 2>>> convert(PyObject* o);
};

// The same for a tuple of exactly N integers, each fitting a signed 64-bit
// integer (pixel rectangles).
Result<std::size_t> int_tuple_items(PyObject* o, std::size_t n, std::int64_t* out);

template <std::size_t N>
struct ArgConv<std::array<std::int64_t, N>> {
  static Result<std::array<std::int64_t, N>> convert(PyObject* o) {
    std::array<std::int64_t, N> v{};
    if (!int_tuple_items(o, N, v.data())) return fail();
    return v;
  }
};

Result<long> index_as_long(PyObject* o);
Result<unsigned long long> index_as_u64(PyObject* o);
Fail raise_integral_overflow();

// Integers: anything with an index conversion. Narrow types are read as a
// machine long and range-checked; unsigned 64-bit uses the interpreter's own
// unsigned conversion.
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct ArgConv<T> {
  static Result<T> convert(PyObject* o) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(unsigned long long)) {
      auto v = index_as_u64(o);
      if (!v) return fail();
      return static_cast<T>(*v);
    } else {
      auto v = index_as_long(o);
      if (!v) return fail();
      if (!std::in_range<T>(*v)) return raise_integral_overflow();
      return static_cast<T>(*v);
    }
  }
};

// A sequence (not str) of integers, each converted as T.
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct ArgConv<std::vector<T>> {
  static Result<std::vector<T>> convert(PyObject* o) {
    if (PyUnicode_Check(o)) return raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(o)) return raise_not_instance(o, "Sequence");
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) return fail();
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Object item = Object::steal(PySequence_GetItem(o, i));
      if (!item) return fail();
      auto v = ArgConv<T>::convert(item.get());
      if (!v) return fail();
      out.push_back(*v);
    }
    return out;
  }
};

// An instance of one of the module's classes.
template <Bound T>
struct ArgConv<T*> {
  static Result<T*> convert(PyObject* o) {
    PyTypeObject* type = ClassOf<T>::type();
    if (!type) return fail();
    if (Py_TYPE(o) != type) return raise_not_instance_of(o, type);
    if (!Usable<T>::check(instance<T>(o)->value)) return fail();
    return &instance<T>(o)->value;
  }
};

// ---------------------------------------------------------------------------
// Result conversion

template <class T>
struct ToPy;

template <class T>
PyObject* to_python(T&& v) {
  return ToPy<std::remove_cvref_t<T>>::convert(std::forward<T>(v));
}

template <>
struct ToPy<Object> {
  static PyObject* convert(Object o) { return o.release(); }
};
template <>
struct ToPy<Handle> {  // a new reference; None for an absent argument
  static PyObject* convert(Handle h) { return Py_NewRef(h ? h.get() : Py_None); }
};
template <>
struct ToPy<None> {
  static PyObject* convert(None) { return Py_NewRef(Py_None); }
};
template <>
struct ToPy<bool> {
  static PyObject* convert(bool b) { return PyBool_FromLong(b); }
};
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct ToPy<T> {
  static PyObject* convert(T v) {
    if constexpr (std::is_signed_v<T>)
      return PyLong_FromLongLong(v);
    else
      return PyLong_FromUnsignedLongLong(v);
  }
};
template <std::floating_point T>
struct ToPy<T> {
  static PyObject* convert(T v) { return PyFloat_FromDouble(static_cast<double>(v)); }
};
// Text handed to Python often carries bytes from a file (font, resource and
// annotation names) that need not be UTF-8: each ill-formed sequence becomes
// U+FFFD rather than failing the whole call.
template <>
struct ToPy<std::string_view> {
  static PyObject* convert(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  }
};
template <>
struct ToPy<std::string> {
  static PyObject* convert(const std::string& s) { return to_python(std::string_view(s)); }
};
template <>
struct ToPy<const char*> {
  static PyObject* convert(const char* s) { return to_python(std::string_view(s)); }
};
template <>
struct ToPy<Bytes> {
  static PyObject* convert(const Bytes& b) { return bytes_copy(b.data.data(), b.data.size()); }
};
template <class T>
struct ToPy<std::optional<T>> {
  static PyObject* convert(std::optional<T> v) {
    if (!v) return Py_NewRef(Py_None);
    return to_python(std::move(*v));
  }
};

namespace detail {
// Builds a tuple from already converted items (new references, possibly
// null after a failure); steals them all.
PyObject* tuple_of(std::span<PyObject*> items);
PyObject* list_of(std::span<PyObject*> items);
}  // namespace detail

template <class... T>
struct ToPy<std::tuple<T...>> {
  static PyObject* convert(std::tuple<T...> t) {
    return std::apply(
        [](auto&&... v) {
          std::array<PyObject*, sizeof...(T)> items{to_python(std::move(v))...};
          return detail::tuple_of(items);
        },
        std::move(t));
  }
};
template <class T, std::size_t N>
struct ToPy<std::array<T, N>> {
  static PyObject* convert(const std::array<T, N>& a) {
    std::array<PyObject*, N> items;
    for (std::size_t i = 0; i < N; ++i) items[i] = to_python(T(a[i]));
    return detail::tuple_of(items);
  }
};
template <class T>
struct ToPy<std::vector<T>> {
  static PyObject* convert(std::vector<T> v) {
    std::vector<PyObject*> items;
    items.reserve(v.size());
    for (auto& x : v) items.push_back(to_python(std::move(x)));
    return detail::list_of(items);
  }
};
template <Bound T>
struct ToPy<T> {
  static PyObject* convert(T v) {
    auto o = wrap<T>(std::move(v));
    return o ? o->release() : nullptr;
  }
};
template <class T>
struct ToPy<Result<T>> {
  static PyObject* convert(Result<T> r) {
    if (!r) return nullptr;
    return to_python(std::move(*r));
  }
};

// ---------------------------------------------------------------------------
// Entry frame and stubs

namespace detail {
// Sets the internal-fault exception (derived from BaseException) from the
// exception in flight; ends the process if even that fails.
void convert_fault() noexcept;

struct FrameDepth {
  FrameDepth() {
    ++gil_depth;
    drain_pending_releases();
  }
  ~FrameDepth() { --gil_depth; }
};
}  // namespace detail

// Runs a body inside the entry frame: C++ exceptions become the internal-fault
// exception, and `failed` is returned whenever an exception is pending.
template <class R, class F>
R frame(R failed, F&& body) noexcept {
  detail::FrameDepth depth;
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    // Running out of memory is the machine's limit, not a defect: Python's
    // own MemoryError, which `except Exception` catches.
    PyErr_NoMemory();
    return failed;
  } catch (...) {
    detail::convert_fault();
    return failed;
  }
}

namespace detail {

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class T>
struct SelfConv;
template <class T>
struct SelfConv<const T&> {
  static_assert(!ClassOf<T>::tracked, "borrow-tracked classes take Shared<T> or Exclusive<T>");
  static Result<std::reference_wrapper<const T>> get(PyObject* o) {
    if (!Usable<T>::check(instance<T>(o)->value)) return fail();
    return std::cref(instance<T>(o)->value);
  }
};
template <class T>
struct SelfConv<T&> {
  static_assert(!ClassOf<T>::tracked, "borrow-tracked classes take Shared<T> or Exclusive<T>");
  static Result<std::reference_wrapper<T>> get(PyObject* o) {
    if (!Usable<T>::check(instance<T>(o)->value)) return fail();
    return std::ref(instance<T>(o)->value);
  }
};
template <class T>
struct SelfConv<Shared<T>> {
  static Result<Shared<T>> get(PyObject* o) { return Shared<T>::acquire(o); }
};
template <class T>
struct SelfConv<Exclusive<T>> {
  static Result<Exclusive<T>> get(PyObject* o) { return Exclusive<T>::acquire(o); }
};
template <>
struct SelfConv<PyObject*> {
  static Result<PyObject*> get(PyObject* o) { return o; }
};

template <class R>
PyObject* result_to_python(auto&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return Py_NewRef(Py_None);
  } else {
    return to_python(call());
  }
}

Fail note_argument(std::string_view name);

// Converts the slots into values of the types A... (a failed conversion gets
// the parameter's note) and hands them to `finish`.
template <const auto& Sig, class... A, class Finish>
PyObject* convert_then(PyObject** slots, Finish&& finish) {
  static_assert(sizeof...(A) == Sig.params.size(),
                "the function's parameters must match its signature");
  std::tuple<std::optional<std::remove_cvref_t<A>>...> values;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      using T = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<A...>>>;
      static_assert(Sig.params[I].required || omittable<T>,
                    "an optional parameter needs Given<T>, std::optional<T> or Handle");
      auto v = ArgConv<T>::convert(slots[I]);
      if (!v) {
        note_argument(Sig.params[I].name);
        return false;
      }
      std::get<I>(values).emplace(std::move(*v));
      return true;
    }() && ...);
  }(std::index_sequence_for<A...>{});
  if (!ok) return nullptr;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return finish(std::move(*std::get<I>(values))...);
  }(std::index_sequence_for<A...>{});
}

template <auto Fn, const auto& Sig, class Args>
struct Invoker;
// Module functions: no self.
template <auto Fn, const auto& Sig, class... A>
struct Invoker<Fn, Sig, std::tuple<A...>> {
  static PyObject* call(PyObject* /*self*/, PyObject** slots) {
    using R = typename FnTraits<decltype(Fn)>::result;
    return convert_then<Sig, A...>(slots, [](auto&&... v) {
      return result_to_python<R>([&]() -> decltype(auto) { return Fn(std::move(v)...); });
    });
  }
};
// Methods, getters and slots: the first parameter is the object.
template <auto Fn, const auto& Sig, class S, class... A>
  requires(Sig.method)
struct Invoker<Fn, Sig, std::tuple<S, A...>> {
  static PyObject* call(PyObject* self, PyObject** slots) {
    using R = typename FnTraits<decltype(Fn)>::result;
    auto s = SelfConv<S>::get(self);
    if (!s) return nullptr;
    return convert_then<Sig, A...>(slots, [&](auto&&... v) {
      return result_to_python<R>(
          [&]() -> decltype(auto) { return Fn(std::move(*s), std::move(v)...); });
    });
  }
};

template <auto Fn, const auto& Sig>
PyObject* invoke(PyObject* self, PyObject** slots) {
  return Invoker<Fn, Sig, typename FnTraits<decltype(Fn)>::args>::call(self, slots);
}

template <auto Fn, Lit S>
PyObject* fast_stub(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* {
    constexpr const auto& s = sig::of<S>;
    std::array<PyObject*, s.params.size() + 1> slots{};
    if (!extract_fast(s.view(), self, args, nargs, kwnames, slots.data())) return nullptr;
    return invoke<Fn, sig::of<S>>(self, slots.data());
  });
}

template <auto Fn, Lit S>
PyObject* tuple_stub(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* {
    constexpr const auto& s = sig::of<S>;
    std::array<PyObject*, s.params.size() + 1> slots{};
    if (!extract_tuple(s.view(), self, args, kwargs, slots.data())) return nullptr;
    return invoke<Fn, sig::of<S>>(self, slots.data());
  });
}

template <auto Fn, Lit S>
PyObject* noargs_stub(PyObject* self, PyObject*) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* {
    return invoke<Fn, sig::of<S>>(self, nullptr);
  });
}

inline constexpr auto self_only = sig::parse<0>("slot($self)");
inline constexpr auto self_and_key = sig::parse<1>("slot($self, key)");

template <auto Fn>
PyObject* getter_stub(PyObject* self, void*) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* { return invoke<Fn, self_only>(self, nullptr); });
}

// Constructor: `T fn(args...)` or `Result<T> fn(args...)` builds the value
// of a new instance of `type`.
template <class T, auto Fn, Lit S>
PyObject* ctor_stub(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* {
    constexpr const auto& s = sig::of<S>;
    static_assert(!s.method, "a constructor signature has no $self");
    std::array<PyObject*, s.params.size() + 1> slots{};
    if (!extract_tuple(s.view(), nullptr, args, kwargs, slots.data())) return nullptr;
    using R = typename FnTraits<decltype(Fn)>::result;
    auto build = [&](auto&&... v) -> PyObject* {
      auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
      if constexpr (std::is_same_v<R, T>) {
        PyObject* o = alloc(type, 0);
        if (!o) return nullptr;
        new (&instance<T>(o)->borrow) std::atomic<int>(0);
        new (&instance<T>(o)->value) T(Fn(std::move(v)...));
        return o;
      } else {
        static_assert(std::is_same_v<R, Result<T>>, "a constructor returns T or Result<T>");
        R made = Fn(std::move(v)...);
        if (!made) return nullptr;
        PyObject* o = alloc(type, 0);
        if (!o) return nullptr;
        new (&instance<T>(o)->borrow) std::atomic<int>(0);
        new (&instance<T>(o)->value) T(std::move(*made));
        return o;
      }
    };
    return [&]<class... A>(std::tuple<A...>*) {
      return convert_then<s, A...>(slots.data(), build);
    }(static_cast<typename FnTraits<decltype(Fn)>::args*>(nullptr));
  });
}

// Representation, iteration: `R fn(Self)`.
template <auto Fn>
PyObject* unary_stub(PyObject* self) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* { return invoke<Fn, self_only>(self, nullptr); });
}

// Item lookup, attribute fallback: `R fn(Self, Handle key)`.
template <auto Fn>
PyObject* binary_stub(PyObject* self, PyObject* key) noexcept {
  return frame<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[1] = {key};
    return invoke<Fn, self_and_key>(self, slots);
  });
}

// Sequence item: the item lookup `Fn` with the index as a Python int, so
// that iteration and the sequence protocol use the same lookup.
template <auto Fn>
PyObject* index_stub(PyObject* self, Py_ssize_t index) noexcept {
  PyObject* key = PyLong_FromSsize_t(index);
  if (!key) return nullptr;
  PyObject* out = binary_stub<Fn>(self, key);
  Py_DECREF(key);
  return out;
}

// Length: `std::size_t fn(Self)` or `Result<std::size_t> fn(Self)`.
template <auto Fn>
Py_ssize_t length_stub(PyObject* self) noexcept {
  return frame<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
    using S = std::tuple_element_t<0, typename FnTraits<decltype(Fn)>::args>;
    auto s = SelfConv<S>::get(self);
    if (!s) return -1;
    auto n = Fn(std::move(*s));
    if constexpr (std::is_same_v<decltype(n), Result<std::size_t>>) {
      if (!n) return -1;
      return static_cast<Py_ssize_t>(*n);
    } else {
      return static_cast<Py_ssize_t>(n);
    }
  });
}

// Buffer export: `Result<None> get(PyObject* self, Py_buffer* view, int
// flags)` fills the view; `void release(PyObject* self, Py_buffer* view)`
// must not fail.
template <auto Fn>
int getbuffer_stub(PyObject* self, Py_buffer* view, int flags) noexcept {
  return frame<int>(-1, [&]() -> int { return Fn(self, view, flags) ? 0 : -1; });
}
template <auto Fn>
void releasebuffer_stub(PyObject* self, Py_buffer* view) noexcept {
  frame<int>(0, [&]() -> int {
    Fn(self, view);
    return 0;
  });
}

}  // namespace detail

// A method-table entry (module function or method). The calling convention
// follows the signature: no parameters -> no-argument call; "*_args" or
// "**_kwargs" -> tuple-and-dict call; otherwise the fast call with keywords.
// The docstring starts with the text signature so Python reports it.
template <auto Fn, Lit S, Lit Doc>
PyMethodDef def() {
  static constexpr auto doc = S + Lit("\n--\n\n") + Doc;
  static constexpr auto name = [] {
    constexpr std::string_view n = sig::of<S>.name;
    std::array<char, n.size() + 1> a{};
    std::copy_n(n.data(), n.size(), a.data());
    return a;
  }();
  constexpr const auto& s = sig::of<S>;
  if constexpr (s.params.empty() && !s.var_args && !s.var_kw) {
    return {name.data(), reinterpret_cast<PyCFunction>(&detail::noargs_stub<Fn, S>), METH_NOARGS,
            doc.s};
  } else if constexpr (s.var_args || s.var_kw) {
    return {name.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                             &detail::tuple_stub<Fn, S>)),
            METH_VARARGS | METH_KEYWORDS, doc.s};
  } else {
    return {name.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                             &detail::fast_stub<Fn, S>)),
            METH_FASTCALL | METH_KEYWORDS, doc.s};
  }
}

// A read-only attribute: `R fn(Self)`.
template <auto Fn, Lit Name, Lit Doc>
PyGetSetDef attribute() {
  static constexpr auto name = Name;
  static constexpr auto doc = Doc;
  return {name.s, &detail::getter_stub<Fn>, nullptr, doc.s, nullptr};
}

// Special slots, for ClassSpec::slots.
template <class T, auto Fn, Lit S>
PyType_Slot constructor() {  // "Tools()": signature of the class call
  return {Py_tp_new, reinterpret_cast<void*>(&detail::ctor_stub<T, Fn, S>)};
}
template <auto Fn>
PyType_Slot repr() {  // R fn(Self)
  return {Py_tp_repr, reinterpret_cast<void*>(&detail::unary_stub<Fn>)};
}
template <auto Fn>
PyType_Slot iter() {  // R fn(Self)
  return {Py_tp_iter, reinterpret_cast<void*>(&detail::unary_stub<Fn>)};
}
template <auto Fn>
PyType_Slot length() {  // std::size_t fn(Self)
  return {Py_mp_length, reinterpret_cast<void*>(&detail::length_stub<Fn>)};
}
template <auto Fn>
PyType_Slot item() {  // R fn(Self, Handle key)
  return {Py_mp_subscript, reinterpret_cast<void*>(&detail::binary_stub<Fn>)};
}
template <auto Get>
PyType_Slot getbuffer() {  // Result<None> fn(PyObject* self, Py_buffer* view, int flags)
  return {Py_bf_getbuffer, reinterpret_cast<void*>(&detail::getbuffer_stub<Get>)};
}
template <auto Release>
PyType_Slot releasebuffer() {  // void fn(PyObject* self, Py_buffer* view)
  return {Py_bf_releasebuffer, reinterpret_cast<void*>(&detail::releasebuffer_stub<Release>)};
}
template <auto Fn>
PyType_Slot sequence_item() {  // the item lookup R fn(Self, Handle key), by index
  return {Py_sq_item, reinterpret_cast<void*>(&detail::index_stub<Fn>)};
}
template <auto Fn>
PyType_Slot getattr_fallback() {  // R fn(PyObject* self, Handle name)
  return {Py_tp_getattro, reinterpret_cast<void*>(&detail::binary_stub<Fn>)};
}

// Attribute lookup of `Tools`, `Pixmap` and `DisplayList`: the generic lookup,
// then "'<Class>' object has no attribute '<name>'" for a missing one.
template <class T, Lit ClassName>
Result<Object> missing_attribute(PyObject* self, Handle name) {
  PyObject* found = PyObject_GenericGetAttr(self, name.get());
  if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return Object::steal(found);
  PyErr_Clear();
  auto borrow = Shared<T>::acquire(self);
  if (!borrow) return fail();
  return raise_no_attribute(ClassName.view(), name.get());
}

}  // namespace pagewren::py
