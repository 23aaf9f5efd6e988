set(deps editbuffer simunit services_editor services_librarian services_transport)
list(APPEND deps services_transport_testing)
