set(deps services_editor)
