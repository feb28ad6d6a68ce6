#pragma once
// The binding layer's toolkit: owned references, the declarative argument table and its one
// generic matcher, argument converters, heap-type boxes and the interpreter-lock guard.
// Every Python-facing function reads as: a static Signature row, a few Arg<T> locals, one
// call to parse(), the core call, and a conversion of the result.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune::py {

// ---------------------------------------------------------------------------------------
// Owned references

class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) noexcept : p_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    [[nodiscard]] PyObject* get() const noexcept { return p_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Internal faults: a broken invariant, raised as a BaseException subclass so that
// `except Exception` does not swallow it. Returns nullptr for `return fault(...)`.

PyObject* fault(std::string_view message);

// Exceptions with a fixed message; each returns nullptr.
PyObject* raise(PyObject* exc_type, std::string_view message);
inline PyObject* value_error(std::string_view m) {
    return raise(PyExc_ValueError, m);
}
inline PyObject* type_error(std::string_view m) {
    return raise(PyExc_TypeError, m);
}
inline PyObject* runtime_error(std::string_view m) {
    return raise(PyExc_RuntimeError, m);
}

// The short type name of an object ("tuple", "Ecef"), for messages.
std::string type_name(PyObject* obj);
// "'{type}' object cannot be converted to '{expected}'" as a TypeError; returns false.
bool cannot_convert(PyObject* obj, std::string_view expected);

// ---------------------------------------------------------------------------------------
// The declarative argument table

enum class Default : std::uint8_t {
    Required,  // must be given
    Value,     // omitted -> the C++ default of the Arg; an explicit None fails conversion
    None,      // omitted or None -> absent
};

struct Param {
    const char* name;
    Default dflt = Default::Required;
};

// One row per Python-callable: its display name for messages ("get_frequency()",
// "Epoch.parse()") and its parameters in signature order.
struct Signature {
    const char* display;
    std::span<const Param> params;
};

// Matches vectorcall arguments to parameters with CPython's messages, leaving a borrowed
// object (or nullptr when absent/None-as-absent) per parameter in `slots`.
bool match(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           PyObject** slots);

// Wraps a failed conversion of parameter `name`: a TypeError becomes
// "argument '{name}': {message}" with the original as __cause__; anything else is kept.
void argument_error(const char* name);

// ---------------------------------------------------------------------------------------
// Converters: `bool convert(PyObject*, T&)`, false with a Python exception set.

bool convert(PyObject* o, double& out);
bool convert(PyObject* o, std::int32_t& out);
bool convert(PyObject* o, std::uint32_t& out);
bool convert(PyObject* o, std::uint8_t& out);
bool convert(PyObject* o, std::int8_t& out);
bool convert(PyObject* o, std::uint64_t& out);
bool convert(PyObject* o, bool& out);
// Text: a view of the str's UTF-8, valid while the argument object lives.
bool convert(PyObject* o, std::string_view& out);
bool convert(PyObject* o, std::string& out);
bool convert(PyObject* o, std::vector<double>& out);
bool convert(PyObject* o, std::vector<std::string>& out);
bool convert(PyObject* o, std::vector<std::pair<double, double>>& out);

// Sequence arguments: any object passing the sequence check except a str.
bool check_sequence(PyObject* o);

// Elements by the iterator protocol, each through the element rule. Lists and tuples are
// indexed directly: their iteration gives the same items. An element's __float__ may
// resize or clear the very list being read, so each item is fetched afresh and held while
// it converts, as the list iterator does.
template <class T, class Elem>
bool convert_sequence(PyObject* o, std::vector<T>& out, Elem&& elem) {
    if (!check_sequence(o)) return false;
    out.clear();
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(o)));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
            const Ref item(Py_NewRef(PySequence_Fast_GET_ITEM(o, i)));
            T v{};
            if (!elem(item.get(), v)) return false;
            out.push_back(std::move(v));
        }
        return true;
    }
    const Py_ssize_t hint = PySequence_Size(o);
    if (hint < 0) {
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(hint));
    }
    Ref it(PyObject_GetIter(o));
    if (!it) return false;
    while (Ref item{PyIter_Next(it.get())}) {
        T v{};
        if (!elem(item.get(), v)) return false;
        out.push_back(std::move(v));
    }
    return !PyErr_Occurred();
}

// Bytes: a view of the bytes object's buffer, read in place.
struct BytesView {
    const char* data = nullptr;
    Py_ssize_t size = 0;
};
bool convert(PyObject* o, BytesView& out);

// A parameter's converted value. `Arg<std::optional<T>>` for Default::None parameters.
template <class T>
struct Arg {
    T value{};
    T* operator->() noexcept { return &value; }
    T& operator*() noexcept { return value; }
};

namespace detail {
template <class T>
bool convert_slot(PyObject* o, T& out) {
    return convert(o, out);
}
template <class T>
bool convert_slot(PyObject* o, std::optional<T>& out) {
    if (o == nullptr) return true;
    T v{};
    if (!convert(o, v)) return false;
    out = std::move(v);
    return true;
}

template <std::size_t I, class T, class... Rest>
bool convert_all(const Signature& sig, PyObject** slots, Arg<T>& first, Rest&... rest) {
    // An absent slot keeps the Arg's default (or an empty optional).
    if (PyObject* o = slots[I]; o != nullptr && !convert_slot(o, first.value)) {
        argument_error(sig.params[I].name);
        return false;
    }
    if constexpr (sizeof...(Rest) > 0) return convert_all<I + 1>(sig, slots, rest...);
    return true;
}
}  // namespace detail

// Matches and converts every parameter in signature order; the first failing parameter is
// reported. Omitted Default::Value parameters keep the Arg's initial value.
template <class... T>
bool parse(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Arg<T>&... out) {
    PyObject* slots[sizeof...(T) > 0 ? sizeof...(T) : 1];
    // A table row and its Arg list must agree, or the matcher would write past `slots`.
    if (sig.params.size() != sizeof...(T)) {
        fault(std::string("argument table of ") + sig.display + " does not match its converters");
        return false;
    }
    if (!match(sig, args, nargs, kwnames, slots)) return false;
    if constexpr (sizeof...(T) > 0) {
        return detail::convert_all<0>(sig, slots, out...);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Classes: every instance is a Box holding a copy of a core value.

enum class ClassId : std::uint8_t {
    GnssSystem,
    Satellite,
    Epoch,
    Ecef,
    Geodetic,
    RinexObsData,
    MultipathEstimate,
    MultipathStats,
    CycleSlip,
    AnalysisResults,
    MultipathAnalyzer,
    SnrSeries,
    Sp3Data,
    Count_,
};

template <class T>
struct Box {
    PyObject_HEAD T value;
};

template <class T>
T& unbox(PyObject* self) noexcept {
    return reinterpret_cast<Box<T>*>(self)->value;
}

template <class T>
void box_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    unbox<T>(self).~T();
    tp->tp_free(self);
    Py_DECREF(tp);
}

// A class's definition, written next to its methods. The constructor (if any) is a
// vectorcall function; the class doc carries the text signature when there is one.
struct ClassSpec {
    const char* name;  // bare class name; the type is named "builtins.<name>"
    const char* doc;
    int basicsize;
    destructor dealloc;
    vectorcallfunc constructor;  // nullptr: "No constructor defined for {}"
    PyMethodDef* methods;
    PyGetSetDef* getset;
    reprfunc repr;
    reprfunc str;
};

// The type object of a class, created on first need and then reused (borrowed).
PyTypeObject* class_type(ClassId id);

// A new instance of a class holding a copy (or the moved value) of `value`.
template <class T>
PyObject* new_instance(ClassId id, T&& value) {
    using V = std::remove_cvref_t<T>;
    PyTypeObject* tp = class_type(id);
    if (tp == nullptr) return nullptr;
    allocfunc alloc = tp->tp_alloc != nullptr ? tp->tp_alloc : PyType_GenericAlloc;
    PyObject* obj = alloc(tp, 0);
    if (obj == nullptr) return fault("could not allocate a new object");
    new (&unbox<V>(obj)) V(std::forward<T>(value));
    return obj;
}

// Converter for instances of one of the module's classes (or subclasses).
template <class T, ClassId Id>
struct Instance {
    const T* value = nullptr;
};
bool check_instance(PyObject* o, ClassId id);
template <class T, ClassId Id>
bool convert(PyObject* o, Instance<T, Id>& out) {
    if (!check_instance(o, Id)) return false;
    out.value = &unbox<T>(o);
    return true;
}

// ---------------------------------------------------------------------------------------
// Results

PyObject* to_py(double v);
PyObject* to_py(std::int64_t v);
PyObject* to_py(std::uint64_t v);
inline PyObject* to_py(std::int32_t v) {
    return to_py(static_cast<std::int64_t>(v));
}
inline PyObject* to_py(std::uint32_t v) {
    return to_py(static_cast<std::uint64_t>(v));
}
PyObject* to_py(std::string_view v);
PyObject* to_py_bool(bool v);
PyObject* none();
PyObject* to_py(std::span<const double> v);
PyObject* to_py(const std::vector<std::string>& v);

// A new list from a range, converting each element with f (f returns a new reference or
// nullptr). Returns nullptr on the first failure.
template <class Range, class F>
PyObject* list_of(const Range& range, F&& f) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(std::size(range))));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& item : range) {
        PyObject* o = f(item);
        if (o == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i++, o);
    }
    return list.release();
}

// A new tuple from already-built new references; steals them, and fails cleanly if any is
// nullptr.
PyObject* tuple_of(std::initializer_list<PyObject*> items);

// Sets d[key] = value, stealing value. False on failure.
bool dict_set(PyObject* dict, const char* key, PyObject* value);

// Setters get a null value for `del obj.attr`, which no attribute allows: true (with
// AttributeError "can't delete attribute" set) when that is the case.
inline bool deleting(PyObject* value) {
    if (value != nullptr) return false;
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return true;
}

// A number with a fixed count of decimals, as reprs print them ("NaN", "inf", "-inf" for
// non-finite values).
std::string fixed(double v, int decimals);

// Every function CPython calls is wrapped in guarded<f>: a C++ exception escaping the core
// (an allocation refused for a huge input) becomes MemoryError or an internal fault instead
// of terminating the interpreter.
namespace detail {
void translate_cpp_exception() noexcept;
}  // namespace detail

template <auto F>
struct Guard;

template <class R, class... A, R (*F)(A...)>
struct Guard<F> {
    static R call(A... a) noexcept {
        try {
            return F(a...);
        } catch (...) {
            detail::translate_cpp_exception();
        }
        if constexpr (std::is_same_v<R, int>) {
            return -1;
        } else {
            return nullptr;
        }
    }
};

template <auto F>
inline constexpr auto guarded = &Guard<F>::call;

// Casts a METH_FASTCALL | METH_KEYWORDS function for a PyMethodDef.
template <class F>
PyCFunction as_cfunction(F f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// ---------------------------------------------------------------------------------------
// The interpreter lock, released for long core work that touches no Python object.

template <class F>
auto without_gil(F&& f) -> decltype(f()) {
    PyThreadState* state = PyEval_SaveThread();
    struct Restore {
        PyThreadState* s;
        ~Restore() { PyEval_RestoreThread(s); }
    } restore{state};
    return f();
}

}  // namespace kestrune::py
