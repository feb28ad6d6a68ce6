// The Epoch class.

#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/registry.hpp"
#include "python/values.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::py {

namespace {

PyObject* epoch_new(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                    std::uint32_t minute, double second) {
    return new_epoch(Epoch{year, month, day, hour, minute, second});
}

// An omitted time of day is the start of the day, as a default Epoch has it.
constexpr auto kEpochNew =
    constructor<epoch_new>(params("year", "month", "day", arg("hour") = Epoch{}.hour,
                                  arg("minute") = Epoch{}.minute, arg("second") = Epoch{}.second));

PyObject* epoch_parse(std::string_view s) {
    const Result<Epoch> e = parse_epoch(s);
    if (!e) return raise_error(Operation::Value, e.error());
    return new_epoch(*e);
}

PyObject* epoch_gps_time(const Epoch& e) {
    const auto [week, sow] = gps_time(e);
    return tuple_of({to_py(week), to_py(sow)});
}

constexpr auto kEpochMethods =
    rows(static_method<epoch_parse>("parse", params("s")), method<iso_text>("to_iso"),
         method<iso_text>("to_iso_string"), method<epoch_gps_time>("to_gps_time"),
         method<julian_date>("julian_date"), method<day_of_year>("day_of_year"));

PyObject* epoch_repr(PyObject* self) {
    return to_py("Epoch(" + iso_text(unbox<Epoch>(self)) + ")");
}

PyGetSetDef kEpochGetset[] = {
    member<&Epoch::year>("year"),
    member<&Epoch::month>("month"),
    member<&Epoch::day>("day"),
    member<&Epoch::hour>("hour"),
    member<&Epoch::minute>("minute"),
    member<&Epoch::second>("second"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

std::string iso_text(const Epoch& e) {
    return format_iso(to_datetime(e));
}

PyObject* new_epoch(const Epoch& e) {
    return new_instance(ClassId::Epoch, e);
}

const ClassSpec epoch_class = {
    "Epoch",
    "Python-exposed Epoch (time)",
    sizeof(Box<Epoch>),
    box_dealloc<Epoch>,
    &bound<kEpochNew>,
    table<kEpochMethods>,
    kEpochGetset,
    guarded<epoch_repr>,
    member_text<iso_text>,
};

}  // namespace kestrune::py
