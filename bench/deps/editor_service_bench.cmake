set(deps services_editor simunit)
