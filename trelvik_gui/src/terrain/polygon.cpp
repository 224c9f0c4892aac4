#include "terrain/polygon.hpp"

#include <algorithm>
#include <array>

#include "wire/wrapping.hpp"

namespace trelvik::client {
namespace {

enum class Turn { Clockwise, Straight, CounterClockwise };

Turn turn_class(std::int32_t value) {
    if (value > 0) return Turn::CounterClockwise;
    if (value < 0) return Turn::Clockwise;
    return Turn::Straight;
}

// Orientation of r against the directed line a -> b; only its sign class is meaningful.
Turn orient(Point a, Point b, Point r) {
    const std::int32_t left = wrapping_mul(wrapping_sub(r.y, b.y), wrapping_sub(b.x, a.x));
    const std::int32_t right = wrapping_mul(wrapping_sub(r.x, b.x), wrapping_sub(a.y, b.y));
    return turn_class(wrapping_add(left, right));
}

// The collinearity test written as an equality of the two products, as orient's zero case.
bool on_line(Point p, Point a, Point b) {
    return wrapping_mul(wrapping_sub(p.y, b.y), wrapping_sub(b.x, a.x)) ==
           wrapping_mul(wrapping_sub(p.x, b.x), wrapping_sub(b.y, a.y));
}

bool in_box(Point p, Segment s) {
    return std::min(s.first.x, s.second.x) <= p.x && p.x <= std::max(s.first.x, s.second.x) &&
           std::min(s.first.y, s.second.y) <= p.y && p.y <= std::max(s.first.y, s.second.y);
}

}  // namespace

bool segments_intersect(Segment s, Segment t) {
    const Point p1 = s.first;
    const Point p2 = s.second;
    if (p1 == p2) return on_line(p1, t.first, t.second) && in_box(p1, t);

    const Turn o1 = orient(p1, p2, t.first);
    const Turn o2 = orient(p1, p2, t.second);
    if (o1 == o2) {
        if (o1 != Turn::Straight) return false;
        return in_box(t.first, s) || in_box(t.second, s) || in_box(p2, t);
    }
    return orient(t.first, t.second, p1) != orient(t.first, t.second, p2);
}

RingPlace point_in_polygon(Point p, std::span<const Point> ring) {
    if (ring.empty()) return RingPlace::Outside;
    if (ring.size() == 1) return ring[0] == p ? RingPlace::Boundary : RingPlace::Outside;

    unsigned crossings = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Segment edge{ring[i], ring[i + 1]};
        const auto [x1, y1] = edge.first;
        const auto [x2, y2] = edge.second;
        if (on_line(p, edge.first, edge.second) && in_box(p, edge)) return RingPlace::Boundary;

        // An edge that ends on p's horizontal line counts only when its other end lies above,
        // so a vertex on the line is crossed once, not twice.
        const std::int32_t reach = std::max(x1, x2);
        if (reach < p.x || y1 == y2 || (y1 == p.y && y2 < p.y) || (y2 == p.y && y1 < p.y)) {
            continue;
        }
        if (segments_intersect(Segment{p, Point{reach, p.y}}, edge)) ++crossings;
    }
    return crossings % 2 == 1 ? RingPlace::Inside : RingPlace::Outside;
}

bool point_in_triangle(Point a, Point b, Point c, Point p) {
    const std::array<Point, 4> ring{a, b, c, a};
    return point_in_polygon(p, ring) == RingPlace::Inside;
}

}  // namespace trelvik::client
