set(deps services_transport simunit)
