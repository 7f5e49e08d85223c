# The plug-in's dynamic symbol table: the host resolves exactly one symbol in
# it, get_providers, and the plug-in resolves the host framework's classes and
# functions from the host process, so it must define none of them itself.
#
#   cmake -DNM=<nm for the target> -DLIBRARY=<libadw300.so> -P check_exports.cmake

foreach(var NM LIBRARY)
  if(NOT ${var})
    message(FATAL_ERROR "check_exports: ${var} not set")
  endif()
endforeach()

function(dynamic_symbols out)
  execute_process(COMMAND ${NM} -D -C ${ARGN} ${LIBRARY}
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>" or "<type> <name>" for undefined symbols;
    # demangled names contain spaces, so keep everything after the type.
    if(line MATCHES "^ *[0-9a-fA-F]* *[A-Za-z] (.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Symbols that the toolchain's start files and linker put into every shared
# object; they are not the plug-in's.
set(toolchain_symbols "^(_ITM_.*|__gmon_start__|_init|_fini|_edata|_end|__end__|__bss_start__?|_?_bss_end__|__cxa_finalize|__dso_handle)$")

set(failures "")

dynamic_symbols(defined --defined-only)
set(found_entry FALSE)
foreach(name IN LISTS defined)
  if(name STREQUAL "get_providers")
    set(found_entry TRUE)
  elseif(NOT name MATCHES "${toolchain_symbols}")
    string(APPEND failures "  exported beyond get_providers: ${name}\n")
  endif()
endforeach()
if(NOT found_entry)
  string(APPEND failures "  get_providers is not exported (plain, unmangled)\n")
endif()

# A sample of the framework's operations that the plug-in calls: each must be
# left for the host process to supply.
set(host_symbols
  "get_ttime(boost::posix_time::ptime"  # by value or by reference, as the headers declare it
  "SMDVDevice::SendSP(int, unsigned char const*, unsigned int, bool)"
  "SMDVDevice::SaveDeviceHistory(unsigned char const*, unsigned int)"
  "SMDVDevice::DoBatchCheckThreshold("
  "SMDSPDevice::Reset()"
  "SPModbus::modbus_read_registers(int, int)"
  "SPModbus::SPModbus()")
dynamic_symbols(undefined --undefined-only)
foreach(symbol IN LISTS host_symbols)
  set(seen FALSE)
  foreach(name IN LISTS undefined)
    string(FIND "${name}" "${symbol}" at)
    if(at EQUAL 0)
      set(seen TRUE)
      break()
    endif()
  endforeach()
  if(NOT seen)
    string(APPEND failures "  not left undefined for the host: ${symbol}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
list(LENGTH undefined undefined_count)
message(STATUS "${LIBRARY}: exports get_providers only, ${undefined_count} symbols left undefined")
