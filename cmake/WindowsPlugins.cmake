# The Windows side of the host binding: plug-ins named "<class>.mxe64" that import the host's
# functions from MaxAPI.dll and MaxAudio.dll, and the stand-in host built as those two DLLs.

set(VESK_WINDOWS_DIR ${CMAKE_SOURCE_DIR}/host/windows)
set(VESK_IMPORT_DIR ${CMAKE_BINARY_DIR}/import)

# Import libraries made from the lists of the functions the plug-ins call: no host binary is
# needed to link, and a plug-in cannot import anything not listed.
function(vesk_add_import_library dll)
  set(def ${VESK_WINDOWS_DIR}/${dll}.def)
  set(lib ${VESK_IMPORT_DIR}/lib${dll}.a)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_IMPORT_DIR}
    COMMAND ${VESK_DLLTOOL} -d ${def} -l ${lib} -D ${dll}.dll
    DEPENDS ${def} VERBATIM)
  add_custom_target(import_${dll} DEPENDS ${lib})
  add_library(max_import_${dll} INTERFACE)
  add_dependencies(max_import_${dll} import_${dll})
  target_link_libraries(max_import_${dll} INTERFACE ${lib})
endfunction()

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

# Everything a Windows plug-in links statically (no C++ runtime DLL beside it), and what
# makes ext_main its only export and its DllMain its own.
function(vesk_make_windows_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".mxe64")
  target_sources(${target} PRIVATE ${VESK_WINDOWS_DIR}/DllMain.cpp ${VESK_WINDOWS_DIR}/plugin.def)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
    $<$<CONFIG:Release>:-s>)
endfunction()
