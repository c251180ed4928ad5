# Writes the list of vesk_add_object for the code, on the include path of the objects
# libraries:
#   VeskObjectInfos.hpp   kObjectInfos, each object's names, record and text
#                         (objects/<class>.txt); the standard library is all it needs
#   VeskObjects.hpp       AllObjects, the type list of the clients, each with its ObjectInfo
#                         (its record size checked against the client's)
# An object's own files are thus objects/<client>.hpp and .cpp, objects/<class>.txt and
# tools/<client>Rendering.hpp.
get_property(vesk_objects GLOBAL PROPERTY VESK_OBJECT_CLASSES)
set(infos "")
set(includes "")
set(descriptions "")
set(clients "")
set(index 0)
foreach(object ${vesk_objects})
  string(REPLACE "=" ";" parts ${object})
  list(GET parts 0 class)
  list(GET parts 1 client)
  get_property(record GLOBAL PROPERTY VESK_OBJECT_RECORD_${client})
  list(POP_FRONT record record_size)
  string(REPLACE ";" "," record "${record}")
  string(REGEX REPLACE "^vesk\\.|~$" "" name ${class})
  set(text_file ${CMAKE_CURRENT_SOURCE_DIR}/${class}.txt)
  file(READ ${text_file} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${text_file})
  string(APPEND infos "    {\"${client}\", \"${class}\", \"${name}\", ${record_size}, \"${record}\",
     R\"vesk-text(${text})vesk-text\"},\n")
  string(APPEND includes "#include \"objects/${client}.hpp\"\n")
  string(APPEND descriptions "template <>
struct ObjectDescription<${client}> {
  static constexpr const ObjectInfo& kInfo = kObjectInfos[${index}];
};
static_assert(kObjectInfos[${index}].recordSize == ${client}::kRecordSize);
")
  list(APPEND clients ${client})
  math(EXPR index "${index} + 1")
endforeach()
list(JOIN clients ", " clients)
set(VESK_OBJECT_LIST_DIR ${CMAKE_BINARY_DIR}/object-list)
file(CONFIGURE OUTPUT ${VESK_OBJECT_LIST_DIR}/VeskObjectInfos.hpp CONTENT "#pragma once
// Made by objects/ObjectList.cmake from the list of objects in objects/CMakeLists.txt.
#include \"objects/ObjectInfo.hpp\"

namespace vesk::objects {

inline constexpr ObjectInfo kObjectInfos[] = {
@infos@};

} // namespace vesk::objects
" @ONLY)
file(CONFIGURE OUTPUT ${VESK_OBJECT_LIST_DIR}/VeskObjects.hpp CONTENT "#pragma once
// Made by objects/ObjectList.cmake from the list of objects in objects/CMakeLists.txt.
#include \"VeskObjectInfos.hpp\"
#include \"objects/ObjectDescription.hpp\"
@includes@
namespace vesk::objects {

@descriptions@
using AllObjects = ObjectTypes<@clients@>;

} // namespace vesk::objects
" @ONLY)
# Every objects library also gives the objects' references (allObjectReferences()).
get_property(libraries GLOBAL PROPERTY VESK_OBJECT_LIBRARIES)
foreach(library ${libraries})
  target_include_directories(${library} PUBLIC ${VESK_OBJECT_LIST_DIR})
  target_sources(${library} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ObjectReferences.cpp)
endforeach()
set(VESK_OBJECT_LIST_DIR ${VESK_OBJECT_LIST_DIR} CACHE INTERNAL "")
