"""A readable summary of what the module computes for a site.

    scripts/demo [path/to/station.rnx]
"""
import sys

import kestrune_mp as km


def main(argv):
    print(f"kestrune_mp {km.version()}")
    receiver = km.Geodetic(46.877, 7.465, 956.4).to_ecef()
    print(f"Receiver: {receiver} = {receiver.to_geodetic()}")
    for sys_letter, band in [("G", 1), ("G", 2), ("G", 5), ("E", 1), ("E", 5), ("E", 8), ("C", 2), ("R", 1)]:
        f = km.get_frequency(sys_letter, band)
        print(f"  {km.GnssSystem(sys_letter).name:8} band {band}: {f / 1e6:9.3f} MHz, "
              f"wavelength {km.get_wavelength(sys_letter, band):.4f} m")
    epoch = km.Epoch.parse("2021-01-01T00:00:30Z")
    week, sow = epoch.to_gps_time()
    print(f"Epoch {epoch}: GPS week {week}, {sow:.1f} s of week, JD {epoch.julian_date():.6f}")


if __name__ == "__main__":
    main(sys.argv[1:])
