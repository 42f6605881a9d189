// Rigid-body integration of the flight model: one semi-implicit Euler step.
#pragma once

#include <glm/glm.hpp>

#include "flight/flight_model.hpp"

namespace torvane::flight {

// Advances `state` by `dt` under a world-axis force (gravity included) and body-axis moments about the
// centre of gravity, with the mass and principal inertias of `params`. Velocity is updated before
// position, the body rates before the attitude, each with the new value; the attitude turns by the new
// rates in body axes and is renormalised. Returns the angular acceleration (p-dot, q-dot, r-dot).
glm::dvec3 integrate_motion(FlightState& state, const AeroParams& params, glm::dvec3 force, glm::dvec3 moment,
                            double dt);

}  // namespace torvane::flight
