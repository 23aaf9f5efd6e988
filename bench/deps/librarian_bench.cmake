set(deps services_librarian services_transport simunit)
list(APPEND deps services_transport_testing)
