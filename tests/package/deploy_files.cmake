# The deploy files the tools package ships, checked with the tools their users
# use on them.
#
#   cmake -DCHECK=unit -DUNIT=... -DHOST=... -DWORK_DIR=... -P deploy_files.cmake
#       systemd-analyze verify on the service unit: every option known and
#       well-formed (verify only warns about those, so any word on our unit
#       fails), on a copy whose ExecStart= runs the built adw300-host, since
#       verify wants the program to exist. "skipped:" without systemd-analyze.
#   cmake -DCHECK=site -DSITE=... -DHOST=... -DWORK_DIR=... -P deploy_files.cmake
#       the example site file as adw300-host --config reads it, each line's
#       port taken out so that the built-in simulated meters answer for its
#       meters: one round of every meter, under the example's names.

foreach(var CHECK HOST WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "deploy_files: ${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(CHECK STREQUAL "unit")
  find_program(SYSTEMD_ANALYZE systemd-analyze)
  if(NOT SYSTEMD_ANALYZE)
    message("skipped: systemd-analyze not found (Debian's systemd)")
    return()
  endif()
  get_filename_component(unit_name ${UNIT} NAME)
  file(READ ${UNIT} unit)
  string(REPLACE "ExecStart=/usr/bin/adw300-host " "ExecStart=${HOST} " copy "${unit}")
  if(copy STREQUAL unit)
    message(FATAL_ERROR "${UNIT}: no ExecStart=/usr/bin/adw300-host to point at the build")
  endif()
  file(WRITE ${WORK_DIR}/${unit_name} "${copy}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${WORK_DIR}/${unit_name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Other units that verify loads (network.target, ...) are the machine's
  # business; what it says about ours is not.
  string(REGEX MATCHALL "[^\n]*${unit_name}[^\n]*" ours "${out}${err}")
  if(NOT rc EQUAL 0 OR ours)
    message(FATAL_ERROR "systemd-analyze verify ${unit_name} (${rc}):\n${out}${err}")
  endif()
  message(STATUS "systemd-analyze verify: ${unit_name} as shipped, ExecStart= on ${HOST}")

elseif(CHECK STREQUAL "site")
  file(READ ${SITE} site)
  string(JSON line_count LENGTH "${site}" lines)
  math(EXPR last_line "${line_count} - 1")
  set(names)
  foreach(i RANGE ${last_line})
    string(JSON port ERROR_VARIABLE no_port GET "${site}" lines ${i} port)
    if(NOT no_port)
      string(JSON site REMOVE "${site}" lines ${i} port)
      string(JSON site SET "${site}" lines ${i} simulated true)
    endif()
    string(JSON meter_count LENGTH "${site}" lines ${i} meters)
    math(EXPR last_meter "${meter_count} - 1")
    foreach(j RANGE ${last_meter})
      string(JSON name GET "${site}" lines ${i} meters ${j} name)
      list(APPEND names ${name})
    endforeach()
  endforeach()
  file(WRITE ${WORK_DIR}/site.json "${site}")
  execute_process(COMMAND ${HOST} --config ${WORK_DIR}/site.json --rounds 1 --interval 0 -q
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "adw300-host --config (the example, simulated) failed (${rc}):\n${out}\n${err}")
  endif()
  foreach(name IN LISTS names)
    if(NOT out MATCHES "\"name\":\"${name}\"[^\n]*\"view\":{")
      message(FATAL_ERROR "no round of meter ${name} from the example site file:\n${out}\n${err}")
    endif()
  endforeach()
  message(STATUS "the example site file polls ${names}")
else()
  message(FATAL_ERROR "deploy_files: unknown CHECK ${CHECK}")
endif()
