// The two aircraft the simulator flies: their flight-model parameter sets and their start state.
#pragma once

#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "flight/flight_model.hpp"
#include "flight/flight_state.hpp"

namespace torvane::flight {

// Turns the axes of an aircraft's render model (+x right, +y up, -z forward) into body axes: model +x
// goes to body +y, model +y to body -z, model -z to body +x. The world orientation of the model is
// `attitude * model_axes`.
inline const glm::dquat model_axes{-0.5, 0.5, 0.5, -0.5};

// Depth of the main-wheel contact points below the centre of gravity when the aircraft stands on level
// ground: 1.355 m for the level Cessna 182, 1.763 m for the Spitfire resting 13.1° nose up on its tail wheel.
double standing_height(SelectedAircraft kind);

// Nose-up pitch of the Spitfire standing on its tail wheel, rad (13.1°).
inline constexpr double spitfire_ground_pitch = 0.22863813201125716;

// The parameter set of an aircraft.
AeroParams aircraft_params(SelectedAircraft kind);

// A fresh flight model (no previous angle of attack) for an aircraft.
std::unique_ptr<FlightModel> make_flight_model(SelectedAircraft kind);

// The first state of an aircraft at a start pose. A start below 1 m/s stands on the ground: the state
// of `state_from_start`, with the Spitfire pitched nose up onto its tail wheel (the velocity is not
// turned). A faster start flies: the Spitfire at no less than 100 m/s, the Cessna 182 at the given speed.
FlightState initial_state(const StartPosition& start, SelectedAircraft kind);

// Throttle of a freshly started aircraft: 0 standing on the ground, 0.75 flying.
double initial_throttle(const StartPosition& start);

}  // namespace torvane::flight
