# The host's functions the plug-ins call, listed once for every platform: MaxAPI.def (Max's
# own) and MaxAudio.def (MSP's), the import lists of the Windows DLLs, whose names the macOS
# bundles leave for the host to resolve.
set(VESK_WINDOWS_DIR ${CMAKE_SOURCE_DIR}/host/max/windows)

# The names a .def lists under EXPORTS.
function(vesk_def_names def out)
  file(STRINGS ${def} lines)
  set(names "")
  set(inExports FALSE)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(inExports TRUE)
    elseif(inExports AND line AND NOT line MATCHES "^;")
      list(APPEND names ${line})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
