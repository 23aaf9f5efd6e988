set(deps corelib)
