"""Type stubs of the kestrune_mp extension module: GNSS site quality from RINEX observations
and SP3 orbits (code multipath, cycle slips, SNR wavelets, Fresnel zones).

Units throughout: metres, seconds, degrees, hertz, dB-Hz. Epoch texts are ISO 8601 with
milliseconds and a trailing "Z" ("2024-03-01T06:00:00.000Z") in the file's own time scale.
"""
import os
from collections.abc import Sequence
from collections.abc import Buffer
from typing import Any, Literal, TypeAlias, TypedDict, final, type_check_only

__all__ = [
    "GnssSystem", "Satellite", "Epoch", "Ecef", "Geodetic", "RinexObsData", "MultipathEstimate",
    "MultipathStats", "CycleSlip", "AnalysisResults", "MultipathAnalyzer", "SnrSeries", "Sp3Data",
    "read_rinex_obs", "read_rinex_obs_bytes", "read_sp3", "get_frequency", "get_wavelength",
    "calculate_azel", "compute_elevation", "version", "morlet_cwt", "band_power",
    "red_noise_significance", "period_bands", "detrend_arc", "split_arcs", "fresnel_zone",
    "fresnel_map", "scalogram", "analyze_snr_wavelets", "morlet_cwt_array", "band_power_array",
    "scalogram_array", "SPEED_OF_LIGHT", "GM_WGS84", "EARTH_RADIUS", "GPS_L1_WAVELENGTH",
    "read_nav", "NavData", "check_quality", "QualityReport", "estimate_columns",
    "reflector_heights", "ReflectorHeights", "lomb_scargle", "read_snr_table", "SnrTable",
    "write_snr_table",
]

SPEED_OF_LIGHT: float
"""Speed of light in vacuum, m/s (299792458.0)."""
GM_WGS84: float
"""Earth's gravitational constant of WGS84, m³/s² (3.986005e14)."""
EARTH_RADIUS: float
"""Semi-major axis of the WGS84 ellipsoid, m (6378137.0)."""
GPS_L1_WAVELENGTH: float
"""Carrier wavelength of GPS L1, m (c / 1575.42 MHz)."""

# ---- vocabulary ----------------------------------------------------------------------------

@final
class GnssSystem:
    """A constellation, from its RINEX letter ("G", "R", "E", "C", "J", "S", "I", "M")."""
    def __new__(cls, code: str) -> GnssSystem: ...
    @property
    def name(self) -> str:
        """Full name: "GPS", "GLONASS", "Galileo", "BeiDou", "QZSS", "SBAS", "NavIC", "Mixed"."""
    @property
    def code(self) -> str:
        """The RINEX letter."""

@final
class Satellite:
    """A satellite from its id text, such as "G05" or "g5"."""
    def __new__(cls, id: str) -> Satellite: ...
    @property
    def id(self) -> str:
        """Letter and two-digit PRN, "G05"."""
    @property
    def system(self) -> GnssSystem: ...
    @property
    def prn(self) -> int:
        """PRN number."""

@final
class Epoch:
    """A calendar epoch in the file's own time scale (GPS time for GPS files), unchecked."""
    def __new__(cls, year: int, month: int, day: int, hour: int = 0, minute: int = 0,
                second: float = 0.0) -> Epoch: ...
    @staticmethod
    def parse(s: str) -> Epoch:
        """Parses ISO 8601 text ("2021-01-01T00:00:30Z"); ValueError when it is not one."""
    def to_iso(self) -> str:
        """ISO 8601 with milliseconds: "2021-01-01T00:00:30.000Z"."""
    def to_iso_string(self) -> str:
        """Same as to_iso."""
    def to_gps_time(self) -> tuple[int, float]:
        """(GPS week, seconds of week)."""
    def julian_date(self) -> float:
        """Julian date, days."""
    def day_of_year(self) -> int:
        """Day of the year, 1 to 366."""
    @property
    def year(self) -> int: ...
    @property
    def month(self) -> int: ...
    @property
    def day(self) -> int: ...
    @property
    def hour(self) -> int: ...
    @property
    def minute(self) -> int: ...
    @property
    def second(self) -> float:
        """Seconds of the minute, with fraction."""

# ---- coordinates ---------------------------------------------------------------------------

@final
class Ecef:
    """Earth-centred, Earth-fixed Cartesian coordinates, m."""
    def __new__(cls, x: float, y: float, z: float) -> Ecef: ...
    def to_geodetic(self) -> Geodetic:
        """Latitude, longitude (degrees) and ellipsoidal height (m) on WGS84."""
    def distance(self, other: Ecef) -> float:
        """Straight-line distance to `other`, m."""
    def magnitude(self) -> float:
        """Distance from the Earth's centre, m."""
    @property
    def x(self) -> float:
        """m"""
    @property
    def y(self) -> float:
        """m"""
    @property
    def z(self) -> float:
        """m"""

@final
class Geodetic:
    """WGS84 geodetic coordinates: latitude and longitude in degrees, height in m."""
    def __new__(cls, lat: float, lon: float, height: float) -> Geodetic: ...
    def to_ecef(self) -> Ecef: ...
    @property
    def lat(self) -> float:
        """Latitude, degrees north."""
    @property
    def lon(self) -> float:
        """Longitude, degrees east."""
    @property
    def height(self) -> float:
        """Ellipsoidal height, m."""

# ---- observations --------------------------------------------------------------------------

@final
class SnrSeries:
    """SNR time series for one satellite and one S-code"""
    def epochs_iso(self) -> list[str]:
        """Epochs as ISO 8601 strings (computed on demand)"""
    @property
    def satellite(self) -> str:
        """Satellite id, "G05"."""
    @property
    def system(self) -> str:
        """RINEX letter of the constellation."""
    @property
    def code(self) -> str:
        """The S-code, "S1C"."""
    @property
    def times(self) -> list[float]:
        """Unix seconds (file time scale)"""
    @property
    def values(self) -> list[float]:
        """SNR values (dB-Hz)"""

@final
class RinexObsData:
    """Python-exposed RINEX observation data"""
    def satellites(self) -> list[Satellite]:
        """Satellites with observations, by system letter then PRN."""
    def epochs(self) -> list[Epoch]:
        """Every epoch record's epoch, in file order."""
    def first_epoch(self) -> Epoch | None: ...
    def last_epoch(self) -> Epoch | None: ...
    def glonass_fcn(self) -> dict[int, int]:
        """GLONASS slot → frequency channel number, from the header."""
    def observation_types(self, system: str) -> list[str]:
        """Observation codes of a constellation ("C1C", "L1C", ...), by band then attribute."""
    def satellites_by_system(self) -> dict[str, int]:
        """Number of satellites per constellation letter."""
    def snr_codes(self, satellite: str) -> list[str]:
        """S-codes with data for a satellite (e.g. ["S1C", "S2W"])"""
    def get_snr_series(self, satellite: str, code: str | None = None) -> list[SnrSeries]:
        """SNR time series for one satellite: one SnrSeries per S-code, or only
        the requested code. Times are unix seconds in the file's time scale."""
    def snr_columns(self, signal: str) -> dict[str, Any]:
        """One S-code's samples of every satellite as columns that numpy wraps without
        copying: signal "S1C" (every constellation) or "GS1C" (one). Returns a dict:
        time (float64, unix seconds in the file's time scale), satellite (uint16 index
        into satellites), snr (float64, dB-Hz) and satellites (list of str)."""
    @property
    def version(self) -> str:
        """RINEX version text, "3.05"."""
    @property
    def marker_name(self) -> str: ...
    @property
    def receiver_type(self) -> str: ...
    @property
    def antenna_type(self) -> str: ...
    @property
    def approx_position(self) -> Ecef | None:
        """The header's approximate receiver position, m; None when absent."""
    @property
    def interval(self) -> float | None:
        """Sampling interval, s: the header's, else the typical epoch spacing; None when unknown."""
    @property
    def num_epochs(self) -> int: ...
    @property
    def num_satellites(self) -> int: ...

def read_rinex_obs(path: str) -> RinexObsData:
    """Read RINEX observation file"""

def read_rinex_obs_bytes(data: bytes, filename: str) -> RinexObsData:
    """Read RINEX observation from bytes"""

# ---- orbits --------------------------------------------------------------------------------

@final
class Sp3Data:
    """Python-exposed SP3 data"""
    def satellites(self) -> list[str]:
        """Satellite ids of the orbit table."""
    def get_position(self, satellite: str, epoch: Epoch) -> Ecef | None:
        """Interpolated Earth-fixed position at `epoch` (GPS time), m; None outside the table."""
    @property
    def num_satellites(self) -> int: ...
    @property
    def num_epochs(self) -> int: ...
    @property
    def interval(self) -> float:
        """Record spacing, s."""
    @property
    def epochs_read(self) -> int:
        """Distinct epochs with a position record (num_epochs: the header's count)."""

# Orbits for placing satellites: one file's, or several combined per satellite.
_Orbits: TypeAlias = Sp3Data | NavData | Sequence[Sp3Data | NavData]

def read_sp3(path: str) -> Sp3Data:
    """Read SP3 file"""

def compute_elevation(sp3: _Orbits, receiver: Ecef, satellite: str, epoch: Epoch) -> float | None:
    """Compute satellite elevation from SP3 and receiver position

    sp3: Sp3Data, NavData or a sequence of them (precise orbits first where they cover the
    epoch, then broadcast ones, each in the order given)."""

# ---- signals and geometry ------------------------------------------------------------------

def get_frequency(system: str, band: int, fcn: int | None = None) -> float:
    """Get frequency for a GNSS signal"""

def get_wavelength(system: str, band: int, fcn: int | None = None) -> float:
    """Get wavelength for a GNSS signal"""

def calculate_azel(receiver: Ecef, satellite: Ecef) -> tuple[float, float]:
    """Calculate azimuth and elevation"""

def version() -> str:
    """Get library version"""

# ---- multipath -----------------------------------------------------------------------------

@final
class MultipathEstimate:
    """Python-exposed Multipath estimate"""
    @property
    def satellite(self) -> str: ...
    @property
    def system(self) -> str:
        """RINEX letter of the constellation."""
    @property
    def epoch(self) -> str:
        """ISO 8601 text of the epoch."""
    @property
    def mp_value(self) -> float:
        """Code multipath after bias removal, m."""
    @property
    def elevation(self) -> float:
        """Degrees; 45.0 until orbits place the estimate."""
    @elevation.setter
    def elevation(self, value: float) -> None: ...
    @property
    def azimuth(self) -> float:
        """Degrees clockwise from north; 0.0 until orbits place the estimate."""
    @azimuth.setter
    def azimuth(self, value: float) -> None: ...
    @property
    def snr(self) -> float | None:
        """The signal's SNR at the epoch, dB-Hz; None when not recorded."""
    @property
    def signal(self) -> str:
        """The pseudorange code, "C1C"."""

@final
class MultipathStats:
    """Python-exposed Multipath statistics"""
    @property
    def signal(self) -> str:
        """Signal label, "GPSM1C"."""
    @property
    def count(self) -> int: ...
    @property
    def rms(self) -> float:
        """m"""
    @property
    def mean(self) -> float:
        """m"""
    @property
    def std_dev(self) -> float:
        """m"""
    @property
    def min(self) -> float:
        """m"""
    @property
    def max(self) -> float:
        """m"""
    @property
    def weighted_rms(self) -> float:
        """Elevation-weighted RMS, m."""
    @property
    def system(self) -> str: ...
    @property
    def code(self) -> str: ...
    @property
    def cycle_slips(self) -> int:
        """Arc breaks at cycle slips."""

@final
class CycleSlip:
    """Python-exposed Cycle slip"""
    @property
    def satellite(self) -> str: ...
    @property
    def epoch(self) -> str:
        """ISO 8601 text of the epoch."""
    @property
    def magnitude(self) -> float:
        """The jump of the test combination, m (1.0 for a loss-of-lock flag)."""
    @property
    def method(self) -> str:
        """"gf" (geometry-free), "code_phase" or "lli" (loss-of-lock indicator)."""
    @property
    def signal(self) -> str:
        """The phase code, "L1C"."""
    @property
    def system(self) -> str: ...
    @property
    def threshold(self) -> float:
        """The test's threshold, m."""

@final
class AnalysisResults:
    """Python-exposed Analysis results"""
    def total_estimates(self) -> int: ...
    def total_cycle_slips(self) -> int: ...
    def compute_elevations(self, sp3: _Orbits, receiver: Ecef) -> tuple[int, int]:
        """Compute elevations and azimuths for all estimates using SP3 data
        Returns (computed_count, failed_count)
        Estimates below the analyzer's elevation_cutoff stay: statistics_above(cutoff)
        gives the figures above the mask.

        sp3: Sp3Data, NavData or a sequence of them (precise orbits first where they cover
        the epoch, then broadcast ones, each in the order given)."""
    def statistics_above(self, cutoff: float) -> list[MultipathStats]:
        """Statistics of the estimates that compute_elevations placed at or above cutoff
        (degrees), one per signal with any, elevation-weighted. The analyzer's
        elevation_cutoff acts before any elevation is known (every estimate sits at the 45
        degree placeholder until placed), so `statistics` still holds estimates below the
        mask; these are the masked figures, as check_quality gives them."""
    @property
    def estimates(self) -> list[MultipathEstimate]: ...
    @property
    def statistics(self) -> list[MultipathStats]: ...
    @property
    def cycle_slips(self) -> list[CycleSlip]: ...
    @property
    def cycle_slip_counts(self) -> dict[str, int]:
        """Slips per phase signal label ("GPSL1C")."""

@final
class MultipathAnalyzer:
    """Python-exposed Multipath Analyzer"""
    def __new__(cls, obs_data: RinexObsData, elevation_cutoff: float = 10.0,
                systems: Sequence[str] | None = None, bias_window_seconds: float | None = 1500.0,
                min_arc_seconds: float = 300.0, arc_gap_factor: float = 5.0,
                include_codes: Sequence[str] | None = None, exclude_codes: Sequence[str] | None = None,
                max_epochs: int | None = None, detect_cycle_slips: bool = True, ion_delta_base: float = 0.10,
                ion_delta_rate: float = 0.003, cp_delta_base: float = 5.0,
                cp_delta_rate: float = 0.10, isolate_slips: bool = False) -> MultipathAnalyzer:
        """elevation_cutoff (degrees) is applied when the analysis runs, before any elevation
        is known: every estimate then sits at the 45 degree placeholder, so a cutoff up to 45
        keeps them all. Place them with compute_elevations and take statistics_above(cutoff)
        for the masked figures. isolate_slips: a geometry-free slip ends only the arcs of the
        phase that broke, where the other phase stayed consistent in another pair at that
        epoch (both phases otherwise, as by default)."""
    def analyze(self) -> AnalysisResults: ...

# ---- SNR wavelets --------------------------------------------------------------------------

@type_check_only
class PowerArray:
    """Wavelet power, float64 or float32 in C order behind the buffer protocol (numpy.asarray
    wraps it); its own values, or those of the `out` buffer it was written into."""
    def __buffer__(self, flags: int, /) -> memoryview: ...
    @property
    def shape(self) -> tuple[int, int]: ...

@type_check_only
class CwtResult(TypedDict):
    power: list[list[float]]   # (SNR unit)² per scale and sample
    scales: list[float]        # s
    periods: list[float]       # s
    coi: list[float]           # cone of influence, s per sample

@type_check_only
class CwtArrayResult(TypedDict):
    power: PowerArray
    scales: list[float]
    periods: list[float]
    coi: list[float]

@type_check_only
class ScalogramResult(TypedDict):
    t: list[float]             # s
    periods: list[float]       # s
    power: list[list[float]]   # per period and column
    significance: list[float]  # 95 % red-noise level per period
    coi: list[float]           # s per column
    interval: float            # s

@type_check_only
class ScalogramArrayResult(TypedDict):
    t: list[float]
    periods: list[float]
    power: PowerArray
    significance: list[float]
    coi: list[float]
    interval: float

@type_check_only
class FresnelFootprint(TypedDict):
    sat: str
    az: float                  # degrees
    el: float                  # degrees
    a: float                   # semi-major axis, m
    b: float                   # semi-minor axis, m
    dist: float                # distance of the specular point from the antenna foot, m

def morlet_cwt(y: Sequence[float], dt: float, dj: float = 0.125, s0: float | None = None) -> CwtResult:
    """Morlet continuous wavelet transform (Torrence & Compo 1998).
    Returns {"power", "scales", "periods", "coi"}; `power` has one row per scale."""

def band_power(y: Sequence[float], dt: float, bands: Sequence[tuple[float, float]],
               dj: float = 0.125) -> list[list[float]]:
    """Scale-averaged wavelet power of `y` for each `(lo, hi)` period band (s)."""

def red_noise_significance(y: Sequence[float], dt: float, periods: Sequence[float],
                           confidence: float = 0.95) -> list[float]:
    """Red-noise significance level per period (T&C eq. 16-18)."""

def period_bands(dt: float) -> list[tuple[float, float]]:
    """Interval-adaptive period bands (s) for SNR band power."""

def detrend_arc(t: Sequence[float], values: Sequence[float], max_order: int = 9) -> tuple[list[float], int]:
    """Remove the best polynomial trend (order 2..max_order). Returns (residual, order)."""

def split_arcs(times: Sequence[float], dt: float, gap_factor: float = 5.0) -> list[tuple[int, int]]:
    """Split increasing times into contiguous arcs at gaps > gap_factor·dt.
    Returns (start, stop) index pairs."""

def fresnel_zone(elevation: float, antenna_height: float, wavelength: float | None = None) -> tuple[float, float, float]:
    """First Fresnel zone (a, b, distance) in metres for a horizontal reflector
    `antenna_height` below the antenna. Wavelength defaults to GPS L1."""

def fresnel_map(tracks: Sequence[tuple[str, Sequence[float], Sequence[float]]], antenna_height: float,
                min_elevation: float = 5.0, wavelength: float | None = None) -> list[FresnelFootprint]:
    """Fresnel footprints along satellite tracks, one per 10°×10° az/el cell.
    `tracks` is a list of (satellite, azimuths, elevations) in degrees.
    Returns dicts with keys sat, az, el, a, b, dist."""

def scalogram(t: Sequence[float], values: Sequence[float], interval: float,
              max_columns: int = 600) -> ScalogramResult:
    """Wavelet scalogram of the longest arc: {"t", "periods", "power",
    "significance", "coi", "interval"}. Needs at least 40 samples."""

def analyze_snr_wavelets(obs: RinexObsData, satellites: Sequence[str] | None = None,
                         interval: float | None = None,
                         bands: Sequence[tuple[float, float]] | None = None) -> dict[str, Any]:
    """δSNR residuals and band power per satellite, computed in parallel.
    Returns {"bands", "interval", "residuals": {sat: {code, t0, t, v, orders}},
    "band_power": {sat: {t, power}}}."""

_PowerDtype: TypeAlias = Literal["float64", "float32"]

def morlet_cwt_array(y: Sequence[float], dt: float, dj: float = 0.125, s0: float | None = None, *,
                     dtype: _PowerDtype = "float64", out: Buffer | None = None) -> CwtArrayResult:
    """morlet_cwt with `power` as a PowerArray of shape (scales, n): float64 in C order
    that numpy.asarray wraps without copying. Returns {"power", "scales", "periods", "coi"}.
    dtype="float32" computes the power in single precision (half the memory); `out`, a
    writable C-contiguous buffer of that shape and item type, receives the values in place."""

def band_power_array(y: Sequence[float], dt: float, bands: Sequence[tuple[float, float]],
                     dj: float = 0.125, *, dtype: _PowerDtype = "float64",
                     out: Buffer | None = None) -> PowerArray:
    """band_power as a PowerArray of shape (bands, n): float64 in C order that
    numpy.asarray wraps without copying. dtype="float32" and `out` as for morlet_cwt_array."""

def scalogram_array(t: Sequence[float], values: Sequence[float], interval: float,
                    max_columns: int = 600, *, dtype: _PowerDtype = "float64",
                    out: Buffer | None = None) -> ScalogramArrayResult:
    """scalogram with `power` as a PowerArray of shape (periods, columns): float64 in
    C order that numpy.asarray wraps without copying. dtype="float32" and `out` as for
    morlet_cwt_array."""

# ---- broadcast navigation ------------------------------------------------------------------

@final
class NavData:
    """Broadcast navigation messages of a RINEX navigation file. Positions are Earth-fixed at
    epochs in GPS time; WGS84, GTRF, CGCS2000 and PZ-90.11 are taken as one frame."""
    def satellites(self) -> list[str]: ...
    def get_position(self, satellite: str, epoch: Epoch) -> Ecef | None:
        """Earth-fixed position (Ecef, m) at an epoch in GPS time, or None outside the
        validity of every healthy ephemeris of the satellite."""
    def get_clock(self, satellite: str, epoch: Epoch) -> float | None:
        """Satellite clock offset, s (polynomial and relativistic term, no group delay)."""
    @property
    def version(self) -> float:
        """RINEX version of the file."""
    @property
    def leap_seconds(self) -> int | None:
        """GPS − UTC, s, as the file states it."""
    @property
    def num_satellites(self) -> int: ...
    @property
    def num_ephemerides(self) -> int:
        """Healthy ephemerides kept, all satellites."""
    @property
    def ionosphere(self) -> dict[str, list[float]]:
        """Ionospheric parameters by the header's names ("GPSA", "GAL", "BDSA", ...)."""
    @property
    def time_corrections(self) -> dict[str, tuple[float, float, int, int]]:
        """Time-system corrections by name ("GPUT", ...): (a0 s, a1 s/s, reference seconds of
        week, reference week)."""
    @property
    def record_counts(self) -> dict[str, int]:
        """Records read, by kind, system and message ("EPH G LNAV")."""

def read_nav(path: str) -> NavData:
    """Read a RINEX navigation file (2.10/2.11, 3.0x, 4.00; plain, gzip or compress)"""

# ---- quality check and columns ---------------------------------------------------------------

@type_check_only
class ColumnArray:
    """One column of a table behind the buffer protocol (numpy.asarray wraps it without copying);
    len() is the row count."""
    def __buffer__(self, flags: int, /) -> memoryview: ...
    def __len__(self) -> int: ...

@final
class QualityReport:
    """Station quality report (see to_dict)"""
    def to_dict(self) -> dict[str, Any]:
        """The report as plain dicts, lists, str, int, float, bool and None (JSON-ready);
        schema_version names the layout (see docs/quality.md)."""
    def epoch_columns(self) -> dict[str, ColumnArray]:
        """One row per distinct epoch as columns numpy wraps without copying: time
        (float64, unix seconds in the file's time scale), satellites, above_mask,
        observations, slips (uint32) and expected (int32, -1 without elevations)."""
    def cell_columns(self) -> dict[str, Any]:
        """Multipath per signal and sky cell as columns: signal (uint16 index into
        signals), azimuth and elevation (float64, lower cell edges in degrees), count
        (uint32), rms and mean (float64, m), signals (list of str)."""
    @property
    def marker(self) -> str: ...
    @property
    def elevation_cutoff(self) -> float:
        """The elevation mask, degrees."""
    @property
    def elevations(self) -> bool:
        """Whether orbits and a receiver position placed the satellites."""

def check_quality(obs: RinexObsData, orbits: _Orbits | None = None, elevation_cutoff: float = 10.0,
                  receiver: Ecef | None = None) -> QualityReport:
    """Station quality check of an observation file: span, gaps and completeness, cycle slips,
    multipath and SNR under the elevation mask (degrees). orbits: Sp3Data or NavData, a
    sequence of them (per satellite and epoch the first precise orbit that covers it, else
    the first broadcast one) or None; receiver: Ecef, default the header's approximate
    position. Without orbits or a receiver position the figures the mask decides are absent.
    Returns a QualityReport."""

def estimate_columns(results: AnalysisResults) -> dict[str, Any]:
    """The estimates of an AnalysisResults as columns (ColumnArray) that numpy wraps without
    copying, one row per estimate in the order of `estimates`: time (float64, unix s in the
    file's time scale), satellite (uint16 index into satellites), signal (uint16 index into
    signals, labels such as GPSM1C), mp (float64, m), elevation and azimuth (float64, degrees),
    snr (float64, dB-Hz, NaN where absent); satellites and signals (list of str)."""

# ---- reflector heights ---------------------------------------------------------------------

@final
class ReflectorHeights:
    """Reflector heights of a station, per arc (see arcs, columns, daily, to_dict)"""
    def to_dict(self) -> dict[str, Any]:
        """The run as plain dicts, lists, str, int, float, bool and None (JSON-ready,
        no NaN): settings, notes, every arc, and the daily figures (see docs/reflection.md)."""
    def columns(self) -> dict[str, Any]:
        """One row per arc as columns numpy wraps without copying: time, height, amplitude, ...
        (float64; NaN where an arc has no height), satellite and signal (uint16 indices into
        satellites and signals), rejection (uint8 index into rejections, 0: accepted)."""
    def daily(self, knot_spacing: float = 2.0) -> dict[str, Any]:
        """Per signal and over all: arcs, accepted, median height and 1.4826 MAD (m); and the
        sub-daily series of accepted arcs with the height-rate correction from a cubic
        B-spline of H(t) with knots about every knot_spacing hours (rate in m/s; corrected
        is the height less the change's share, about edot_factor * rate)."""
    def series(self, arc: int) -> dict[str, ColumnArray]:
        """The samples of arc i as analysed: time (unix s), elevation and azimuth
        (degrees), x = sin(e) / (wavelength / 2) and the detrended linear SNR."""
    def periodogram(self, arc: int) -> dict[str, Any]:
        """The Lomb-Scargle periodogram of arc i over the height window: height (m),
        power and amplitude columns, and the refined peak."""
    @property
    def marker(self) -> str: ...
    @property
    def arcs(self) -> list[dict[str, Any]]:
        """Every arc, accepted or with its rejection, as a dict (see docs/reflection.md)."""
    @property
    def notes(self) -> list[str]:
        """Satellites left out and why."""

def reflector_heights(obs: RinexObsData | SnrTable, orbits: _Orbits | None, receiver: Ecef | None = None, *,
                      elevations: Sequence[tuple[float, float]] | None = None,
                      azimuths: Sequence[tuple[float, float]] | None = None,
                      heights: Sequence[float] | None = None, signals: Sequence[str] | None = None,
                      frequencies: Sequence[int] | None = None, refraction: bool = True,
                      detrend_degree: int = 2, min_points: int = 20, edge_tolerance: float = 2.0,
                      max_duration: float = 75.0, max_gap: float = 10.0, min_peak_to_noise: float = 2.8,
                      edge_margin: float = 0.1, min_amplitude: float | None = None,
                      settings: dict[str, Any] | str | os.PathLike[str] | None = None,
                      detrend_elevations: tuple[float, float] | None = None,
                      min_window_points: int = 15) -> ReflectorHeights:
    """Reflector heights (m, antenna phase centre to the reflecting surface) from the SNR of every
    signal: arcs per satellite and SNR code cut at gaps over max_gap minutes and where the
    elevation turns, inside each elevation window [(min, max) degrees, default [(5, 25)]] and
    the azimuth sector of their mean azimuth [(start, end) degrees, default all round]; the
    peak of the Lomb-Scargle periodogram of the detrended SNR against sin(e)/(lambda/2) in the
    height window (default (0.5, 8) m). obs: RinexObsData, or an SnrTable with orbits=None;
    orbits: Sp3Data or NavData or a sequence of them; receiver: Ecef, default the header's
    position. signals: SNR codes ('S1C' or 'GS1C'); frequencies: frequency numbers (1, 2,
    20, 5, 101, ...). The direct signal: a polynomial of detrend_degree in elevation, fitted
    with the ripple over the window, or first over the pass's samples in detrend_elevations
    ((min, max) degrees, may reach past the window). Quality tests: min_points samples fitted
    and min_window_points in the window, within edge_tolerance degrees of both
    window edges, at most max_duration minutes, peak edge_margin m inside the height window,
    amplitude at least min_amplitude (default per band), peak-to-noise at least
    min_peak_to_noise. settings: the reference tool's station json (dict or path); arguments
    given other than their defaults win over it. Returns a ReflectorHeights."""

@final
class SnrTable:
    """An SNR table of the reflectometry tools, read by read_snr_table"""
    def signals(self) -> list[str]:
        """The signals of the table, as system letter and SNR code ("GS1C", "ES5X")."""
    @property
    def station(self) -> str: ...
    @property
    def year(self) -> int: ...
    @property
    def day(self) -> int: ...
    @property
    def rows(self) -> int: ...

def read_snr_table(path: str) -> SnrTable:
    """Reads an SNR table of the reflectometry tools (layouts 66, 88, 99, 50; plain or gzip):
    per line satellite number, elevation, azimuth, seconds of the day, elevation rate and the
    SNR columns S6, S1, S2, S5, S7, S8. The day comes from a '% day' line, else the name
    ssssDDD0.YY.snrNN; '% codes' lines name each satellite's column codes.
    Returns an SnrTable for reflector_heights (with orbits=None)."""

def write_snr_table(obs: RinexObsData | str | os.PathLike[str],
                    orbits: Sp3Data | NavData | Sequence[Sp3Data | NavData], path: str, *,
                    layout: int = 66, receiver: Ecef | None = None, source: str | None = None) -> dict[str, Any]:
    """Writes the SNR table of the reflectometry tools for an observation file: per satellite and
    epoch its number (GPS 1-99, GLONASS 101-, Galileo 201-, BeiDou 301-), geometric elevation
    and azimuth, seconds of the first epoch's day, elevation rate (degrees/s) and SNR columns
    S6 S1 S2 S5 S7 S8. layout: 66 (below 30 degrees), 88 (all), 99 (5-30), 50 (below 10). Each
    column holds one code per satellite (GPS L2: L2C before W, P); '% codes' lines name them.
    gzip'd when path ends in .gz. obs: RinexObsData, or the file's path (str or os.PathLike),
    then read for its SNR alone (faster; as read_rinex_obs fails, and ValueError for a file
    with no epochs). orbits: Sp3Data or NavData or a sequence; receiver: Ecef, default the
    header's position; source: a name for the first line. Returns a dict: path, layout, rows,
    codes (per satellite the codes of its columns), notes."""

def lomb_scargle(x: Sequence[float], y: Sequence[float], frequencies: Sequence[float]) -> dict[str, ColumnArray]:
    """The Lomb-Scargle periodogram of unevenly sampled y(x), exact at each angular frequency
    (radians per unit of x), the data taken about zero: power (float64, A^2 N / 4 for a
    sinusoid of amplitude A) and amplitude of the best-fitting sinusoid (float64, units of y)."""
