/*
 * Declares a class's attributes and methods to the host, with client names converted by
 * attributeName. addAttribute has to run first. The default, save flag and menu options are then
 * attached to the attribute by name.
 */
#include "host/max/ClassRegistration.hpp"

#include "client/ParameterNames.hpp"

#include <string>

namespace vesk::max::impl {

using namespace client;

const char* addAttribute(t_class* c, const char* parameterName, const char* type, long flags,
                         method getter, method setter, const char* label) {
  // Taken from the symbol, which the host keeps, so the returned pointer outlives the temporary
  // string.
  const char* name = gensym(attributeName(parameterName).c_str())->s_name;
  class_addattr(c, attribute_new(name, gensym(type), flags, getter, setter));
  class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", gensym_tr(label));
  return name;
}

void addDefault(t_class* c, const char* attribute, const std::string& defaultValue, bool saved) {
  if (!defaultValue.empty()) CLASS_ATTR_DEFAULT(c, attribute, 0, defaultValue.c_str());
  if (saved) CLASS_ATTR_SAVE(c, attribute, 0);
}

void addEnumerationOptions(t_class* c, const char* attribute,
                           std::span<const char* const> options) {
  // Options Low and Very High become "Low" "Very High", quoted so that a space doesn't split one
  // option into two.
  std::string values;
  for (const char* option : options) {
    values += '"';
    values += option;
    values += "\" ";
  }
  class_attr_addattr_parse(c, attribute, "style", gensym("symbol"), 0, "enumindex");
  class_attr_addattr_parse(c, attribute, "enumvals", gensym("atom"), 0, values.c_str());
}

void addWarningsAttribute(t_class* c, std::size_t offset) {
  // With no getter or setter, the host reads and writes the object's field at this offset
  // directly.
  t_object* warnings = attr_offset_new("warnings", gensym("atom_long"), 0, nullptr, nullptr,
                                       static_cast<long>(offset));
  class_addattr(c, warnings);
  // Both limits are active: 5 is stored as 1, -3 as 0.
  attr_addfilter_clip(warnings, 0, 1, 1, 1);
  class_attr_addattr_parse(c, "warnings", "style", gensym("symbol"), 0, "onoff");
  class_attr_addattr_format(c, "warnings", "label", gensym("symbol"), 0, "s",
                            gensym_tr("Report Warnings"));
  addDefault(c, "warnings", "0", true);
}

void addMessageMethod(t_class* c, const char* messageName, method m) {
  static constexpr const char* kReserved[] = {"load", "dump", "print", "read", "write"};
  // The converted name is what gets compared; a match returns without registering or reporting
  // anything.
  const std::string name = attributeName(messageName);
  for (const char* reserved : kReserved)
    if (name == reserved) return;
  class_addmethod(c, m, gensym(name.c_str())->s_name, A_GIMME, 0);
}

} // namespace vesk::max::impl
