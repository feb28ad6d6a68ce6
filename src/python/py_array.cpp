// PowerArray: the owner of a C-contiguous float64 matrix, exported read-write through the
// buffer protocol. numpy.asarray and memoryview wrap it in place; the values stay alive as long
// as any view of them does, since every view holds a reference to the array.

#include "python/py_array.hpp"

#include <string>
#include <utility>

namespace kestrune::py {

namespace {

struct PowerArray {
    PyObject_HEAD FloatBuffer values;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
};

PowerArray* as_array(PyObject* self) noexcept {
    return reinterpret_cast<PowerArray*>(self);
}

void array_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    as_array(self)->values.~FloatBuffer();
    tp->tp_free(self);
    Py_DECREF(tp);
}

// An empty matrix still needs a valid address for its (zero-length) buffer.
double g_empty = 0.0;

int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    PowerArray* a = as_array(self);
    const bool matrix = a->shape[0] > 1 && a->shape[1] > 1;
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && matrix) {
        PyErr_SetString(PyExc_BufferError, "PowerArray is C-contiguous, not Fortran-contiguous");
        view->obj = nullptr;
        return -1;
    }
    const bool with_shape = (flags & PyBUF_ND) == PyBUF_ND;
    view->buf = a->values.empty() ? static_cast<void*>(&g_empty) : static_cast<void*>(a->values.data());
    view->obj = Py_NewRef(self);
    view->len = a->shape[0] * a->shape[1] * static_cast<Py_ssize_t>(sizeof(double));
    view->itemsize = sizeof(double);
    view->readonly = 0;
    view->ndim = with_shape ? 2 : 1;
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>("d") : nullptr;
    view->shape = with_shape ? a->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? a->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyObject* array_repr(PyObject* self) {
    const PowerArray* a = as_array(self);
    const std::string text = "PowerArray(shape=(" + std::to_string(a->shape[0]) + ", " +
                             std::to_string(a->shape[1]) + "), dtype=float64)";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* array_shape(PyObject* self, void*) {
    const PowerArray* a = as_array(self);
    return Py_BuildValue("(nn)", a->shape[0], a->shape[1]);
}

PyGetSetDef g_getset[] = {
    {"shape", guarded<array_shape>, nullptr, "(rows, columns)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(array_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(guarded<array_repr>)},
    {Py_tp_getset, g_getset},
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_tp_doc, const_cast<char*>("Two-dimensional float64 values (C order), exported through the buffer\n"
                                  "protocol: numpy.asarray(a) and memoryview(a) share its memory.")},
    {0, nullptr},
};

PyType_Spec g_spec = {
    "kestrune_mp.PowerArray",
    static_cast<int>(sizeof(PowerArray)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

// Created on first need; the module refuses sub-interpreters, so one type serves the process.
PyTypeObject* g_type = nullptr;

}  // namespace

PyObject* new_power_array(FloatBuffer&& values, std::size_t rows, std::size_t cols) {
    if (g_type == nullptr) {
        g_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&g_spec));
        if (g_type == nullptr) return nullptr;
    }
    PyObject* obj = PyType_GenericAlloc(g_type, 0);
    if (obj == nullptr) return nullptr;
    PowerArray* a = as_array(obj);
    new (&a->values) FloatBuffer(std::move(values));
    a->shape[0] = static_cast<Py_ssize_t>(rows);
    a->shape[1] = static_cast<Py_ssize_t>(cols);
    a->strides[0] = static_cast<Py_ssize_t>(cols * sizeof(double));
    a->strides[1] = sizeof(double);
    return obj;
}

}  // namespace kestrune::py
