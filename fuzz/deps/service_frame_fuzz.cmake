set(deps services_transport)
list(APPEND deps services_transport_testing)
