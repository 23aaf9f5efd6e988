set(deps services_librarian services_transport)
