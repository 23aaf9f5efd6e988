set(deps devicelib_control)
