find_package(GTest REQUIRED)
set(deps editor_dialogs editor_views app librarian editbuffer simunit services_editor services_librarian
    services_transport GTest::gtest msgpackc kasmo_testsupport)
target_compile_definitions(${stem} PRIVATE KASMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_compile_definitions(${stem} PRIVATE KASMO_PYTHON3="${KASMO_PYTHON3}")
list(APPEND deps services_transport_testing xg_testing)
