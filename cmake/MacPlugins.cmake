# The macOS side of the host binding: plug-ins as bundles "<class>.mxo" for one architecture
# (cmake/zig-macos.cmake; `make mac-build` joins the two into universal bundles). Linked as the
# host's SDK links them: an MH_BUNDLE that exports ext_main alone, leaves the names of
# MaxAPI.def for the host to resolve when it loads the bundle, and takes MSP's from the
# MaxAudioAPI framework (here a stub of its names, made from MaxAudio.def).

include(${CMAKE_CURRENT_LIST_DIR}/MaxHostNames.cmake)
set(VESK_MACOS_MINIMUM 11.0)

vesk_def_names(${VESK_WINDOWS_DIR}/MaxAPI.def VESK_MAXAPI_NAMES)
vesk_def_names(${VESK_WINDOWS_DIR}/MaxAudio.def VESK_MAXAUDIO_NAMES)

# The stub framework: a text description of the library, as Apple's SDKs describe theirs, with
# the install name of the framework inside the host application.
set(VESK_MAC_FRAMEWORKS ${CMAKE_BINARY_DIR}/frameworks)
list(TRANSFORM VESK_MAXAUDIO_NAMES PREPEND "_" OUTPUT_VARIABLE symbols)
list(JOIN symbols ", " symbols)
# Written beside and copied only when it changes, so that a new configure relinks nothing.
file(WRITE ${VESK_MAC_FRAMEWORKS}/MaxAudioAPI.tbd.in
  "--- !tapi-tbd\n"
  "tbd-version: 4\n"
  "targets: [ x86_64-macos, arm64-macos ]\n"
  "install-name: '@executable_path/../Frameworks/MaxAudioAPI.framework/Versions/A/MaxAudioAPI'\n"
  "exports:\n"
  "  - targets: [ x86_64-macos, arm64-macos ]\n"
  "    symbols: [ ${symbols} ]\n"
  "...\n")
file(MAKE_DIRECTORY ${VESK_MAC_FRAMEWORKS}/MaxAudioAPI.framework)
file(COPY_FILE ${VESK_MAC_FRAMEWORKS}/MaxAudioAPI.tbd.in
  ${VESK_MAC_FRAMEWORKS}/MaxAudioAPI.framework/MaxAudioAPI.tbd ONLY_IF_DIFFERENT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/PkgInfo CONTENT "iLaX????")

function(vesk_make_macos_plugin target class)
  string(REPLACE "~" "-tilde" identifier ${class}) # bundle identifiers take no "~"
  set_target_properties(${target} PROPERTIES
    BUNDLE TRUE
    BUNDLE_EXTENSION mxo
    PREFIX ""
    OUTPUT_NAME ${class}
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/cmake/MaxBundleInfo.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME ${class}
    MACOSX_BUNDLE_GUI_IDENTIFIER org.${identifier}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_COPYRIGHT "Vesk ${PROJECT_VERSION}")
  list(TRANSFORM VESK_MAXAPI_NAMES PREPEND "-Wl,-U,_" OUTPUT_VARIABLE hostNames)
  target_link_options(${target} PRIVATE -Wl,-exported_symbol,_ext_main ${hostNames}
    -F${VESK_MAC_FRAMEWORKS} "SHELL:-framework MaxAudioAPI")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/PkgInfo
            $<TARGET_BUNDLE_CONTENT_DIR:${target}>/PkgInfo)
endfunction()

# A target compiled against the host's own SDK (VESK_MAX_SDK), and all that links it.
function(vesk_use_max_sdk target)
  target_include_directories(${target} SYSTEM PUBLIC ${VESK_MAX_SDK_INCLUDES})
  target_compile_definitions(${target} PUBLIC VESK_MAX_SDK)
endfunction()
