set(deps services_librarian services_transport)
list(APPEND deps services_transport_testing)
