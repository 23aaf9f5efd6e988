set(deps librarian services_librarian services_editor services_transport simunit)
list(APPEND deps services_transport_testing)
