# The wire-time model of a polling round. Included from runner/CMakeLists.txt,
# and from the benchmarks and performance tests, which need it when the
# runner itself is not built.
if(NOT TARGET wire_model)
  add_library(wire_model STATIC ${CMAKE_CURRENT_LIST_DIR}/wire_model.cpp)
  target_link_libraries(wire_model PUBLIC host_api PRIVATE adw300_warnings)
endif()
