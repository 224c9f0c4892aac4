// Point and segment tests on integer points of the horizontal plane, used to cull blocks against
// the view triangle. All arithmetic is 32-bit two's complement and wraps, so far-away coordinates
// give a defined (if geometrically meaningless) answer instead of undefined behaviour.
#pragma once

#include <cstdint>
#include <span>

namespace trelvik::client {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Segment {
    Point first;
    Point second;
};

// Where a point lies with respect to a closed ring; the values are the codes callers compare to.
enum class RingPlace : std::uint8_t { Boundary = 0, Inside = 1, Outside = 2 };

// True when the two segments share at least one point, end points included.
bool segments_intersect(Segment s, Segment t);

// The ring's last point must repeat its first; the ring is not closed here.
RingPlace point_in_polygon(Point p, std::span<const Point> ring);

// True only strictly inside: a point on an edge or a vertex is outside.
bool point_in_triangle(Point a, Point b, Point c, Point p);

}  // namespace trelvik::client
