// TRAVKIT_ICON: a suitcase with a disk on it, the portable copy.
#include "resources/resources.h"

namespace resources {

const std::array<std::string_view, 16> kTravkitIcon = {
    "................", "......####......", ".....#....#.....", "..############..",
    ".#............#.", ".#..########..#.", ".#..#......#..#.", ".#..#.####.#..#.",
    ".#..#.#..#.#..#.", ".#..#.####.#..#.", ".#..#......#..#.", ".#..########..#.",
    ".#............#.", "..############..", "...#........#...", "................",
};

}  // namespace resources
