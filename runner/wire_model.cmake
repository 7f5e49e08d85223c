# The wire-time model of a polling round, and the clock that paces a line by
# it. Included from runner/CMakeLists.txt, from the simulated meter (which
# paces its replies), and from the benchmarks and performance tests, which
# need it when the runner itself is not built.
if(NOT TARGET wire_model)
  add_library(wire_model STATIC ${CMAKE_CURRENT_LIST_DIR}/wire_model.cpp ${CMAKE_CURRENT_LIST_DIR}/line_clock.cpp)
  target_include_directories(wire_model PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(wire_model PUBLIC host_api PRIVATE adw300_warnings)
endif()
