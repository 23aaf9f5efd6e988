set(deps app xg corelib)
