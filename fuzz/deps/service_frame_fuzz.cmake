set(deps services_transport)
