#pragma once
// The RinexObsData class as an argument: the shared store it holds. An analysis that works
// without the interpreter lock copies the pointer first, taking its own hold on the store.

#include "python/bind.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::py {

using ObsDataArg = Instance<rinex::ObsStorePtr, ClassId::RinexObsData>;

}  // namespace kestrune::py
