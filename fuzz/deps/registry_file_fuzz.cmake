set(deps platform_registry)
