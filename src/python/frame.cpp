// The non-template half of the call frame: argument extraction, conversions,
// pending reference releases, heap types and the internal-fault exception.
#include "python/frame.h"

#include <cstring>
#include <exception>
#include <mutex>

namespace pagewren::py {

// ---------------------------------------------------------------------------
// Errors

Fail raise(PyObject* type, std::string_view message) {
  // A message that is not valid UTF-8 leaves the decoding error pending in place of `type`, so an
  // exception is set on either path and fail() stays true.
  Object text = Object::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(type, text.get());
  return fail();
}

// Takes the pending exception out of the thread state, calls its add_note method and puts it back.
// It has to be taken out first, because Python code must not be called while an exception is
// pending.
void add_note(std::string_view note) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  // The pending value may still be a bare message or null. Normalizing makes it a real exception
  // instance, which the method call below needs.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  if (value) {
    Object text = Object::steal(
        PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
    Object method = Object::steal(PyUnicode_FromString("add_note"));
    PyObject* r = text && method
                      ? PyObject_CallMethodObjArgs(value, method.get(), text.get(), nullptr)
                      : nullptr;
    // An interpreter without notes raises the error as it is.
    if (!r) PyErr_Clear();
    Py_XDECREF(r);
  }
  // Restoring hands all three references back to the interpreter, so none of them is released
  // here.
  PyErr_Restore(type, value, tb);
}

// Used while an error message is being built, so a failure of its own is cleared and shown as "?"
// and cannot displace the error about to be raised.
std::string type_name(PyObject* o) {
  Object name = Object::steal(PyType_GetName(Py_TYPE(o)));
  Py_ssize_t n = 0;
  const char* s = name ? PyUnicode_AsUTF8AndSize(name.get(), &n) : nullptr;
  if (!s) {
    PyErr_Clear();
    return "?";
  }
  return std::string(s, static_cast<std::size_t>(n));
}

namespace {

// May run the object's own __str__. Text that has no UTF-8 form, such as a lone surrogate, also
// ends as "?".
std::string str_of(PyObject* o) {
  Object s = Object::steal(PyObject_Str(o));
  Py_ssize_t n = 0;
  const char* p = s ? PyUnicode_AsUTF8AndSize(s.get(), &n) : nullptr;
  if (!p) {
    PyErr_Clear();
    return "?";
  }
  return std::string(p, static_cast<std::size_t>(n));
}

Fail type_error(const std::string& message) { return raise(PyExc_TypeError, message); }

}  // namespace

Fail raise_already_mutably_borrowed() { return raise(PyExc_RuntimeError, "Already mutably borrowed"); }
Fail raise_already_borrowed() { return raise(PyExc_RuntimeError, "Already borrowed"); }

Fail raise_no_attribute(std::string_view class_name, PyObject* name) {
  std::string text = "'";
  text += class_name;
  text += "' object has no attribute '";
  text += str_of(name);
  text += "'";
  return raise(PyExc_AttributeError, text);
}

// ---------------------------------------------------------------------------
// Interpreter lock and pending releases

namespace detail {

// FrameDepth adds one for each entry frame, and AllowThreads sets it to 0 while the lock is
// released and then restores it. Above 0 therefore means that this thread may change reference
// counts now.
thread_local int gil_depth = 0;

namespace {
// Guards `pending`. The flag `has_pending` lets a drain with nothing to do skip the mutex, which
// matters because every entry frame drains.
std::mutex pending_mutex;
std::vector<PyObject*> pending;
std::atomic<bool> has_pending{false};
}  // namespace

// Needs the interpreter lock held. The callers are FrameDepth on entry and AllowThreads after it
// has taken the lock back.
void drain_pending_releases() {
  if (!has_pending.load(std::memory_order_acquire)) return;
  // The queue is swapped into a local batch so that the releases below run outside the mutex.
  // Dropping a last reference can run code that enters a frame or queues another release, and that
  // would block on a mutex this thread already holds.
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(pending_mutex);
    batch.swap(pending);
    // Cleared under the same mutex that release_later holds while it pushes and sets the flag. An
    // object is thus either in this batch or has its flag set afterwards, and none is left queued
    // with the flag down.
    has_pending.store(false, std::memory_order_release);
  }
  for (PyObject* o : batch) Py_DECREF(o);
}

}  // namespace detail

PyObject* bytes_copy(const void* data, std::size_t size) {
  // The limit is 1,048,576 bytes. A copy of 1,048,575 bytes still runs under the lock, as
  // switching the lock costs more than it gains for small copies.
  constexpr std::size_t kCopyWithoutLock = std::size_t{1} << 20;
  if (size < kCopyWithoutLock) {
    return PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(size));
  }
  // A null source makes a bytes object of the full size with unset contents, which the copy below
  // fills before anyone else can read them.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!out) return nullptr;
  char* into = PyBytes_AsString(out);
  if (!into) {
    Py_DECREF(out);
    return nullptr;
  }
  // The target pointer was fetched beforehand because PyBytes_AsString needs the lock. By the time
  // this returns, the lock is held again and queued releases have been applied.
  without_gil([&] { std::memcpy(into, data, size); });
  return out;
}

// Takes over one reference from the caller and ignores null.
void release_later(PyObject* o) {
  if (!o) return;
  // Depth 0 covers a thread inside AllowThreads as well as one that never entered a frame. Both go
  // to the queue, since neither is known to hold the lock.
  if (detail::gil_depth > 0) {
    Py_DECREF(o);
    return;
  }
  std::lock_guard lock(detail::pending_mutex);
  detail::pending.push_back(o);
  detail::has_pending.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Internal faults

namespace {

// Made on first use and cached. If creation fails, null comes back with the error set and nothing
// is stored, so the next call tries again. With BaseException as its base, `except Exception` does
// not catch it.
PyObject* internal_fault_type() {
  static OnceObject cell;
  return cell.get([] {
    return PyErr_NewExceptionWithDoc(
        "pagewren._core.InternalFault",
        "An internal fault of the engine: a defect, not a problem with the input.",
        PyExc_BaseException, nullptr);
  });
}

}  // namespace

namespace detail {

// Must be called from inside a catch handler, as frame() does: the bare `throw` below rethrows the
// current exception and would end the process if there were none.
void convert_fault() noexcept {
  try {
    std::string message;
    try {
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown internal fault";
    }
    // When the type cannot be made, the error from creating it stays pending, so the caller can
    // still return its failure value.
    if (PyObject* type = internal_fault_type()) raise(type, message);
  } catch (...) {
    Py_FatalError("uncaught panic at ffi boundary");
  }
}

// Expects the conversion's exception to be pending still. For a parameter `on` the note reads
// "while processing 'on'".
Fail note_argument(std::string_view name) {
  std::string note = "while processing '";
  note += name;
  note += "'";
  add_note(note);
  return fail();
}

// Owns every item from the moment it is called, on success and on failure. With items {a, null,
// c}, where null marks a failed conversion whose exception is pending, it releases a and c and
// returns null.
PyObject* tuple_of(std::span<PyObject*> items) {
  bool ok = std::ranges::none_of(items, [](PyObject* o) { return o == nullptr; });
  PyObject* t = ok ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
  if (!t) {
    for (PyObject* o : items) Py_XDECREF(o);
    return nullptr;
  }
  // PyTuple_SetItem steals the reference, so the items need no release after this loop.
  for (std::size_t i = 0; i < items.size(); ++i)
    PyTuple_SetItem(t, static_cast<Py_ssize_t>(i), items[i]);
  return t;
}

// Same ownership rule as tuple_of. The new list starts with null entries, and each one is filled
// before the list is returned.
PyObject* list_of(std::span<PyObject*> items) {
  bool ok = std::ranges::none_of(items, [](PyObject* o) { return o == nullptr; });
  PyObject* l = ok ? PyList_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
  if (!l) {
    for (PyObject* o : items) Py_XDECREF(o);
    return nullptr;
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    PyList_SetItem(l, static_cast<Py_ssize_t>(i), items[i]);
  return l;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Heap types

PyTypeObject* make_type(const ClassSpec& cls, int basicsize, destructor dealloc) {
  // This array only has to last until PyType_FromSpec returns. The method and getset tables are
  // different: the finished type's descriptors point into them, so they must live as long as the
  // type.
  std::vector<PyType_Slot> slots;
  bool has_ctor = false;
  for (const PyType_Slot& s : cls.slots) {
    // A Py_tp_new slot, as made by constructor(), is what makes the class callable from Python.
    has_ctor = has_ctor || s.slot == Py_tp_new;
    slots.push_back(s);
  }
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  if (cls.doc) slots.push_back({Py_tp_doc, const_cast<char*>(cls.doc)});
  if (cls.methods) slots.push_back({Py_tp_methods, cls.methods});
  if (cls.getset) slots.push_back({Py_tp_getset, cls.getset});
  // A zeroed slot marks the end of the array for PyType_FromSpec, so it has to come last.
  slots.push_back({0, nullptr});

  // No Py_TPFLAGS_BASETYPE: the classes cannot be subclassed from Python.
  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  // Without this flag the type would inherit object's constructor, and Python could create an
  // instance whose C++ value was never built but would still be destroyed by dealloc.
  if (!has_ctor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec type_spec = {cls.name, basicsize, 0, flags, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

// ---------------------------------------------------------------------------
// Argument extraction, in the interpreter's order and with its texts

namespace {

// Gives "Tools.set_flag()" for a method of Tools and "name()" for a module function. Constructors
// pass a null self and so get no class prefix.
std::string display_name(const SigView& sig, PyObject* self) {
  std::string name;
  if (sig.method && self) {
    name = type_name(self);
    name += '.';
  }
  name += sig.name;
  name += "()";
  return name;
}

std::string quoted(std::string_view name) {
  std::string q = "'";
  q += name;
  q += "'";
  return q;
}

// For a signature f(a, b=1) called with three values the text is "f() takes from 1 to 2 positional
// arguments but 3 were given". `self` is counted on neither side.
Fail too_many_positional(const SigView& sig, PyObject* self, Py_ssize_t given,
                         std::size_t kwonly_given) {
  std::size_t required = 0;
  for (std::size_t i = 0; i < sig.n_positional; ++i) required += sig.params[i].required;
  std::string takes;
  bool plural;
  if (required < sig.n_positional) {
    takes = "from " + std::to_string(required) + " to " + std::to_string(sig.n_positional);
    plural = true;
  } else {
    takes = std::to_string(sig.n_positional);
    plural = sig.n_positional != 1;
  }
  std::string given_text = std::to_string(given);
  // When keyword-only values were given too, they are counted apart, as in "2 positional arguments
  // (and 1 keyword-only argument) were given".
  if (kwonly_given) {
    given_text += " positional argument";
    if (given != 1) given_text += 's';
    given_text += " (and " + std::to_string(kwonly_given) + " keyword-only argument";
    if (kwonly_given != 1) given_text += 's';
    given_text += ')';
  }
  // "was" is used just for a single value with no keyword-only ones beside it: "takes 0 positional
  // arguments but 1 was given".
  return type_error(display_name(sig, self) + " takes " + takes + " positional argument" +
                    (plural ? "s" : "") + " but " + given_text + " " +
                    (given == 1 && !kwonly_given ? "was" : "were") + " given");
}

// `names` must not be empty, since n - 2 would wrap around for 0; finish() calls this with at
// least one name. Three names are listed as "'a', 'b', and 'c'".
Fail missing(const SigView& sig, PyObject* self, const char* kind,
             const std::vector<std::string_view>& names) {
  std::string list;
  std::size_t n = names.size();
  if (n == 1) {
    list = quoted(names[0]);
  } else if (n == 2) {
    list = quoted(names[0]) + " and " + quoted(names[1]);
  } else {
    // Written as i + 2 < n so that the unsigned count is never lowered below zero.
    for (std::size_t i = 0; i + 2 < n; ++i) list += quoted(names[i]) + ", ";
    list += quoted(names[n - 2]) + ", and " + quoted(names[n - 1]);
  }
  return type_error(display_name(sig, self) + " missing " + std::to_string(n) + " required " +
                    kind + " argument" + (n == 1 ? "" : "s") + ": " + list);
}

// Finds the parameter named by the str `key`; -1 when there is none, -2 on
// an error (set).
Py_ssize_t find_param(const SigView& sig, PyObject* key) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key, &n);
  if (!s) return -2;
  std::string_view name(s, static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < sig.params.size(); ++i)
    if (sig.params[i].name == name) return static_cast<Py_ssize_t>(i);
  return -1;
}

// Stores a borrowed reference in the slot of the named parameter, or returns false with the
// exception set. Positional values must already be in their slots, because a filled slot is how a
// duplicate is noticed.
bool assign_keyword(const SigView& sig, PyObject* self, PyObject* key, PyObject* value,
                    PyObject** slots) {
  if (!PyUnicode_Check(key)) {
    type_error(display_name(sig, self) + " keywords must be strings");
    return false;
  }
  Py_ssize_t i = find_param(sig, key);
  // The key could not be read as UTF-8, and that error is already pending.
  if (i == -2) return false;
  if (i == -1) {
    // A signature with **kwargs accepts an unknown name and drops its value, which reaches no
    // slot.
    if (sig.var_kw) return true;
    type_error(display_name(sig, self) + " got an unexpected keyword argument '" + str_of(key) +
               "'");
    return false;
  }
  // For f(a), the call f(1, a=2) ends here: the positional 1 already fills the slot of `a`.
  if (slots[i]) {
    type_error(display_name(sig, self) + " got multiple values for argument '" + str_of(key) +
               "'");
    return false;
  }
  slots[i] = value;
  return true;
}

// Runs once all given values are in their slots. The order of the checks decides which error a
// call with several mistakes reports: too many positional values, then missing positional ones,
// then missing keyword-only ones.
bool finish(const SigView& sig, PyObject* self, Py_ssize_t nargs, PyObject** slots) {
  if (nargs > static_cast<Py_ssize_t>(sig.n_positional) && !sig.var_args) {
    std::size_t kwonly_given = 0;
    for (std::size_t i = sig.n_positional; i < sig.params.size(); ++i)
      kwonly_given += slots[i] != nullptr;
    too_many_positional(sig, self, nargs, kwonly_given);
    return false;
  }
  std::vector<std::string_view> absent;
  for (std::size_t i = 0; i < sig.n_positional; ++i)
    if (sig.params[i].required && !slots[i]) absent.push_back(sig.params[i].name);
  if (!absent.empty()) {
    missing(sig, self, "positional", absent);
    return false;
  }
  // `absent` is empty again at this point, because a missing positional parameter has already
  // returned above.
  for (std::size_t i = sig.n_positional; i < sig.params.size(); ++i)
    if (sig.params[i].required && !slots[i]) absent.push_back(sig.params[i].name);
  if (!absent.empty()) {
    missing(sig, self, "keyword-only", absent);
    return false;
  }
  return true;
}

}  // namespace

// `args` holds the positional values followed by the keyword values in the order of `kwnames`.
// `slots` must start out null and have room for every parameter, since a null slot means "not
// given".
bool extract_fast(const SigView& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** slots) {
  // Values beyond the positional parameters are not stored, which keeps the writes inside `slots`
  // and off the keyword-only entries. finish() still sees the full count and refuses them unless
  // the signature takes *args.
  Py_ssize_t npos = std::min(nargs, static_cast<Py_ssize_t>(sig.n_positional));
  for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    // With nargs = 2 and kwnames = ('x',), the value of x is args[2].
    for (Py_ssize_t j = 0; j < nkw; ++j)
      if (!assign_keyword(sig, self, PyTuple_GetItem(kwnames, j), args[nargs + j], slots))
        return false;
  }
  return finish(sig, self, nargs, slots);
}

// The tuple-and-dict form of extract_fast, also used for constructors. Either container may be
// null, and the slots borrow from both, so the caller has to keep them alive while the slots are
// in use.
bool extract_tuple(const SigView& sig, PyObject* self, PyObject* args, PyObject* kwargs,
                   PyObject** slots) {
  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  Py_ssize_t npos = std::min(nargs, static_cast<Py_ssize_t>(sig.n_positional));
  for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = PyTuple_GetItem(args, i);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value))
      if (!assign_keyword(sig, self, key, value, slots)) return false;
  }
  return finish(sig, self, nargs, slots);
}

// ---------------------------------------------------------------------------
// Conversions

Fail raise_not_instance(PyObject* o, std::string_view expected) {
  // Appended piece by piece: g++ 12 misreads `"'" + std::string&&` at -O2
  // as an overlapping copy and warns.
  std::string text = "'";
  // The quotes are closed differently for the two cases: "'None' is not an instance of 'str'" but
  // "'int' object is not an instance of 'str'".
  text += o == Py_None ? std::string("None'") : type_name(o) + "' object";
  text += " is not an instance of '";
  text += expected;
  text += "'";
  return type_error(text);
}

namespace {

// "module.Name" of a class; its bare name when it has no module text.
std::string qualified_name(PyTypeObject* type) {
  Object name = Object::steal(PyType_GetName(type));
  const char* n = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  std::string out = n != nullptr ? n : "?";
  Object module = Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  const char* m = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  // Clears whatever either lookup left behind, so that the caller can raise its own error.
  PyErr_Clear();
  // Builtin classes keep the bare name: `int` stays "int", while a class of this module becomes
  // "pagewren._core.Tools".
  if (m != nullptr && std::string_view(m) != "builtins") out = std::string(m) + "." + out;
  return out;
}

}  // namespace

Fail raise_not_instance_of(PyObject* o, PyTypeObject* expected) {
  Object name = Object::steal(PyType_GetName(expected));
  const char* n = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (!n) return fail();
  // The short text is enough when the names differ. Given a class Tools from a module `other`, it
  // would read "'Tools' object is not an instance of 'Tools'", so the modules are added below.
  if (o == Py_None || type_name(o) != n) return raise_not_instance(o, n);
  std::string text = "'";
  text += qualified_name(Py_TYPE(o));
  text += "' object is not an instance of '";
  text += qualified_name(expected);
  text += "'";
  return type_error(text);
}

// Raised when an integer fits a machine long but not the narrower target, such as 300 for an 8-bit
// unsigned parameter.
Fail raise_integral_overflow() {
  return raise(PyExc_OverflowError, "out of range integral type conversion attempted");
}

// True and False are single objects, so comparing pointers is enough. Integers such as 1 are
// refused and not read as truth values.
Result<bool> ArgConv<bool>::convert(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // The boolean scalars of numeric array packages count as booleans.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  Object module = Object::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) PyErr_Clear();
  // The scalar is recognised by the module and name of its class, so numpy need not be imported or
  // linked. Its boolean class is called "bool_" or "bool" depending on the numpy version.
  if (module && PyUnicode_Check(module.get()) &&
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0) {
    std::string name = type_name(o);
    if (name == "bool_" || name == "bool") {
      int has_bool = PyObject_HasAttrString(type, "__bool__");
      if (!has_bool)
        return type_error("object of type '" + std::string("numpy.") + name +
                          "' does not define a '__bool__' conversion");
      int truth = PyObject_IsTrue(o);
      if (truth < 0) return fail();
      return truth != 0;
    }
  }
  return raise_not_instance(o, "bool");
}

// The length is taken from Python, so embedded NUL characters survive. A string with a lone
// surrogate has no UTF-8 form and fails with the interpreter's error.
Result<std::string> ArgConv<std::string>::convert(PyObject* o) {
  if (!PyUnicode_Check(o)) return raise_not_instance(o, "str");
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) return fail();
  return std::string(s, static_cast<std::size_t>(n));
}

Result<Bytes> ArgConv<Bytes>::convert(PyObject* o) {
  if (!PyBytes_Check(o)) return raise_not_instance(o, "bytes");
  char* data = nullptr;
  Py_ssize_t n = 0;
  // Asking for the length also lets bytes with embedded zeros through; with a null length pointer
  // the interpreter would refuse them.
  if (PyBytes_AsStringAndSize(o, &data, &n) < 0) return fail();
  auto* p = reinterpret_cast<const std::uint8_t*>(data);
  return Bytes{std::vector<std::uint8_t>(p, p + n)};
}

Result<BytesRef> ArgConv<BytesRef>::convert(PyObject* o) {
  if (!PyBytes_Check(o)) return raise_not_instance(o, "bytes");
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &data, &n) < 0) return fail();
  // No copy is made: the view points into `o` and is good just as long as that object is held.
  return BytesRef{data, static_cast<std::size_t>(n)};
}

Result<Path> ArgConv<Path>::convert(PyObject* o) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(o, &encoded)) return fail();
  // The converter returned a new reference; taking it here releases it on the error path below as
  // well as after the copy.
  Object owned = Object::steal(encoded);
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(encoded, &data, &n) < 0) return fail();
  return Path{std::string(data, static_cast<std::size_t>(n))};
}

Result<ByteSeq> ArgConv<ByteSeq>::convert(PyObject* o) {
  // A str is itself a sequence, so it must be refused before the sequence check.
  if (PyUnicode_Check(o)) return type_error("Can't extract `str` to `Vec`");
  if (PyBytes_Check(o)) {
    auto b = ArgConv<Bytes>::convert(o);
    if (!b) return fail();
    return ByteSeq{std::move(b->data)};
  }
  if (PyByteArray_Check(o)) {
    auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(o));
    // A bytearray can be changed or resized by other Python code, so its contents are copied while
    // the lock is held.
    return ByteSeq{std::vector<std::uint8_t>(p, p + PyByteArray_Size(o))};
  }
  if (!PySequence_Check(o)) return raise_not_instance(o, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return fail();
  ByteSeq out;
  out.data.reserve(static_cast<std::size_t>(n));
  // Fetching an item may run Python code. If the sequence shrinks meanwhile, PySequence_GetItem
  // fails and so does the conversion; items added beyond the first count are not read.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Object item = Object::steal(PySequence_GetItem(o, i));
    if (!item) return fail();
    // Each item must have an index conversion and lie in 0 to 255; 256 gives OverflowError.
    auto v = ArgConv<std::uint8_t>::convert(item.get());
    if (!v) return fail();
    out.data.push_back(*v);
  }
  return out;
}

Result<std::vector<std::array<double, 2>>> ArgConv<std::vector<std::array<double, 2>>>::convert(PyObject* o) {
  if (PyUnicode_Check(o)) return type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) return raise_not_instance(o, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return fail();
  std::vector<std::array<double, 2>> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Object item = Object::steal(PySequence_GetItem(o, i));
    if (!item) return fail();
    std::array<double, 2> p{};
    // The points must be tuples: [(0, 0), (1, 2)] is accepted, [[0, 0]] is refused.
    if (!float_tuple_items(item.get(), 2, p.data())) return fail();
    out.push_back(p);
  }
  return out;
}

Result<double> ArgConv<double>::convert(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  // -1.0 is both a legal value and the error marker, so the pending exception tells them apart.
  if (v == -1.0 && PyErr_Occurred()) return fail();
  return v;
}

namespace {
// A tuple (or subclass) of exactly n items, else the conversion errors.
Result<std::size_t> tuple_of_length(PyObject* o, std::size_t n) {
  if (!PyTuple_Check(o)) return raise_not_instance(o, "tuple");
  Py_ssize_t size = PyTuple_Size(o);
  if (size < 0) return fail();
  if (static_cast<std::size_t>(size) != n) {
    return raise(PyExc_ValueError, "expected tuple of length " + std::to_string(n) +
                                       ", but got tuple of length " + std::to_string(size));
  }
  return n;
}
}  // namespace

// `out` needs room for n values. On failure the items before the bad one have already been
// written, so callers must discard the buffer.
Result<std::size_t> float_tuple_items(PyObject* o, std::size_t n, double* out) {
  if (!tuple_of_length(o, n)) return fail();
  for (std::size_t i = 0; i < n; ++i) {
    auto v = ArgConv<double>::convert(PyTuple_GetItem(o, static_cast<Py_ssize_t>(i)));
    if (!v) return fail();
    out[i] = *v;
  }
  return n;
}

// Unlike the float version, this one refuses 1.5, because a float has no index conversion.
Result<std::size_t> int_tuple_items(PyObject* o, std::size_t n, std::int64_t* out) {
  if (!tuple_of_length(o, n)) return fail();
  for (std::size_t i = 0; i < n; ++i) {
    auto v = ArgConv<std::int64_t>::convert(PyTuple_GetItem(o, static_cast<Py_ssize_t>(i)));
    if (!v) return fail();
    out[i] = *v;
  }
  return n;
}

Result<long> index_as_long(PyObject* o) {
  // PyNumber_Index turns anything with __index__ into a Python int and refuses floats, so no
  // fraction is silently cut off.
  Object i = Object::steal(PyNumber_Index(o));
  if (!i) return fail();
  long v = PyLong_AsLong(i.get());
  if (v == -1 && PyErr_Occurred()) return fail();
  return v;
}

Result<unsigned long long> index_as_u64(PyObject* o) {
  Object i = Object::steal(PyNumber_Index(o));
  if (!i) return fail();
  unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
  // The marker equals the largest 64-bit value, 2^64 - 1, which is a valid argument too. Negative
  // numbers fail inside the conversion with the interpreter's OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail();
  return v;
}

}  // namespace pagewren::py
