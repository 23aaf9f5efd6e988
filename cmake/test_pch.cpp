// Nothing of its own: it owns the precompiled header every test executable
// reuses (cmake/test_pch.h).
