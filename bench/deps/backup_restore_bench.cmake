set(deps librarian editbuffer simunit services_editor services_librarian services_transport GTest::gtest msgpackc)
find_package(GTest REQUIRED)
list(APPEND deps services_transport_testing)
