# The macOS side of the host binding: plug-ins as bundles "<class>.mxo", universal (arm64 and
# x86_64), whose host functions resolve when Max loads them (against the SDK's MaxAPI and
# MaxAudioAPI frameworks with VESK_MAX_SDK). Never built here: there is no Apple toolchain on
# the build machines.

function(vesk_make_macos_plugin target class)
  set_target_properties(${target} PROPERTIES
    BUNDLE TRUE
    BUNDLE_EXTENSION mxo
    PREFIX ""
    OUTPUT_NAME ${class}
    OSX_ARCHITECTURES "arm64;x86_64"
    MACOSX_BUNDLE_BUNDLE_NAME ${class}
    MACOSX_BUNDLE_GUI_IDENTIFIER org.vesk.${target}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
  target_link_options(${target} PRIVATE -Wl,-exported_symbol,_ext_main)
  if(VESK_MAX_SDK)
    target_link_options(${target} PRIVATE
      -F${VESK_MAX_SDK}/c74support/max-includes -F${VESK_MAX_SDK}/c74support/msp-includes
      "SHELL:-framework MaxAPI" "SHELL:-framework MaxAudioAPI")
  else()
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
  endif()
endfunction()

# A target compiled against the host's own SDK (VESK_MAX_SDK), and all that links it.
function(vesk_use_max_sdk target)
  target_include_directories(${target} SYSTEM PUBLIC ${VESK_MAX_SDK_INCLUDES})
  target_compile_definitions(${target} PUBLIC VESK_MAX_SDK)
endfunction()
