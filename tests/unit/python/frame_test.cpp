// The call frame inside an embedded interpreter: a test module built with the
// same declarations as the real one, driven by Python snippets.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/error.h"
#include "python/errors.h"
#include "python/frame.h"

namespace frametest {

namespace py = pagewren::py;
using pagewren::api::ApiError;
using pagewren::api::ApiErrorKind;

struct Counter {
  // An atomic can be neither copied nor moved, and so neither can a Counter: the binding has to
  // build it in its final place.
  mutable std::atomic<long> value{0};
};
struct Thing {
  long n = 0;
};

}  // namespace frametest

// These stand at global scope and before any use of the two classes, because they declare the
// ClassOf specializations whose type() functions are defined further down. The flag is true for
// Counter, which is taken through Exclusive and Shared, and false for Thing, which is taken by
// plain reference or pointer.
PAGEWREN_PY_CLASS(frametest::Counter, true);
PAGEWREN_PY_CLASS(frametest::Thing, false);

namespace frametest {
namespace {

// A gate that a blocked native call waits on without the interpreter lock.
std::atomic<bool> gate_open{false};
// Tells the Python side that a native call has reached its wait, and so already holds its borrow.
// Both flags are atomic because they are read and written by threads that do not hold the
// interpreter lock.
std::atomic<bool> waiting{false};

bool wait_gate() {
  return py::without_gil([] {
    waiting = true;
    // Without a deadline, a call that wrongly kept the interpreter lock would hang the test run,
    // as no Python thread could open the gate. After 20 seconds the result is false and the
    // snippet's assertion fails instead.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate_open.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiting = false;
    return true;
  });
}
void open_gate() { gate_open = true; }
// Must run before a holder thread is started. A gate still open would let the holder straight
// through, and a stale waiting flag would make the test go on before the borrow is taken.
void close_gate() {
  gate_open = false;
  waiting = false;
}
bool is_waiting() { return waiting.load(); }

// Stands for a C++ exception that no binding expects; its text must arrive in Python as the
// message of InternalFault.
long fault() { throw std::runtime_error("boom"); }
// Running out of memory, also while the interpreter lock is released.
long out_of_memory() {
  // The exception leaves the unlocked section before it is translated, so the lock must be taken
  // again while the stack unwinds: a Python error can only be set with the lock held.
  return py::without_gil([]() -> long { throw std::bad_alloc(); });
}

// The kind is cast from a plain number without a check. The Python tables below therefore depend
// on the order of the enumerators in ApiErrorKind, and moving one changes which error a row tests.
py::Result<py::None> api_error(long kind, std::string text, long errnum) {
  ApiError e;
  e.kind = static_cast<ApiErrorKind>(kind);
  e.text = std::move(text);
  e.io_errno = static_cast<int>(errnum);
  return pagewren::pyapi::api_error_to_pyerr(std::move(e));
}

py::Result<py::None> edit_error(long kind, std::string text) {
  ApiError e;
  e.kind = static_cast<ApiErrorKind>(kind);
  e.text = std::move(text);
  return pagewren::pyapi::edit_error_to_pyerr(std::move(e));
}

// Takes the path on which an API error of any class is turned into a ValueError; the message keeps
// its "limit exceeded: " prefix.
py::Result<py::None> api_value_error(std::string text) {
  return pagewren::pyapi::api_error_to_value_error(ApiError::limit(std::move(text)));
}

// Returns its arguments unconverted and in declared order, so a snippet can see which parameter
// each value was bound to and that b and d, when left out, arrive as None.
std::tuple<py::Handle, py::Handle, py::Handle, py::Handle> kwonly(py::Handle a, py::Handle b,
                                                                 py::Handle c, py::Handle d) {
  return {a, b, c, d};
}
long three(long a, long b, long c) { return a + b + c; }
long one(long a) { return a; }
// Only a reaches C++. The signature text also lists *_args and **_kwargs, so extra arguments are
// accepted and dropped instead of raising TypeError.
long varargs(long a) { return a; }

py::Bytes seq(py::ByteSeq data) { return py::Bytes{std::move(data.data)}; }
std::uint64_t u64(std::uint64_t v) { return v; }
std::int32_t i32(std::int32_t v) { return v; }
double real(double v) { return v; }
std::optional<std::string> maybe_text(std::optional<std::string> s) { return s; }

// release() gives up the reference before the Object is destroyed, so no count is touched while
// the lock is released. From then on release_later owns the reference and has to drop it once the
// lock is held.
void drop_later(py::Object o) {
  py::without_gil([&] { py::release_later(o.release()); });
}

// Returning a fresh temporary is built in place by the language, which is what lets a type that
// cannot be moved be returned by value.
Counter new_counter() { return Counter{}; }
// The borrow lives in the parameter and so lasts for the whole wait, including the time without
// the interpreter lock. That is the window in which another thread can run into the conflict.
void hold(py::Exclusive<Counter> self) {
  ++self->value;
  wait_gate();
}
void peek(py::Shared<Counter> self) { wait_gate(); (void)self; }
long read_value(py::Shared<Counter> self) { return self->value.load(); }

Thing make_thing(long n) { return Thing{n}; }
long thing_n(const Thing& t) { return t.n; }
// Takes a pointer, yet None from Python is refused with a TypeError during conversion, so no null
// check is needed here.
long take_thing(Thing* t) { return t->n; }

}  // namespace
}  // namespace frametest

PyTypeObject* pagewren::py::ClassOf<frametest::Counter>::type() {
  using namespace frametest;
  return class_once<Counter>([] {
    // Static because the type object keeps pointers into this table for as long as it lives. The
    // empty entry marks the end.
    static PyMethodDef methods[] = {
        def<&hold, "hold($self)", "Holds an exclusive borrow until the gate opens.">(),
        def<&peek, "peek($self)", "Holds a shared borrow until the gate opens.">(),
        def<&read_value, "read($self)", "The value.">(),
        {},
    };
    return ClassSpec{.name = "frametest.Counter",
                     .doc = "Counter()\n--\n\nA borrow-tracked counter.",
                     .methods = methods,
                     .slots = {constructor<Counter, &new_counter, "Counter()">()}};
  });
}

PyTypeObject* pagewren::py::ClassOf<frametest::Thing>::type() {
  using namespace frametest;
  // No constructor slot is given, so calling frametest.Thing() from Python raises TypeError and
  // instances come only from make_thing.
  return class_once<Thing>([] {
    static PyGetSetDef getset[] = {attribute<&thing_n, "n", "The number.">(), {}};
    return ClassSpec{.name = "frametest.Thing", .doc = nullptr, .getset = getset};
  });
}

namespace frametest {
namespace {

// The signature text supplies the names, defaults and keyword-only marks, while the C++ function
// supplies the types, so the two must list the parameters in the same order. CPython keeps
// pointers into the table, hence its static lifetime, and stops at the empty entry.
PyMethodDef functions[] = {
    py::def<&wait_gate, "wait_gate()", "">(),
    py::def<&open_gate, "open_gate()", "">(),
    py::def<&close_gate, "close_gate()", "">(),
    py::def<&is_waiting, "is_waiting()", "">(),
    py::def<&fault, "fault()", "">(),
    py::def<&out_of_memory, "out_of_memory()", "">(),
    py::def<&api_error, "api_error(kind, text, errnum)", "">(),
    py::def<&api_value_error, "api_value_error(text)", "">(),
    py::def<&edit_error, "edit_error(kind, text)", "">(),
    py::def<&kwonly, "kwonly(a, b=None, *, c, d=None)", "">(),
    py::def<&three, "three(a, b, c)", "">(),
    py::def<&one, "one(a)", "">(),
    py::def<&varargs, "varargs(a, *_args, **_kwargs)", "">(),
    py::def<&seq, "seq(data)", "">(),
    py::def<&u64, "u64(v)", "">(),
    py::def<&i32, "i32(v)", "">(),
    py::def<&real, "real(v)", "">(),
    py::def<&maybe_text, "maybe_text(s=None)", "">(),
    py::def<&drop_later, "drop_later(o)", "">(),
    py::def<&make_thing, "make_thing(n)", "">(),
    py::def<&take_thing, "take_thing(t)", "">(),
    {},
};

int exec_module(PyObject* m) {
  for (auto type : {py::ClassOf<Counter>::type(), py::ClassOf<Thing>::type()}) {
    if (!type) return -1;
    // PyType_GetName gives the short name, Counter and not frametest.Counter, which is the
    // attribute the snippets use. PyModule_AddObjectRef takes a reference of its own, so the type
    // is not given away. Each -1 leaves the Python error set, and the import fails with it.
    py::Object name = py::Object::steal(PyType_GetName(type));
    if (!name || PyModule_AddObjectRef(m, PyUnicode_AsUTF8(name.get()),
                                       reinterpret_cast<PyObject*>(type)) < 0)
      return -1;
  }
  if (PyModule_AddFunctions(m, functions) < 0) return -1;
  return pagewren::pyapi::add_exceptions(m);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "frametest", nullptr, 0, nullptr, slots,
                          nullptr, nullptr, nullptr};

// Returns only the definition (multi-phase initialization); the import machinery then creates the
// module and runs exec_module on it.
PyObject* init() { return PyModuleDef_Init(&module_def); }

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    // Built-in modules have to be registered before Py_Initialize, or the import of frametest
    // would not find this one.
    PyImport_AppendInittab("frametest", &init);
    Py_Initialize();
  }
  void TearDown() override { Py_FinalizeEx(); }
};

// Registered during static initialization, so the interpreter is running before the first test
// starts. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] auto* const interpreter =
    ::testing::AddGlobalTestEnvironment(new Interpreter);

// Runs Python statements in a fresh namespace that has imported frametest;
// returns "" or the text of the exception that escaped.
std::string run(const std::string& code) {
  py::Object globals = py::Object::steal(PyDict_New());
  // PyEval_GetBuiltins returns a borrowed reference and the dictionary takes its own, so there is
  // nothing to release.
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  std::string prelude = "import frametest, threading, sys\n";
  py::Object r = py::Object::steal(
      PyRun_String((prelude + code).c_str(), Py_file_input, globals.get(), globals.get()));
  if (r) return "";
  PyObject *type, *value, *tb;
  // Fetching also clears the error, which would otherwise leak into the next snippet, and hands
  // over three references that are dropped below. Normalizing makes sure that value is an
  // exception instance, so its repr shows both type and message.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  py::Object text = py::Object::steal(PyObject_Repr(value));
  std::string out = text ? PyUnicode_AsUTF8(text.get()) : "?";
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return out;
}

TEST(PyFrame, LongCallsLetPythonThreadsRun) {
  // The spinner must run Python code while wait_gate blocks without the
  // lock; were the lock held, the gate would never open.
  EXPECT_EQ(run(R"PY(
frametest.close_gate()
def spin():
    n = 0
    while n < 100000:
        n += 1
    frametest.open_gate()
t = threading.Thread(target=spin)
t.start()
assert frametest.wait_gate()
t.join()
)PY"),
            "");
}

// The clause for Exception comes first on purpose: if InternalFault were derived from Exception it
// would be caught there and the snippet would fail.
TEST(PyFrame, InternalFaultsBecomeABaseExceptionOutsideException) {
  EXPECT_EQ(run(R"PY(
try:
    frametest.fault()
except Exception:
    raise AssertionError("caught by except Exception")
except BaseException as e:
    assert type(e).__name__ == "InternalFault", type(e)
    assert str(e) == "boom"
)PY"),
            "");
}

// std::bad_alloc is a std::exception too, so it must be told apart before the general case that
// yields InternalFault.
TEST(PyFrame, AllocationFailureIsMemoryError) {
  EXPECT_EQ(run(R"PY(
try:
    frametest.out_of_memory()
except Exception as e:
    assert type(e) is MemoryError, type(e)
else:
    raise AssertionError("no exception")
)PY"),
            "");
}

// Kinds 0, 3, 5 and 6 gain a prefix, while 1, 2 and 4 pass their text through. For kind 0 the
// errno picks the class: ENOENT gives FileNotFoundError, EISDIR stays a plain OSError. I/O errors
// are raised with the message as sole argument, which is why errno and strerror are None, and they
// are not PdfErrors.
TEST(PyFrame, FacadeErrorsBecomeTheModuleExceptions) {
  EXPECT_EQ(run(R"PY(
import errno
cases = [
    (0, "No such file or directory (os error 2)", errno.ENOENT, FileNotFoundError,
     "io error: No such file or directory (os error 2)"),
    (0, "Is a directory (os error 21)", errno.EISDIR, OSError,
     "io error: Is a directory (os error 21)"),
    (1, "missing object 4 0", 0, frametest.PdfSyntaxError, "missing object 4 0"),
    (2, "needs password: x", 0, frametest.PdfPasswordError, "needs password: x"),
    (3, "document is not encrypted", 0, frametest.PdfUnsupportedError,
     "unsupported: document is not encrypted"),
    (4, "decode error in DCTDecode: bad", 0, frametest.PdfDecodeError,
     "decode error in DCTDecode: bad"),
    (5, "objects", 0, frametest.PdfLimitError, "limit exceeded: objects"),
    (6, "no content", 0, frametest.PdfRedactionError, "redaction failed: no content"),
]
for kind, text, number, cls, message in cases:
    try:
        frametest.api_error(kind, text, number)
    except BaseException as e:
        assert type(e) is cls, (type(e), cls)
        assert e.args == (message,), e.args
        if isinstance(e, OSError):
            assert e.errno is None and e.strerror is None and e.filename is None
            assert not isinstance(e, frametest.PdfError)
        else:
            assert isinstance(e, frametest.PdfError)
    else:
        raise AssertionError("no exception")
try:
    frametest.api_value_error("objects")
except ValueError as e:
    assert e.args == ("limit exceeded: objects",)
)PY"),
            "");
}

// A quoted optional content message is looked for first and cut out of its surroundings, so "bad
// xref; bad optional content: 'oc'" gives a ValueError with the second part alone. The match needs
// the quotes, and "bad xref" must be in lower case; texts that match neither get the class and
// message of the ordinary mapping, as "Bad Xref" does.
TEST(PyFrame, EditErrorsAreRemapped) {
  EXPECT_EQ(run(R"PY(
cases = [
    (3, "bad optional content: 'oc'", ValueError, "bad optional content: 'oc'"),
    (1, "invalid argument: bad optional content: 'oc'", ValueError, "bad optional content: 'oc'"),
    (3, "bad xref; bad optional content: 'oc'", ValueError, "bad optional content: 'oc'"),
    (3, "bad xref", RuntimeError, "bad xref"),
    (1, "invalid argument: bad xref", RuntimeError, "bad xref"),
    (3, "Bad Xref", frametest.PdfUnsupportedError, "unsupported: Bad Xref"),
    (3, "bad optional content: oc", frametest.PdfUnsupportedError, "unsupported: bad optional content: oc"),
    (1, "page index 3 out of range", frametest.PdfSyntaxError, "page index 3 out of range"),
]
for kind, text, cls, message in cases:
    try:
        frametest.edit_error(kind, text)
    except BaseException as e:
        assert type(e) is cls, (text, type(e), cls)
        assert e.args == (message,), e.args
    else:
        raise AssertionError("no exception")
)PY"),
            "");
}

// Where a call has several faults, the order of the checks shows: kwonly() names the missing a and
// not c, and kwonly(1, 2, 3) reports the surplus argument before the missing c. With c given, the
// count of keyword-only arguments joins the message. For the method call only the exception type
// is checked.
TEST(PyFrame, ExtractionUsesTheInterpreterTexts) {
  EXPECT_EQ(run(R"PY(
def error(call):
    try:
        call()
    except TypeError as e:
        return str(e)
    raise AssertionError("no TypeError")
f = frametest
cases = [
    (lambda: f.kwonly(), "kwonly() missing 1 required positional argument: 'a'"),
    (lambda: f.kwonly(1), "kwonly() missing 1 required keyword-only argument: 'c'"),
    (lambda: f.kwonly(1, 2, 3),
     "kwonly() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: f.kwonly(1, 2, 3, c=1), "kwonly() takes from 1 to 2 positional arguments but "
     "3 positional arguments (and 1 keyword-only argument) were given"),
    (lambda: f.kwonly(1, a=2, c=3), "kwonly() got multiple values for argument 'a'"),
    (lambda: f.kwonly(1, c=2, e=3), "kwonly() got an unexpected keyword argument 'e'"),
    (lambda: f.three(), "three() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    (lambda: f.three(1), "three() missing 2 required positional arguments: 'b' and 'c'"),
    (lambda: f.three(1, 2, 3, 4), "three() takes 3 positional arguments but 4 were given"),
    (lambda: f.one(1, 2), "one() takes 1 positional argument but 2 were given"),
    (lambda: f.varargs(), "varargs() missing 1 required positional argument: 'a'"),
    (lambda: f.Counter().read(1), None),
]
for call, text in cases:
    got = error(call)
    assert text is None or got == text, got
assert f.kwonly(1, c=2) == (1, None, 2, None)
assert f.kwonly(c=3, a=1, d=4, b=2) == (1, 2, 3, 4)
assert f.three(1, c=3, b=2) == 6
assert f.varargs(1, 2, 3, x=4) == 1
)PY"),
            "");
}

// A str is refused although Python treats it as a sequence. Integers are tested on both sides of
// their limits: 2**64 - 1 passes and 2**64 overflows. The parameter's name travels as a note,
// which leaves the message itself unchanged. The equal reference counts at the end show that
// drop_later has released its reference by the time the count is read.
TEST(PyFrame, Conversions) {
  EXPECT_EQ(run(R"PY(
f = frametest
def fails(call, cls, text=None, note=None):
    try:
        call()
    except cls as e:
        assert text is None or str(e) == text, str(e)
        assert note is None or e.__notes__ == [note], getattr(e, "__notes__", None)
        return
    raise AssertionError("no " + cls.__name__)
assert f.seq(b"ab") == b"ab"
assert f.seq(bytearray(b"cd")) == b"cd"
assert f.seq([1, 2, 255]) == bytes([1, 2, 255])
fails(lambda: f.seq("x"), TypeError, "Can't extract `str` to `Vec`", "while processing 'data'")
fails(lambda: f.seq([256]), OverflowError, "out of range integral type conversion attempted")
fails(lambda: f.seq(5), TypeError, "'int' object is not an instance of 'Sequence'")
assert f.u64(2**64 - 1) == 2**64 - 1
fails(lambda: f.u64(-1), OverflowError, None, "while processing 'v'")
fails(lambda: f.u64(2**64), OverflowError)
assert f.i32(-2**31) == -2**31
fails(lambda: f.i32(2**31), OverflowError, "out of range integral type conversion attempted")
assert f.real(1) == 1.0 and type(f.real(1)) is float
fails(lambda: f.real("x"), TypeError, None, "while processing 'v'")
assert f.maybe_text() is None and f.maybe_text(None) is None and f.maybe_text("é") == "é"
t = f.make_thing(7)
assert type(t) is f.Thing and t.n == 7
assert f.take_thing(t) == 7
fails(lambda: f.take_thing(f.Counter()), TypeError,
      "'Counter' object is not an instance of 'Thing'", "while processing 't'")
fails(lambda: f.take_thing(None), TypeError, "'None' is not an instance of 'Thing'")
fails(lambda: f.Thing(), TypeError, "cannot create 'frametest.Thing' instances")
o = object()
n = sys.getrefcount(o)
f.drop_later(o)
assert sys.getrefcount(o) == n
)PY"),
            "");
}

// The helper polls is_waiting() so that its own call comes only after the thread has its borrow.
// Shared and shared go together; an exclusive request fails against either kind, and a shared one
// only against an exclusive. The last lines open the gate first, so hold() returns at once, and
// the read that follows shows that the borrow ended with the call.
TEST(PyFrame, BorrowConflicts) {
  EXPECT_EQ(run(R"PY(
import time
f = frametest
def conflict(holder, call):
    c = f.Counter()
    f.close_gate()
    t = threading.Thread(target=getattr(c, holder))
    t.start()
    while not f.is_waiting():
        time.sleep(0.001)
    try:
        call(c)
        result = None
    except RuntimeError as e:
        result = str(e)
    f.open_gate()
    t.join()
    return result
assert conflict("hold", lambda c: c.read()) == "Already mutably borrowed"
assert conflict("hold", lambda c: c.hold()) == "Already borrowed"
assert conflict("peek", lambda c: c.hold()) == "Already borrowed"
assert conflict("peek", lambda c: c.read()) is None
c = f.Counter()
f.open_gate()
c.hold()
assert c.read() == 1
)PY"),
            "");
}

// The signature parser runs at compile time.
static_assert(py::sig::of<"f(a, b=(1, 2), c='x,y', *, d)">.params.size() == 4);
// The commas inside (1, 2) and 'x,y' do not split parameters, and the bare * is a marker and not a
// parameter: a, b and c are positional, d is the fourth.
static_assert(py::sig::of<"f(a, b=(1, 2), c='x,y', *, d)">.n_positional == 3);
static_assert(py::sig::of<"f(a, b=(1, 2), c='x,y', *, d)">.params[3].keyword_only);
// The leading $self marks a method.
static_assert(py::sig::of<"m($self, x=1)">.method);
static_assert(py::sig::of<"F(name=None, *_args, **_kwargs)">.var_kw);

}  // namespace
}  // namespace frametest
