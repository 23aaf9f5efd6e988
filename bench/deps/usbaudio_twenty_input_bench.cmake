set(deps drivers_usbaudio platform_kernel)
