set(deps vuvizuvivi_backend)
