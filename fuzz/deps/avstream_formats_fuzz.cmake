set(deps drivers_avstream)
