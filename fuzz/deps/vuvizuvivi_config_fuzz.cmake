set(deps vuvizuvivi_api)
