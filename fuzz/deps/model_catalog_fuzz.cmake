set(deps editor_models)
list(APPEND deps edlib_testing)
