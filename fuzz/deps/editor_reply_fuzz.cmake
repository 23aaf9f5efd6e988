set(deps services_editor)
list(APPEND deps services_transport_testing)
