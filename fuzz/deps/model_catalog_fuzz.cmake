set(deps editor_models)
