set(deps devicelib_updater)
