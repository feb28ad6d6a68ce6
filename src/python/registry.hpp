#pragma once
// Declarations of every class and module function; module.cpp lists them in their
// registration order.

#include "python/bind.hpp"

namespace kestrune::py {

// The definition of a class by id (nullptr for an id with no class linked in).
const ClassSpec* class_spec(ClassId id);

// Classes
extern const ClassSpec gnss_system_class;
extern const ClassSpec satellite_class;
extern const ClassSpec epoch_class;
extern const ClassSpec ecef_class;
extern const ClassSpec geodetic_class;
extern const ClassSpec rinex_obs_data_class;
extern const ClassSpec multipath_estimate_class;
extern const ClassSpec multipath_stats_class;
extern const ClassSpec cycle_slip_class;
extern const ClassSpec analysis_results_class;
extern const ClassSpec multipath_analyzer_class;
extern const ClassSpec snr_series_class;
extern const ClassSpec sp3_data_class;

// Module functions
extern PyMethodDef read_rinex_obs_def;
extern PyMethodDef read_rinex_obs_bytes_def;
extern PyMethodDef read_sp3_def;
extern PyMethodDef get_frequency_def;
extern PyMethodDef get_wavelength_def;
extern PyMethodDef calculate_azel_def;
extern PyMethodDef compute_elevation_def;
extern PyMethodDef version_def;
extern PyMethodDef morlet_cwt_def;
extern PyMethodDef band_power_def;
extern PyMethodDef red_noise_significance_def;
extern PyMethodDef period_bands_def;
extern PyMethodDef detrend_arc_def;
extern PyMethodDef split_arcs_def;
extern PyMethodDef fresnel_zone_def;
extern PyMethodDef fresnel_map_def;
extern PyMethodDef scalogram_def;
extern PyMethodDef analyze_snr_wavelets_def;

}  // namespace kestrune::py
