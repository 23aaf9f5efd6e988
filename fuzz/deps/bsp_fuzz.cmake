set(deps devicelib_bsp)
