set(deps editbuffer services_transport simunit)
list(APPEND deps services_transport_testing)
