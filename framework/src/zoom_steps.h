#pragma once
// The page zoom levels Ctrl+plus and Ctrl+minus step through, as browsers do.

namespace fw::detail {

inline constexpr double kZoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8,  0.9, 1.0, 1.1,
                                        1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};

// The next step above `level` (the largest step stays), and the next below
// (the smallest stays). A level between steps goes to the neighbouring step.
double zoom_in(double level);
double zoom_out(double level);

}  // namespace fw::detail
