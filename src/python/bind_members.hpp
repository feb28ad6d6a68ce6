#pragma once
// Attributes as table rows, and the interpreter lock around long core work.

#include "python/bind_rows.hpp"

namespace kestrune::py {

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
