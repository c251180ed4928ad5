#pragma once

// The documents of a Max package, from each object's reference (ObjectReference): the
// package's package-info.json, a help patcher (help/<class>.maxhelp, JSON) and a reference
// page (docs/refpages/vesk/<class>.maxref.xml) for every object, an example patcher and the
// init file that maps each class to its help.

#include "client/ObjectReference.hpp"

#include <string>
#include <vector>

namespace vesk::max {

using namespace client;

// Text as a JSON string, quotes included.
std::string jsonString(const std::string& text);
// Text as XML character data or an attribute value.
std::string xmlText(const std::string& text);

// `soundFile`: the example sound the help's buffer~ loads, by its name in the package.
std::string helpPatcher(const ObjectReference& object, const std::string& soundFile);
std::string referencePage(const ObjectReference& object);
std::string packageInfo(const std::vector<ObjectReference>& objects, const std::string& version);
// One patcher playing the first object with a few of its attributes changing.
std::string examplePatcher(const ObjectReference& object, const std::string& soundFile);
std::string initFile(const std::vector<ObjectReference>& objects);

} // namespace vesk::max
