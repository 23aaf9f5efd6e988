set(deps app_update)
