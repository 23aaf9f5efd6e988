find_package(GTest REQUIRED)
set(deps editor_dialogs librarian editbuffer simunit services_editor services_librarian services_transport
    GTest::gtest msgpackc)
target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/librarian/tests ${PROJECT_SOURCE_DIR}/editor/dialogs/tests)
list(APPEND deps services_transport_testing xg_testing)
