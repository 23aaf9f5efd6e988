set(deps app)
