// facetgrade: parametric cut stones.  generateStone builds the closed
// triangle mesh of a round brilliant, an oval, a princess, an emerald, an
// asscher, a radiant, a cushion, a marquise, a pear, a heart or a trillion
// cut from a few proportions, ready for gradeMesh or for a mesh file.  Every
// stone is convex except the heart (its cleft).
//
// Frame: the table faces +z, the girdle lies around z = 0 and the stone is
// centred on the z axis; the length runs along x and the width along y.
// Lengths are in millimetres, angles in degrees, percentages of the width.
//
// Every facet plane becomes one convex polygon that is split into triangles
// counter-clockwise seen from outside (the normal of each triangle points
// outward).  Corners are shared bit for bit between neighbouring facets, so
// every directed edge A->B of the mesh meets its reverse B->A exactly once.
// Each triangle carries the unit outward normal of its facet plane; sortKey,
// reserved and facetClass stay 0.
//
// Conventions of the proportions:
// - size: the girdle width across its flats (the y extent); the diameter of a
//   round.  The length (x extent) is ratio * size (a trillion with curved
//   sides: ratio is its corner triangle's, see below).
// - tablePct: the straight-sided cuts, marquise, pear, heart and trillion:
//   the table's width (its y extent), as the stone's own geometry reports it.
//   Round and oval, as `measure` reports it (Convention::Measured, the
//   default): the table octagon across its corners, as a percentage of the
//   equivalent diameter (the diameter of the circle with the girdle
//   polygon's area); with Convention::AcrossFlats: the octagon across its
//   flats, as a percentage of the girdle width.
// - girdlePct: the vertical girdle thickness.  Straight-sided cuts have an
//   even girdle.  Round and oval: measured at the points where the crown and
//   pavilion mains touch the girdle (the halves meet the girdle at that same
//   height at the half junctions); under the middle of each upper and lower
//   half the planar halves cut into the girdle, so it is thinner there (by
//   about 1.7 % of the diameter for the default angles).  The same holds for
//   the cushion, marquise, pear, heart and trillion, whose halves by the
//   points cut deepest.  A girdle too thin to survive under the halves is
//   rejected.
// - crownAngle / pavilionAngle: the crown and pavilion mains of the brilliant
//   patterns (round, oval: the 8 mains; princess, radiant: the 4 corner
//   mains running from the girdle corners to the culet; marquise, pear,
//   heart, trillion: every crown main but the point mains, and the pavilion
//   mains across the width); for step crowns and
//   step pavilions the angle of the step at the girdle, every further step
//   being crownStepDrop / pavilionStepDrop shallower.  Steps share the
//   horizontal distance between girdle and table (crown) or girdle and keel
//   (pavilion) evenly.
// - starPct: how far the star tips reach from the table edge towards the
//   girdle (horizontally, along the star's azimuth).
// - lowerHalfPct: how far the lower halves reach from the girdle towards the
//   culet (horizontally); for princess and radiant the same for the tips of
//   the side (chevron) facets.
// - culetPct: the width of the culet facet (y extent); 0 gives a pointed
//   culet (round, oval, princess, radiant, asscher) or a keel line (emerald);
//   cushion, marquise, pear, heart and trillion: always 0 (pointed).
//   Round and oval take it like the table: across the culet octagon's
//   corners over the equivalent diameter, or across its flats over the
//   girdle width with Convention::AcrossFlats.
// - cornerPct: the leg of each 45-degree cut corner along the sides.
//
// The round brilliant: table, 8 stars, 8 crown mains at azimuths 0, 45, ...,
// 16 upper halves, girdleSegments vertical girdle planes (the first centred
// on azimuth 0), 8 pavilion mains, 16 lower halves and an optional culet.
// The stars meet at the table's octagon corners; the upper halves run from
// the star tips to the girdle and meet the girdle level with the crown mains
// ("even girdle"); the lower halves run from the girdle to lowerHalfPct of
// the way to the culet, which makes them a little steeper than the mains.
// The oval is the round stretched along x by the ratio.
//
// The cushion is a brilliant on the rounded-square outline
// |x/a|^3 + |y/b|^3 = 1 (a = ratio * b): 8 crown mains at the crown angle
// (on the sides and the corners), running the same horizontal distance from
// the girdle to the table all round, the table's share of the width setting
// that distance; stars reaching starPct of the way down from the table (in
// height) on the ridges between the mains; 16 upper halves; vertical girdle
// planes tangent to the outline; 8 pavilion mains at the pavilion angle and
// 16 lower halves reaching lowerHalfPct of the way down to the point; no
// culet facet.
//
// The marquise (two arcs meeting in two points), the pear (a half circle
// and two arcs meeting in a point), the heart (two lobes, a cleft between
// them, and two arcs meeting in the point; built as the half on +y and its
// mirror image) and the trillion (a triangle whose sides bulge outward by
// curvePct of their length; ratio is its corner triangle's base over its
// height, 2 / sqrt 3 equilateral, and the outline is scaled to the width)
// are brilliants on their outlines:
// - crown mains on stations round the outline (8; the heart 11, the
//   trillion 6: the points and the sides' middles) at the crown angle,
//   running the same horizontal distance to the table, set so that the
//   table's y extent is tablePct; at a point the main is a point facet whose
//   table corner lies 1.2 times as far in as where the outline's sides,
//   moved in by that distance, meet, so it comes out shallower;
// - a star between neighbouring mains, starPct of the way down from table
//   to girdle (in height) on their ridge; two upper halves between them;
// - girdle planes tangent to the outline, their normals a segment of
//   girdleSegments per full turn apart (a straight side: one plane);
// - pavilion mains meeting in a pointed culet (under the widest line of
//   the marquise, the pear and the trillion's corner triangle's incentre;
//   the heart's under the middle of its length): the mains across the width
//   (facing y) at the pavilion angle, the others as steep as reaching the
//   culet needs, the point mains shallower; two lower halves between
//   neighbouring mains reaching lowerHalfPct of the pavilion's depth.
// A stretch of straight side carries no halves; between two straight sides
// the point's pavilion main runs through the places where the sides' mains
// reach lowerHalfPct of the depth, the point mains meeting in the culet.
// The girdle must survive the halves' cut (like the round's); no culet facet.
//
// Every function here is reentrant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::generate {

// ---- shapes ------------------------------------------------------------------

enum class Shape { Round, Oval, Princess, Emerald, Asscher, Radiant, Cushion, Marquise, Pear, Heart, Trillion };

// "round", "oval", "princess", "emerald", "asscher", "radiant", "cushion",
// "marquise", "pear", "heart", "trillion", in the order of Shape.
std::vector<std::string> shapeNames();
std::string shapeName(Shape shape);
bool shapeFromName(const std::string& name, Shape& shape);

// ---- parameters ----------------------------------------------------------------

// How the round and the oval take tablePct and culetPct (see above).
enum class Convention {
    Measured,     // as `measure` and the grading report them
    AcrossFlats,  // across the octagons' flats, over the girdle width
};

// The members' defaults are the round brilliant's; defaultParams gives the
// defaults of every shape.
struct StoneParams {
    Shape shape = Shape::Round;
    double size = 6.45;           // mm, girdle width across its flats
    double ratio = 1.0;           // length / width (every shape but the round)
    double tablePct = 56.0;
    double crownAngle = 34.5;
    double pavilionAngle = 40.8;
    double girdlePct = 3.0;
    double starPct = 50.0;        // round, oval
    double lowerHalfPct = 77.0;   // round, oval, princess, radiant
    double culetPct = 0.0;
    int girdleSegments = 64;      // the brilliants: a multiple of 16, at least 32
    double cornerPct = 0.0;       // princess, emerald, asscher, radiant
    int crownSteps = 3;           // princess, emerald, asscher, radiant
    int pavilionSteps = 3;        // emerald, asscher: steps; princess, radiant: side facets per side
    double crownStepDrop = 10.0;  // degrees between neighbouring crown steps
    double pavilionStepDrop = 7.0;
    Convention convention = Convention::Measured;

    // Placement, applied to the finished mesh in this order: upside down
    // (a half turn about y, table facing -z), tilt about x, rotation about
    // z, then the offset.
    bool upsideDown = false;
    double tilt = 0.0;
    double rotation = 0.0;
    Vec4 offset;

    // Each triangle is split into subdivision^2 coplanar triangles (1: none),
    // like the dense meshes of a scanner.
    int subdivision = 1;

    // Trillion: how far each side bulges outward (the arc's height over the
    // side), % of the side's length; 0 gives straight sides.
    double curvePct = 0.0;
};

StoneParams defaultParams(Shape shape);

// Resets params to the defaults of the named shape (placement included);
// false, with params untouched, for an unknown name.
bool paramsForShape(const std::string& name, StoneParams& params);

// Why the parameters cannot give a stone, or "" when they are fine as far as
// can be told before building (generateStone checks the rest).
std::string checkParams(const StoneParams& params);

// ---- parameters by name ----------------------------------------------------------

// The numeric parameters under the names the tool's options use ("size",
// "ratio", "table", "crown", "pavilion", "girdle", "star", "lower-half",
// "culet", "corner", "crown-step-drop", "pavilion-step-drop", "tilt",
// "rotation", "segments", "crown-steps", "pavilion-steps", "subdivide",
// "curve"), in that order.
enum class ParamUnit { Millimetre, Ratio, Percent, Degree, Count };

struct ParamInfo {
    const char* name;
    ParamUnit unit;
    bool integer;       // the value is a whole number
    const char* help;   // one line
};

const std::vector<ParamInfo>& paramInfos();
// The entry of a name, or nullptr.
const ParamInfo* findParam(std::string_view name);

// Whether the shape's design uses the parameter (placement and subdivision
// apply to every shape).
bool usesParam(Shape shape, std::string_view name);

// The parameter's value, as a double; NaN for an unknown name.
double paramValue(const StoneParams& params, std::string_view name);
// Sets a parameter; false (params untouched) for an unknown name or a
// value that is not a whole number where one is needed.
bool setParam(StoneParams& params, std::string_view name, double value);

// ---- the stone -------------------------------------------------------------------

// The stone's triangles.  Throws std::invalid_argument with a one-line
// reason when the parameters are out of range or do not give every facet
// of the design a proper polygon.
std::vector<Facet> generateStone(const StoneParams& params);

}  // namespace facetgrade::generate
