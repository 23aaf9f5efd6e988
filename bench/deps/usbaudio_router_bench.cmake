set(deps drivers_usbaudio devicelib_bsp)
