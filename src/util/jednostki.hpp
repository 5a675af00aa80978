#pragma once
// Lengths between millimetres, inches and PostScript points (1 pt = 1/72 in = 25.4/72 mm).
namespace tarvo::util {

inline constexpr double MM_PER_INCH = 25.4;
inline constexpr double PT_PER_INCH = 72.0;
inline constexpr double PT_PER_MM = PT_PER_INCH / MM_PER_INCH;
inline constexpr double MM_PER_PT = MM_PER_INCH / PT_PER_INCH;

constexpr double mm_to_pt(double mm) { return mm * PT_PER_INCH / MM_PER_INCH; }
constexpr double pt_to_mm(double pt) { return pt / PT_PER_INCH * MM_PER_INCH; }
constexpr double mm_to_in(double mm) { return mm / MM_PER_INCH; }
constexpr double in_to_mm(double in) { return in * MM_PER_INCH; }
// The renderer's scale (pixels per point) for a resolution in dots per inch.
constexpr double px_per_pt(double dpi) { return dpi / PT_PER_INCH; }

}  // namespace tarvo::util
