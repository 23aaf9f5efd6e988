set(deps xg)
