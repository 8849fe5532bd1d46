#pragma once
// The dead zone of a gamepad stick: a worn pad rests a few percent off centre.

namespace tavrel {

// `value` (a normalised stick deflection) with the dead zone `deadzone` (a
// fraction of full deflection, from 0 up to but not including 1) taken out:
// within it the stick reads 0.0; beyond it the rest of the travel is stretched
// over the whole range, so that the edge has no step and full deflection stays
// full. A dead zone of 0 leaves the value exactly as it is.
double apply_deadzone(double value, double deadzone);

}  // namespace tavrel
