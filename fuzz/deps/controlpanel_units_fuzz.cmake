set(deps controlpanel)
