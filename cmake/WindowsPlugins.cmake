# The Windows side of the host binding: plug-ins named "<class>.mxe64" that import the host's
# functions from MaxAPI.dll and MaxAudio.dll, and the stand-in host built as those two DLLs.

include(${CMAKE_CURRENT_LIST_DIR}/MaxHostNames.cmake)
set(VESK_IMPORT_DIR ${CMAKE_BINARY_DIR}/import)

# Import libraries made from the lists of the functions the plug-ins call: no host binary is
# needed to link, and a plug-in cannot import anything not listed. Names after EXTRA join the
# list (what the SDK's own sources call besides).
function(vesk_add_import_library dll)
  cmake_parse_arguments(IMPORT "" "" "EXTRA" ${ARGN})
  set(def ${VESK_WINDOWS_DIR}/${dll}.def)
  set(lib ${VESK_IMPORT_DIR}/lib${dll}.a)
  if(IMPORT_EXTRA)
    configure_file(${def} ${VESK_IMPORT_DIR}/${dll}.def COPYONLY)
    string(REPLACE ";" "\n" extra "${IMPORT_EXTRA}")
    file(APPEND ${VESK_IMPORT_DIR}/${dll}.def "${extra}\n")
    set(def ${VESK_IMPORT_DIR}/${dll}.def)
  endif()
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_IMPORT_DIR}
    COMMAND ${VESK_DLLTOOL} -d ${def} -l ${lib} -D ${dll}.dll
    DEPENDS ${def} VERBATIM)
  add_custom_target(import_${dll} DEPENDS ${lib})
  add_library(max_import_${dll} INTERFACE)
  add_dependencies(max_import_${dll} import_${dll})
  target_link_libraries(max_import_${dll} INTERFACE ${lib})
endfunction()

# Everything a Windows plug-in links statically (no C++ runtime DLL beside it), and what
# makes ext_main its only export and its DllMain its own.
function(vesk_make_windows_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".mxe64")
  target_sources(${target} PRIVATE ${VESK_WINDOWS_DIR}/DllMain.cpp ${VESK_WINDOWS_DIR}/plugin.def)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
    $<$<CONFIG:Release>:-s>)
endfunction()

# A target compiled against the host's own SDK (VESK_MAX_SDK), and all that links it. The SDK's
# ext_prefix.h includes "Windows.h", which a case-sensitive file system finds only through a
# header made here that includes mingw-w64's <windows.h>.
function(vesk_use_max_sdk target)
  set(shim ${CMAKE_BINARY_DIR}/max-sdk-shim)
  file(WRITE ${shim}/Windows.h "#include <windows.h>\n")
  target_include_directories(${target} SYSTEM PUBLIC ${VESK_MAX_SDK_INCLUDES} ${shim})
  target_compile_definitions(${target} PUBLIC VESK_MAX_SDK)
endfunction()
