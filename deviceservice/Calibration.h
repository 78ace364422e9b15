// Pen calibration transforms of the device service: the whole-screen
// fixed-point projective pipeline over a _CALIB_DATA record, the grid of
// perspective-mapped quadrilaterals, and the mappings of a normalised point
// to pointer pixels and to desktop-normalised client coordinates.
//
// Calibration records come from files and clients, so every transform checks
// its divisors and sizes: a record that cannot be applied makes the point fail
// to map instead of trapping.
#pragma once

#include "NuvraBoardProtocol.h"

#include <cstdint>

class QuadGrid;

// Largest normalised coordinate.
constexpr unsigned short kCalibOutputMax = 0x7FFF;

// Whole-screen transform of a raw board point (or a slate point). Returns
// whether the point maps; the outputs (0..0x7FFF) are written only then.
bool Calibrate(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
               const _CALIB_DATA* data, bool slate);

// Quad-grid transform over columns x rows regions in row-major order (the
// array must hold that many; more than kMaxQuadRegions never maps).
bool CalibrateEx(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                 unsigned char columns, unsigned char rows, const _calibration_quad_region* regions,
                 bool slate);

// The same transform over a grid indexed by QuadGrid: identical results,
// found faster, the search starting at the region hit last.
bool CalibrateEx(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                 const QuadGrid& grid, bool slate);

// Search index of a quad grid: each quadrilateral's bounding box (a point
// outside it is outside the quadrilateral; a chain whose fifth point does not
// close it is bounded in y only) and a coarse raster over all boxes
// listing, per cell, the regions whose boxes reach into it. A finer raster
// names, per cell, the region that holds every point of the cell where no
// region before it can hold any; elsewhere the search starts at the region
// hit last. Either way the result is the first region in index order that
// holds the point, as the linear search finds it.
class QuadGrid {
public:
    // Indexes the regions in place; they must outlive the grid or the next assign.
    void assign(unsigned char columns, unsigned char rows, const _calibration_quad_region* regions);

    unsigned char columns() const { return columns_; }
    unsigned char rows() const { return rows_; }
    const _calibration_quad_region* regions() const { return regions_; }
    // calib::selectQuad with the same result; remembers the region hit.
    int select(int64_t px, int64_t py, int64_t* dx, int64_t* dy) const;

private:
    static constexpr int kCells = 32;   // raster cells per axis
    static constexpr int kFineCells = 128;   // fine raster cells per axis
    struct Box {
        int64_t x0, y0, x1, y1;   // absolute board units, x0 <= x < x1, y0 <= y < y1
    };
    struct Mask {
        uint64_t bits[2];         // bit i: region i
    };
    bool inPolygon(int i, int64_t px, int64_t py) const;
    const Mask* cellOf(int64_t px, int64_t py) const;
    void fillFineRaster();
    int firstHolder(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const;
    bool holdsRectangle(int i, int64_t x0, int64_t y0, int64_t x1, int64_t y1) const;

    unsigned char columns_ = 0, rows_ = 0;
    int count_ = 0;
    const _calibration_quad_region* regions_ = nullptr;
    Box boxes_[nuvra::kMaxQuadRegions] = {};
    Box extent_{0, 0, 0, 0};     // union of the boxes
    int shiftX_ = 0, shiftY_ = 0;
    Mask cells_[kCells * kCells] = {};
    Mask open_{};                // regions whose quadrilateral is not closed: not in the raster
    int fineShiftX_ = 0, fineShiftY_ = 0;
    uint8_t fine_[kFineCells * kFineCells] = {};   // region + 1, or 0: search
    mutable int hint_ = 0;
};

// The built-in record used until a calibration arrives. Indexes 34 and 35
// are 0 here; nothing reads them.
_CALIB_DATA DefaultCalibData();

// Pointer pixel of a normalised point on the calibrated screen.
void CalibToPixel(const _CALIB_DATA& data, unsigned short nx, unsigned short ny, int& px, int& py);

// Normalised screen point rescaled to the whole desktop for clients; an axis
// whose screen or desktop size is 0 is passed through unchanged.
void CalibToDesktop(const _CALIB_DATA& data, unsigned short nx, unsigned short ny,
                    unsigned short& dx, unsigned short& dy);

// The stages of both transforms, exposed for the tests. All values are signed
// 64-bit unless noted; see Calibration.cpp for the exact rounding of each.
namespace calib {

// a * b / c with the pipeline's special cases and truncations.
int64_t IMulDiv32(int64_t a, int64_t b, int64_t c);
// Quotient of the carry-less 32 x 32-bit product of a and b by c.
int64_t scale(int64_t a, int64_t b, int64_t c);
// v << n; 0 for a shift outside 0..63.
int64_t powe(int64_t v, int64_t n);
// Rescales c from p to q fraction bits.
int64_t convert(int64_t q, int64_t p, int64_t c);

// out = matrix (row by row) x in, each product truncated to 32 bits.
void if4vectormul(const int64_t matrix[16], const int64_t in[4], int64_t out[4]);
// Brings v to w = 2^p; false when w is 0.
bool ifhomogenize(int64_t v[4], int64_t p);
// Canonical view volume test widened by k.
bool cvvclip(const int64_t v[4], int64_t p, int64_t k);
// Perspective divide of x and y by -z (clip guarantees z < 0).
void cvvproject(int64_t v[4], int64_t p);
// Projected point to normalised output via the viewport; false when the
// screen rectangle of the record is empty.
bool formatex(const int64_t v[4], const _CALIB_DATA& data, int64_t* outX, int64_t* outY);

// Sign of the cross product: > 0 when (px, py) is left of the edge (x0, y0) -> (x1, y1).
int64_t isLeft(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t px, int64_t py);
// Winding-number test against a closed 5-point quadrilateral.
bool ptInPolygon(int64_t px, int64_t py, const _calibration_point polygon[5]);
// Region holding (px, py) with the point relative to its origin; -1 when none.
int selectQuad(int64_t px, int64_t py, const _calibration_quad_region* regions, int count,
               int64_t* dx, int64_t* dy);
// The fallback of selectQuad: the first region whose bounding rectangle holds the point.
int selectHitRect(int64_t px, int64_t py, const _calibration_quad_region* regions, int count,
                  int64_t* dx, int64_t* dy);
// Screen pixel (relative to the screen) of a point relative to the region's
// origin; false when the perspective denominator is 0.
bool transformToRect(int64_t dx, int64_t dy, const _calibration_quad_region& region,
                     int64_t* outX, int64_t* outY);

} // namespace calib
