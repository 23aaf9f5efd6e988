set(deps vuvizuvivi_core)
