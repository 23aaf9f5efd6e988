set(deps xg)
list(APPEND deps xg_testing)
