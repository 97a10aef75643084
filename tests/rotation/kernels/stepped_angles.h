// Angles for the tests of positions stepped in fixed point: the quarter and
// half turns a hair away on either side (steps of nearly 0 or 1 in one
// axis), tiny turns, and values that are not round.
#pragma once

inline constexpr double kSteppedAngles[] = {30.0,     45.0,  44.9999, 45.0001,  135.0,  225.0001,
                                            315.0,    0.001, 1e-7,    359.999,  89.99,  90.01,
                                            180.0001, 12.345, 77.7777, 200.123, 271.41, 333.333};
