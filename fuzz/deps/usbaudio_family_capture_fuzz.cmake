set(deps drivers_usbaudio)
