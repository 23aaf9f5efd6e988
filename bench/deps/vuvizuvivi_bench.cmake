set(deps)
include(${CMAKE_CURRENT_LIST_DIR}/driver_on_unit.cmake)
