#pragma once
// The binding layer's toolkit: owned references, the binding table (one row per callable)
// and its one generic matcher, argument converters, attribute readers, heap-type boxes and
// the interpreter-lock guard. Every Python-facing function is a row naming a C++ function
// that takes converted arguments: the core call and a conversion of the result.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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
// The table a call is matched by

enum class Default : std::uint8_t {
    Required,  // must be given
    Value,     // omitted -> the row's default; an explicit None fails conversion
    None,      // omitted or None -> absent
};

enum class Kind : std::uint8_t {
    Function,     // a module function, "name()" in messages
    Method,       // a method, called with its instance first: "Class.name()"
    Static,       // a static method: "Class.name()"
    Constructor,  // Class(...): "Class.__new__()", its text signature heads the class doc
};

// A parameter as the matcher and the text signature see it.
struct Param {
    const char* name;
    Default dflt = Default::Required;
    PyObject* (*value)() = nullptr;  // Default::Value: the default as a new Python object
    const char* spelled = nullptr;   // Default::Value: its text in the signature, where not the repr
};

// What a callable gets at import: the name messages give it, its docstring headed by the
// text signature, its PyMethodDef, and its parameter names interned.
struct CallState {
    const char* display = nullptr;
    const char* doc = nullptr;
    PyMethodDef def{};
    PyObject** keywords = nullptr;  // one per parameter
};

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A Python-callable as the module and its classes register it; made from a row (below).
struct Callable {
    Kind kind;
    const char* name;
    std::span<const Param> params;
    const char* doc;                     // the docstring body; a constructor's is its class's
    FastCall fast = nullptr;             // a function or method with parameters
    PyCFunction plain = nullptr;         // a function or method without (METH_NOARGS)
    vectorcallfunc construct = nullptr;  // a constructor
    CallState* state = nullptr;
};

struct ClassSpec;

// Builds the callable's display name, docstring and PyMethodDef and interns its parameter
// names, once; `owner` is the class of a method or constructor (a constructor's docstring
// is the class's), nullptr for a module function. False with an exception set.
bool prepare(const Callable& c, const ClassSpec* owner);

// Matches vectorcall arguments to parameters with CPython's messages, leaving a borrowed
// object (or nullptr when absent/None-as-absent) per parameter in `slots`.
bool match(const Callable& c, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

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

// A parameter's converted value from its argument; an optional takes its value from it.
template <class T>
bool convert_slot(PyObject* o, T& out) {
    return convert(o, out);
}
template <class T>
bool convert_slot(PyObject* o, std::optional<T>& out) {
    T v{};
    if (!convert(o, v)) return false;
    out = std::move(v);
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

// A class's definition, written next to its methods. The constructor's text signature
// heads the class doc.
struct ClassSpec {
    const char* name;  // bare class name; the type is named "builtins.<name>"
    const char* doc;   // the docstring body
    int basicsize;
    destructor dealloc;
    const Callable* constructor;  // nullptr: "No constructor defined for {}"
    std::span<const Callable* const> methods;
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

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool unconvertible = false;
}  // namespace detail

// The Python value of a core value, by its type: a char is a one-letter str, an optional
// None when empty, an object already made is passed on.
template <class V>
PyObject* py_value(const V& v) {
    if constexpr (std::is_same_v<V, PyObject*>) {
        return v;
    } else if constexpr (std::is_same_v<V, bool>) {
        return to_py_bool(v);
    } else if constexpr (std::is_same_v<V, char>) {
        return to_py(std::string_view(&v, 1));
    } else if constexpr (std::is_floating_point_v<V>) {
        return to_py(static_cast<double>(v));
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        return to_py(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<V>) {
        return to_py(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return to_py(std::string_view(v));
    } else if constexpr (detail::is_optional<V>) {
        return v ? py_value(*v) : none();
    } else if constexpr (std::is_convertible_v<const V&, std::span<const double>>) {
        return to_py(std::span<const double>(v));
    } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
        return to_py(v);
    } else {
        static_assert(detail::unconvertible<V>, "no Python value for this type");
    }
}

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

// ---------------------------------------------------------------------------------------
// Rows: one per Python-callable
//
//     constexpr auto kMorlet = function<morlet_cwt_py>(
//         "morlet_cwt", params("y", "dt", arg("dj") = kDefaultDj, arg("s0") = None),
//         "Morlet continuous wavelet transform ...");
//
// A row holds the name, the parameters with their defaults, the C++ function and the
// docstring body. The function's parameter types are the converters; a method's function
// takes the instance first (its boxed value, or the PyObject*). From the row come the text
// signature ("morlet_cwt(y, dt, dj=0.125, s0=None)\n--\n\n"), the matcher's slots and the
// value of an omitted argument, so each default is written once, as a value: the signature
// prints it as Python's repr of that same value.

struct NoneDefault {};
inline constexpr NoneDefault None{};

// A default printed otherwise than its repr ("0.10" for 0.1); see spelled().
template <class D>
struct Spelled {
    D value;
    const char* text;
};

struct Required {
    const char* name;
};
struct OrNone {
    const char* name;
};
template <class D>
struct WithDefault {
    const char* name;
    D value;
    const char* spelled = nullptr;
};

// arg("dj") = 0.125, arg("s0") = None.
struct arg {
    const char* name;
    constexpr OrNone operator=(NoneDefault) const { return {name}; }
    template <class D>
    constexpr WithDefault<D> operator=(Spelled<D> s) const {
        return {name, s.value, s.text};
    }
    template <class D>
    constexpr WithDefault<D> operator=(D value) const {
        return {name, value};
    }
};

namespace detail {

// Whether `text`, a plain decimal ("0.10", "-2.5", "600"), reads as exactly `value`. Only
// spellings of at most 15 digits are taken: their digits and power of ten are exact
// doubles, so the one rounding of the division is the correct one.
consteval bool reads_as(const char* text, double value) {
    const bool negative = *text == '-';
    if (negative) ++text;
    double digits = 0.0;
    double scale = 1.0;
    int count = 0;
    bool point = false;
    for (; *text != '\0'; ++text) {
        if (*text == '.' && !point) {
            point = true;
            continue;
        }
        if (*text < '0' || *text > '9' || ++count > 15) return false;
        digits = digits * 10.0 + (*text - '0');
        if (point) scale *= 10.0;
    }
    return count > 0 && (negative ? -digits : digits) / scale == value;
}

// Not constexpr: a spelled() that reaches it stops the compile.
void spelling_does_not_read_back_as_the_value();

}  // namespace detail

// A default whose text in the signature is `text`, checked when compiled to read back as
// exactly `value`.
consteval Spelled<double> spelled(double value, const char* text) {
    if (!detail::reads_as(text, value)) detail::spelling_does_not_read_back_as_the_value();
    return {value, text};
}

namespace detail {
constexpr Required as_param(const char* name) {
    return {name};
}
constexpr OrNone as_param(OrNone p) {
    return p;
}
template <class D>
constexpr WithDefault<D> as_param(WithDefault<D> p) {
    return p;
}
}  // namespace detail

// A row's parameters in signature order: a bare name is a required parameter.
template <class... P>
consteval auto params(P... p) {
    return std::tuple{detail::as_param(p)...};
}

template <Kind K, auto F, class... P>
struct Row {
    static constexpr Kind kind = K;
    static constexpr auto impl = F;
    const char* name;
    std::tuple<P...> params;
    const char* doc;
};

namespace detail {
template <Kind K, auto F>
struct MakeRow {
    template <class... P>
    consteval Row<K, F, P...> operator()(const char* name, std::tuple<P...> p, const char* doc = "") const {
        return {name, p, doc};
    }
    consteval Row<K, F> operator()(const char* name, const char* doc = "") const { return {name, {}, doc}; }
};
// A constructor is named and described by its class.
template <auto F>
struct MakeConstructor {
    template <class... P>
    consteval Row<Kind::Constructor, F, P...> operator()(std::tuple<P...> p) const {
        return {nullptr, p, nullptr};
    }
};
}  // namespace detail

template <auto F>
inline constexpr detail::MakeRow<Kind::Function, F> function{};
template <auto F>
inline constexpr detail::MakeRow<Kind::Method, F> method{};
template <auto F>
inline constexpr detail::MakeRow<Kind::Static, F> static_method{};
template <auto F>
inline constexpr detail::MakeConstructor<F> constructor{};

// Several rows in one table, such as a class's methods in their order.
template <class... R>
consteval std::tuple<R...> rows(R... r) {
    return {r...};
}

namespace detail {

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// The parameter types of a row's function, less the instance of a method.
template <bool Method, class Args>
struct Parameters {
    using type = Args;
    using self = void;
};
template <class Self, class... A>
struct Parameters<true, std::tuple<Self, A...>> {
    using type = std::tuple<A...>;
    using self = Self;
};

template <class Tuple>
struct Values;
template <class... A>
struct Values<std::tuple<A...>> {
    using type = std::tuple<std::remove_cvref_t<A>...>;
};

template <class T>
inline constexpr bool is_tuple = false;
template <class... A>
inline constexpr bool is_tuple<std::tuple<A...>> = true;

template <const auto& Src, std::size_t I>
consteval const auto& row_at() {
    if constexpr (is_tuple<std::remove_cvref_t<decltype(Src)>>) {
        return std::get<I>(Src);
    } else {
        return Src;
    }
}

template <class T>
inline constexpr bool is_with_default = false;
template <class D>
inline constexpr bool is_with_default<WithDefault<D>> = true;

// A default fits its parameter when it is the same kind of Python value and converts
// without loss: 0 does not stand for a float, 0.5 not for an int.
template <class T, class D>
consteval bool default_fits(const D& d) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<D, bool>) {
        return std::is_same_v<T, D>;
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::is_floating_point_v<D> && static_cast<D>(static_cast<T>(d)) == d;
    } else if constexpr (std::is_integral_v<T>) {
        return std::is_integral_v<D> && std::in_range<T>(d);
    } else {
        return std::is_constructible_v<T, const D&>;
    }
}

// The callable of row I of Src (a row, or a table of rows): its matcher slots, converters
// and defaults, from the row and its function's parameter types.
template <const auto& Src, std::size_t I>
struct Bound {
    static constexpr const auto& row = row_at<Src, I>();
    using RowType = std::remove_cvref_t<decltype(row)>;
    static constexpr Kind kind = RowType::kind;
    static constexpr auto impl = RowType::impl;
    using Traits = FnTraits<std::remove_const_t<decltype(impl)>>;
    using Split = Parameters<kind == Kind::Method, typename Traits::args>;
    using Vals = typename Values<typename Split::type>::type;
    static constexpr std::size_t N = std::tuple_size_v<Vals>;
    static_assert(std::tuple_size_v<decltype(row.params)> == N,
                  "a row names every parameter of its function, and no more");

    template <std::size_t J>
    using Spec = std::remove_cvref_t<decltype(std::get<J>(row.params))>;

    template <std::size_t J>
    static consteval bool fits() {
        using T = std::tuple_element_t<J, Vals>;
        if constexpr (std::is_same_v<Spec<J>, OrNone>) {
            return is_optional<T>;
        } else if constexpr (is_with_default<Spec<J>>) {
            return default_fits<T>(std::get<J>(row.params).value);
        } else {
            return true;
        }
    }
    template <std::size_t J>
    static PyObject* default_value() {
        return py_value(std::get<J>(row.params).value);
    }

    template <std::size_t J>
    static consteval Param param() {
        static_assert(fits<J>(), "a None default needs an optional, a value default its parameter's kind");
        const auto& p = std::get<J>(row.params);
        if constexpr (std::is_same_v<Spec<J>, OrNone>) {
            return {p.name, Default::None};
        } else if constexpr (is_with_default<Spec<J>>) {
            return {p.name, Default::Value, &default_value<J>, p.spelled};
        } else {
            return {p.name};
        }
    }
    template <std::size_t... J>
    static consteval std::array<Param, N> make_params(std::index_sequence<J...>) {
        return {param<J>()...};
    }

    // An omitted argument takes the row's default; an absent one leaves the optional empty.
    template <std::size_t J>
    static bool take(PyObject* o, Vals& values) {
        auto& out = std::get<J>(values);
        if (o == nullptr) {
            if constexpr (is_with_default<Spec<J>>) {
                out = std::tuple_element_t<J, Vals>(std::get<J>(row.params).value);
            }
            return true;
        }
        if (convert_slot(o, out)) return true;
        argument_error(std::get<J>(row.params).name);
        return false;
    }

    static PyObject* invoke(PyObject* self, Vals& values) {
        return std::apply(
            [self](auto&... a) -> PyObject* {
                if constexpr (kind != Kind::Method) {
                    return py_value(impl(a...));
                } else if constexpr (std::is_same_v<std::remove_cvref_t<typename Split::self>, PyObject*>) {
                    return py_value(impl(self, a...));
                } else {
                    return py_value(impl(unbox<std::remove_cvref_t<typename Split::self>>(self), a...));
                }
            },
            values);
    }

    static const Callable callable;
    static const std::array<Param, N> param_table;
    static inline PyObject* keywords[N > 0 ? N : 1] = {};
    static inline CallState state{nullptr, nullptr, {}, keywords};

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        PyObject* slots[N > 0 ? N : 1];
        if (!match(callable, args, nargs, kwnames, slots)) return nullptr;
        Vals values;
        const bool taken = [&]<std::size_t... J>(std::index_sequence<J...>) {
            return (take<J>(slots[J], values) && ...);
        }
        (std::make_index_sequence<N>{});
        return taken ? invoke(self, values) : nullptr;
    }
    static PyObject* call_plain(PyObject* self, PyObject*) {
        Vals values;
        return invoke(self, values);
    }
    static PyObject* call_new(PyObject*, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
        return call(nullptr, args, static_cast<Py_ssize_t>(nargsf), kwnames);
    }

    // The one entry CPython calls, by kind; the others stay uninstantiated.
    static consteval FastCall fast_entry() {
        if constexpr (kind != Kind::Constructor && N > 0) return guarded<&call>;
        return nullptr;
    }
    static consteval PyCFunction plain_entry() {
        if constexpr (kind != Kind::Constructor && N == 0) return guarded<&call_plain>;
        return nullptr;
    }
    static consteval vectorcallfunc new_entry() {
        if constexpr (kind == Kind::Constructor) return guarded<&call_new>;
        return nullptr;
    }
};

template <const auto& Src, std::size_t I>
const std::array<Param, Bound<Src, I>::N> Bound<Src, I>::param_table =
    Bound<Src, I>::make_params(std::make_index_sequence<Bound<Src, I>::N>{});

template <const auto& Src, std::size_t I>
const Callable Bound<Src, I>::callable = {
    kind,
    row.name,
    param_table,
    row.doc,
    Bound<Src, I>::fast_entry(),
    Bound<Src, I>::plain_entry(),
    Bound<Src, I>::new_entry(),
    &state,
};

template <const auto& Table, std::size_t... I>
constexpr std::array<const Callable*, sizeof...(I)> table_of(std::index_sequence<I...>) {
    return {&Bound<Table, I>::callable...};
}

}  // namespace detail

// The callable of a row.
template <const auto& Row>
constexpr const Callable& bound = detail::Bound<Row, 0>::callable;

// The callables of a table of rows, in its order.
template <const auto& Table>
inline constexpr auto table = detail::table_of<Table>(
    std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>>{});

// ---------------------------------------------------------------------------------------
// Attributes: a PyGetSetDef row reads `member<&Ecef::x>("x")`
//
// member<Steps...> reads the boxed value through its steps: a data member, a member
// function, or a function of the value so far (the first step names the boxed type; a
// first step that takes a PyObject* is given the instance itself). The end is converted by
// py_value: member<&Estimate::snr> is a float or None, and
// member<&Estimate::satellite, text_of<Satellite>> the satellite's text.

namespace detail {

// The type a first step reads: the class of a member, the parameter of a function.
template <class C, class V>
C step_input(V C::*);
template <class R, class A>
std::remove_cvref_t<A> step_input(R (*)(A));
template <class R, class A>
std::remove_cvref_t<A> step_input(R (*)(A) noexcept);
template <auto Step>
using StepInput = decltype(step_input(Step));

template <auto... Steps>
struct Path;
template <>
struct Path<> {
    template <class V>
    static PyObject* read(const V& v) {
        return py_value(v);
    }
};
template <auto S, auto... Rest>
struct Path<S, Rest...> {
    template <class V>
    static PyObject* read(const V& v) {
        return Path<Rest...>::read(std::invoke(S, v));
    }
};

template <auto First, auto... Rest>
PyObject* read_member(PyObject* self) {
    using T = StepInput<First>;
    if constexpr (std::is_same_v<T, PyObject*>) {
        return Path<First, Rest...>::read(self);
    } else {
        return Path<First, Rest...>::read(unbox<T>(self));
    }
}

template <auto... Steps>
PyObject* get_member(PyObject* self, void*) {
    return read_member<Steps...>(self);
}

// The attribute's name comes as the closure, for the message of a failed conversion.
template <auto Field>
int set_member(PyObject* self, PyObject* value, void* closure) {
    using T = StepInput<Field>;
    if (deleting(value)) return -1;
    std::remove_cvref_t<decltype(std::declval<T&>().*Field)> v{};
    if (!convert(value, v)) {
        argument_error(static_cast<const char*>(closure));
        return -1;
    }
    unbox<T>(self).*Field = v;
    return 0;
}

}  // namespace detail

// A value read through steps, as member<Steps...> reads the boxed one.
template <auto... Steps, class V>
PyObject* read_path(const V& v) {
    return detail::Path<Steps...>::read(v);
}

// A read-only attribute: {"x", its reader, no setter, doc}.
template <auto... Steps>
constexpr PyGetSetDef member(const char* name, const char* doc = nullptr) {
    return {name, guarded<&detail::get_member<Steps...>>, nullptr, doc, nullptr};
}

// An attribute that Python may also assign; the name is the setter's closure.
template <auto Field>
constexpr PyGetSetDef writable(const char* name) {
    return {name, guarded<&detail::get_member<Field>>, guarded<&detail::set_member<Field>>, nullptr,
            const_cast<char*>(name)};
}

// The same reading as a tp_str or tp_repr.
template <auto... Steps>
inline constexpr reprfunc member_text = guarded<&detail::read_member<Steps...>>;

// The count of a container's elements, as a step.
struct SizeOf {
    template <class C>
    std::uint64_t operator()(const C& c) const {
        return static_cast<std::uint64_t>(std::size(c));
    }
};
inline constexpr SizeOf size_of{};

// The core's text of a value (its to_string), as a step.
template <class V>
std::string text_of(const V& v) {
    return to_string(v);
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
