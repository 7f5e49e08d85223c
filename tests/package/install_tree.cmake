# `cmake --install` of a build into a fresh prefix, component by component,
# and the installed programs run from there with nothing of the build tree:
# adw300-host finds the installed plug-in by itself (relative to its own
# folder, so any prefix works), and both programs report the version of the
# build's own (BUILT_HOST, BUILT_SIM).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIBDIR=... -DBUILT_HOST=... -DBUILT_SIM=... -P install_tree.cmake

foreach(var BUILD_DIR WORK_DIR LIBDIR BUILT_HOST BUILT_SIM)
  if(NOT ${var})
    message(FATAL_ERROR "install_tree: ${var} not set")
  endif()
endforeach()

function(run out what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
foreach(component plugin tools)
  run(ignored "installing component ${component}"
      ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()

# Each file where the docs say, and nothing of the build tree beside the
# program (no libadw300.so in bin/).
foreach(file bin/adw300-host bin/adw300-sim ${LIBDIR}/adw300/libadw300.so share/doc/adw300-tools/README.md
             share/doc/adw300-tools/docs/runner.md share/doc/adw300-tools/docs/target.md
             share/doc/adw300-tools/docs/deploy.md share/doc/adw300-tools/examples/site.json.example
             lib/systemd/system/adw300-host.service)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(EXISTS ${prefix}/bin/libadw300.so)
  message(FATAL_ERROR "the plug-in was installed beside the programs")
endif()

foreach(program host sim)
  string(TOUPPER ${program} program_upper)
  run(built "adw300-${program} --version" ${BUILT_${program_upper}} --version)
  run(installed "installed adw300-${program} --version" ${prefix}/bin/adw300-${program} --version)
  if(NOT installed STREQUAL built OR NOT installed MATCHES "^adw300-${program} [0-9.]+ \\([^)]+\\)\n$")
    message(FATAL_ERROR "installed adw300-${program} --version: '${installed}', built: '${built}'")
  endif()
endforeach()

# One round against the built-in meter, from another folder, with the
# default plug-in: the installed one.
file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
execute_process(COMMAND ${prefix}/bin/adw300-host --rounds 1 --interval 0 -q
                WORKING_DIRECTORY ${WORK_DIR}/elsewhere
                RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
if(NOT rc EQUAL 0 OR NOT stdout MATCHES "\"slave\":1,[^\n]*\"round\":1,[^\n]*\"view\":{")
  message(FATAL_ERROR "a round with the installed plug-in failed (${rc}):\n${stdout}\n${stderr}")
endif()
message(STATUS "installed under ${prefix}: ${installed}")
