set(deps services_editor simunit)
list(APPEND deps services_transport_testing)
