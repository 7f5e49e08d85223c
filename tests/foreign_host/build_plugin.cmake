# Copies the plug-in's sources alone (no host/, tests/, runner/ or sim/),
# builds libadw300.so against the framework declarations in FIXTURE_DIR, and
# runs the exported-symbol check on it.
#
#   cmake -DSOURCE_DIR=... -DFIXTURE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DNM=...
#         -DCHECK_EXPORTS=... [-DBUILD_TYPE=...] [-DCXX_COMPILER=...] [-DTOOLCHAIN_FILE=...]
#         [-DCOMPILER_LAUNCHER=...] -P build_plugin.cmake

foreach(var SOURCE_DIR FIXTURE_DIR WORK_DIR GENERATOR NM CHECK_EXPORTS)
  if(NOT ${var})
    message(FATAL_ERROR "build_plugin: ${var} not set")
  endif()
endforeach()

# What an integrator needs to build the plug-in: its top-level CMake files
# and its folders. Timestamps are kept, so a rerun rebuilds only what
# changed.
set(source ${WORK_DIR}/src)
file(REMOVE_RECURSE ${source})
file(MAKE_DIRECTORY ${source})
foreach(item CMakeLists.txt cmake framework device adw300 plugin)
  file(COPY ${SOURCE_DIR}/${item} DESTINATION ${source})
endforeach()

# The fixture's header files have names of their own, which the build is
# told as a vendor build would be (a list: through an initial cache file, as
# a command-line argument would split at its semicolons).
set(initial_cache ${WORK_DIR}/vendor-headers.cmake)
file(WRITE ${initial_cache}
     "set(ADW300_HOST_HEADERS \"smd_factory.h;smd_modbus.h;smd_clock.h\" CACHE STRING \"\")\n")

set(configure ${CMAKE_COMMAND} -C ${initial_cache} -S ${source} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DADW300_HOST_INCLUDE_DIR=${FIXTURE_DIR} -DADW300_TESTS=OFF -DADW300_RUNNER=OFF)
foreach(pair "CMAKE_BUILD_TYPE;BUILD_TYPE" "CMAKE_CXX_COMPILER;CXX_COMPILER" "CMAKE_TOOLCHAIN_FILE;TOOLCHAIN_FILE"
             "CMAKE_CXX_COMPILER_LAUNCHER;COMPILER_LAUNCHER")
  list(GET pair 0 cache)
  list(GET pair 1 var)
  if(${var})
    list(APPEND configure -D${cache}=${${var}})
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed against ${FIXTURE_DIR}:\n${out}")
  endif()
endfunction()

run("configuring the plug-in alone" ${configure})
run("building libadw300.so" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target adw300)

run("the exported-symbol check" ${CMAKE_COMMAND} -DNM=${NM} -DLIBRARY=${WORK_DIR}/build/plugin/libadw300.so
    -P ${CHECK_EXPORTS})
message(STATUS "libadw300.so built against ${FIXTURE_DIR}: exports get_providers only")
