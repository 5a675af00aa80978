#pragma once
// Lengths between millimetres and PostScript points (1 pt = 1/72 in = 25.4/72 mm).
namespace tarvo::util {

inline constexpr double PT_PER_MM = 72.0 / 25.4;

constexpr double mm_to_pt(double mm) { return mm * 72.0 / 25.4; }
constexpr double pt_to_mm(double pt) { return pt / 72.0 * 25.4; }

}  // namespace tarvo::util
