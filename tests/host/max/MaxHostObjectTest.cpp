// The stand-in host's plug-in loading, classes, objects, messages, attributes, outlets and
// console, driven through a small plug-in loaded from its file.
#include "HostTestSupport.hpp"

#include "support/DeclaredFunctions.hpp"

#include <dlfcn.h>

#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

class MaxHostObject : public ::testing::Test {
protected:
  void SetUp() override {
    loadToy();
    maxhost_console_clear();
  }
  void TearDown() override {
    for (t_object* x : mObjects)
      object_free(x);
  }
  t_object* make(const char* args) {
    t_object* x = maxhost_new_text(kToyClass, args);
    if (x) mObjects.push_back(x);
    return x;
  }
  std::vector<t_object*> mObjects;
};

TEST_F(MaxHostObject, LoadsAPluginOnceAndReportsBadFiles) {
  const long methods = maxhost_class_method_count(kToyClass);
  EXPECT_GT(methods, 0);
  loadToy(); // a second load must not run ext_main again
  EXPECT_EQ(maxhost_class_method_count(kToyClass), methods);
  EXPECT_NE(maxhost_class_find(kToyClass), nullptr);
  EXPECT_EQ(maxhost_class_find("no.such~"), nullptr);

  char error[512] = {};
  EXPECT_NE(maxhost_load_class(MAXHOST_TEST_PLUGIN_DIR, "missing~", error, sizeof error),
            MAX_ERR_NONE);
  EXPECT_NE(std::string(error).find("missing~.so"), std::string::npos) << error;
}

TEST_F(MaxHostObject, PluginExportsOnlyItsEntryPoint) {
  const std::string path = std::string(MAXHOST_TEST_PLUGIN_DIR) + "/" + kToyClass + ".so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the plug-in should already be loaded";
  EXPECT_NE(dlsym(handle, "ext_main"), nullptr);
  EXPECT_EQ(dlsym(handle, "toy_internal_symbol"), nullptr)
      << "plug-ins must export ext_main and nothing else";
  dlclose(handle);
}

// Whatever the host's declarations promise, the library has: a plug-in compiled against them,
// or against the host's own headers that they follow, finds every function it may call. The
// common symbols' initialiser is the plug-in's own; the table it fetches is the host's.
TEST_F(MaxHostObject, ExportsEveryFunctionItsHeadersDeclare) {
  std::set<std::string> declared;
  for (const char* header : {"maxhost.h", "maxhost_control.h"}) {
    const auto names = declaredFunctions(std::string(MAXHOST_HEADERS) + "/" + header);
    EXPECT_GT(names.size(), 30u) << header << " read";
    declared.insert(names.begin(), names.end());
  }
  EXPECT_TRUE(declared.count("common_symbols_gettable"));
  declared.erase("common_symbols_init");
  for (const std::string& name : declared)
    EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name << " is not exported";
}

TEST_F(MaxHostObject, ClassRecordsMethodsAttributesAndProperties) {
  EXPECT_TRUE(maxhost_class_is_signal(kToyClass));
  EXPECT_TRUE(maxhost_class_dumpout_wrapped(kToyClass));

  short types[4] = {};
  EXPECT_EQ(maxhost_class_method_types(kToyClass, "dsp64", types, 4), 1);
  EXPECT_EQ(types[0], A_CANT);
  EXPECT_EQ(maxhost_class_method_types(kToyClass, "echo", types, 4), 1);
  EXPECT_EQ(types[0], A_GIMME);
  EXPECT_EQ(maxhost_class_method_types(kToyClass, "bang", types, 4), 0);
  EXPECT_EQ(maxhost_class_method_types(kToyClass, "nothing", types, 4), -1);

  const std::vector<std::string> expected{"verbose", "gain", "mode", "triple", "buffer", "blocks"};
  ASSERT_EQ(maxhost_class_attr_count(kToyClass), static_cast<long>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(maxhost_class_attr_name(kToyClass, static_cast<long>(i)), expected[i]);
  EXPECT_EQ(maxhost_class_attr_name(kToyClass, 99), nullptr);

  EXPECT_STREQ(maxhost_attr_type(kToyClass, "verbose"), "long");
  EXPECT_STREQ(maxhost_attr_type(kToyClass, "gain"), "float64");
  EXPECT_STREQ(maxhost_attr_type(kToyClass, "triple"), "atom");
  EXPECT_EQ(maxhost_attr_type(kToyClass, "nothing"), nullptr);

  EXPECT_FALSE(maxhost_attr_readonly(kToyClass, "verbose"));
  EXPECT_FALSE(maxhost_attr_readonly(kToyClass, "mode"));
  EXPECT_TRUE(maxhost_attr_readonly(kToyClass, "blocks"));

  double min = -1, max = -1;
  long useMin = 0, useMax = 0;
  ASSERT_TRUE(maxhost_attr_clip(kToyClass, "verbose", &min, &max, &useMin, &useMax));
  EXPECT_EQ(min, 0.0);
  EXPECT_EQ(max, 1.0);
  EXPECT_TRUE(useMin && useMax);
  EXPECT_FALSE(maxhost_attr_clip(kToyClass, "mode", &min, &max, &useMin, &useMax));

  EXPECT_STREQ(maxhost_attr_property(kToyClass, "verbose", "style"), "onoff");
  EXPECT_STREQ(maxhost_attr_property(kToyClass, "verbose", "label"), "Verbose Output");
  EXPECT_STREQ(maxhost_attr_property(kToyClass, "mode", "style"), "enumindex");
  // The text is kept exactly, trailing space included; the atoms are the quoted names.
  EXPECT_STREQ(maxhost_attr_property(kToyClass, "mode", "enumvals"),
               "\"off\" \"gain\" \"gain plus buffer\" ");
  t_atom names[8];
  ASSERT_EQ(maxhost_attr_property_atoms(kToyClass, "mode", "enumvals", names, 8), 3);
  EXPECT_STREQ(atom_getsym(&names[2])->s_name, "gain plus buffer");
  EXPECT_EQ(maxhost_attr_property(kToyClass, "gain", "label"), nullptr);
}

TEST_F(MaxHostObject, ParsesTextIntoAtomsAsAMessageBoxDoes) {
  t_atom atoms[8];
  ASSERT_EQ(maxhost_parse("12 -3 0.5 1e3 abc \"two words\" @gain", atoms, 8), 7);
  EXPECT_EQ(atoms[0].a_type, A_LONG);
  EXPECT_EQ(atoms[1].a_w.w_long, -3);
  EXPECT_EQ(atoms[2].a_type, A_FLOAT);
  EXPECT_EQ(atoms[3].a_w.w_float, 1000.0);
  EXPECT_STREQ(atoms[4].a_w.w_sym->s_name, "abc");
  EXPECT_STREQ(atoms[5].a_w.w_sym->s_name, "two words");
  EXPECT_STREQ(atoms[6].a_w.w_sym->s_name, "@gain");
  EXPECT_EQ(maxhost_parse("a b c", atoms, 1), 3) << "the count reports every atom found";
}

TEST_F(MaxHostObject, AttributeArgumentsStartAtTheFirstAtName) {
  struct Case {
    const char* args;
    long offset;
  };
  const Case cases[] = {{"", 0},        {"1 2", 2},    {"1 2 @gain 1", 2},
                        {"@gain 1", 0}, {"x y @z", 2}, {"0.5 gain", 2}};
  for (const Case& c : cases) {
    t_atom atoms[8];
    const long n = maxhost_parse(c.args, atoms, 8);
    EXPECT_EQ(attr_args_offset(n, atoms), c.offset) << "arguments \"" << c.args << "\"";
  }
}

TEST_F(MaxHostObject, CreationAppliesLeadingAndAttributeArguments) {
  t_object* x = make("1.5 @mode 2 @triple 4 5 @verbose 3");
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(maxhost_object_classname(x), kToyClass);
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 1.5);
  EXPECT_EQ(maxhost_attr_getlong(x, "mode"), 2);
  EXPECT_EQ(attrText(x, "triple"), "4 5 -1");
  EXPECT_EQ(maxhost_attr_getlong(x, "verbose"), 1) << "attribute arguments pass the clip filter";

  // An attribute argument with no value reaches the setter with no atoms.
  t_object* y = make("@mode 0 @mode");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(maxhost_attr_getlong(y, "mode"), 1);

  EXPECT_EQ(make("refuse"), nullptr) << "a creation function returning null gives no object";
  EXPECT_EQ(maxhost_new_text("no.such~", ""), nullptr);
}

TEST_F(MaxHostObject, BadAttributeArgumentsAreConsoleErrors) {
  t_object* x = make("@nothing 1 @blocks 5 @gain 0.25");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 0.25);
  EXPECT_EQ(maxhost_attr_getlong(x, "blocks"), 0);
  const auto errors = consoleTexts(MAXHOST_ERROR, x);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("nothing"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("read-only"), std::string::npos) << errors[1];
}

TEST_F(MaxHostObject, AttributesGoThroughClipFiltersAndCustomAccessors) {
  t_object* x = make("");
  ASSERT_NE(x, nullptr);
  struct Case {
    const char* attr;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"verbose", "5", "1"},        {"verbose", "-2", "0"},     {"verbose", "1", "1"},
      {"gain", "-1.", "0.000000"},  {"gain", "7", "2.000000"},  {"gain", "0.5", "0.500000"},
      {"mode", "2", "2"},           {"mode", "9", "1"},         {"mode", "", "1"},
      {"triple", "7 8 9", "7 8 9"}, {"triple", "3", "3 -1 -1"}, {"buffer", "snd", "snd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maxhost_attr_set_text(x, c.attr, c.value), MAX_ERR_NONE) << c.attr;
    EXPECT_EQ(attrText(x, c.attr), c.expected) << c.attr << " set to \"" << c.value << "\"";
  }
  t_atom a[1];
  EXPECT_EQ(maxhost_attr_setlong(x, "blocks", 3), MAX_ERR_GENERIC);
  EXPECT_EQ(maxhost_attr_setlong(x, "nothing", 3), MAX_ERR_GENERIC);
  EXPECT_EQ(maxhost_attr_get(x, "nothing", a, 1), -1);
  EXPECT_EQ(std::string(maxhost_attr_getsym(x, "buffer")), "snd");
}

TEST_F(MaxHostObject, TouchesAreRecordedInOrder) {
  t_object* x = make("");
  maxhost_touch_clear(x);
  maxhost_attr_setlong(x, "mode", 0);
  object_attr_touch(x, gensym("gain"));
  maxhost_attr_setlong(x, "mode", 2);
  ASSERT_EQ(maxhost_touch_count(x), 3);
  EXPECT_STREQ(maxhost_touch_name(x, 0), "blocks");
  EXPECT_STREQ(maxhost_touch_name(x, 1), "gain");
  EXPECT_STREQ(maxhost_touch_name(x, 2), "blocks");
  maxhost_touch_clear(x);
  EXPECT_EQ(maxhost_touch_count(x), 0);
}

TEST_F(MaxHostObject, OutletsAreNumberedFromTheLeftAndRecordWhatLeaves) {
  t_object* x = make("");
  ASSERT_EQ(maxhost_outlet_count(x), 3);
  EXPECT_STREQ(maxhost_outlet_type(x, 0), "signal");
  EXPECT_STREQ(maxhost_outlet_type(x, 1), "list");
  EXPECT_STREQ(maxhost_outlet_type(x, 2), "");
  EXPECT_EQ(maxhost_outlet_type(x, 3), nullptr);
  EXPECT_EQ(maxhost_outlet_index(x, maxhost_obex_lookup(x, "dumpout")), 2);

  ASSERT_EQ(maxhost_send_text(x, "echo 1 2.5 three"), MAX_ERR_NONE);
  ASSERT_EQ(maxhost_outlet_message_count(x, 1), 1);
  EXPECT_EQ(outletText(x, 1, 0), "list 1 2.500000 three");
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  EXPECT_EQ(outletText(x, 2, 0), "echo");
  EXPECT_EQ(maxhost_outlet_message_count(x, 0), 0);
  EXPECT_EQ(outletText(x, 1, 1), "<none>");

  maxhost_outlet_clear(x);
  EXPECT_EQ(maxhost_outlet_message_count(x, 1), 0);
}

TEST_F(MaxHostObject, TypedMessagesReachMethodsByTheirArgumentTypes) {
  t_object* x = make("1");
  EXPECT_EQ(maxhost_send_text(x, "ping 42"), MAX_ERR_NONE);
  EXPECT_EQ(maxhost_send_text(x, "ping 2.9"), MAX_ERR_NONE);
  EXPECT_EQ(maxhost_send_text(x, "scale 0.5"), MAX_ERR_NONE);
  EXPECT_EQ(maxhost_send_text(x, "bang"), MAX_ERR_NONE);
  EXPECT_EQ(consoleTexts(MAXHOST_WARN, x), (std::vector<std::string>{"ping 42", "ping 2"}));
  EXPECT_EQ(consoleTexts(MAXHOST_POST, x), (std::vector<std::string>{"bang after 0 blocks"}));
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 0.5);

  // An attribute's name as a message sets it, as in a patch.
  EXPECT_EQ(maxhost_send_text(x, "mode 0"), MAX_ERR_NONE);
  EXPECT_EQ(maxhost_attr_getlong(x, "mode"), 0);

  EXPECT_EQ(maxhost_send_text(x, "frobnicate 1"), MAX_ERR_GENERIC);
  EXPECT_EQ(maxhost_send_text(x, "dsp64"), MAX_ERR_GENERIC) << "A_CANT methods are not messages";
  const auto errors = consoleTexts(MAXHOST_ERROR, x);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("frobnicate"), std::string::npos) << errors[0];
}

TEST_F(MaxHostObject, ExceptionsEscapingAPluginAreRecordedAsFaults) {
  t_object* x = make("");
  const long faults = maxhost_fault_count();
  EXPECT_EQ(maxhost_send_text(x, "throw"), MAX_ERR_NONE);
  EXPECT_EQ(maxhost_fault_count(), faults + 1);
  const auto recorded = consoleTexts(MAXHOST_FAULT, x);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(recorded[0].find("toy failure"), std::string::npos) << recorded[0];
  EXPECT_TRUE(consoleTexts(MAXHOST_ERROR, x).empty()) << "faults are not plug-in errors";
  EXPECT_EQ(maxhost_send_text(x, "bang"), MAX_ERR_NONE) << "the host goes on after a fault";
}

TEST_F(MaxHostObject, ConsoleRecordsKindObjectAndFormattedText) {
  t_object* x = make("");
  object_post(x, "%d-%s", 3, "a");
  object_warn(nullptr, "%.2f", 0.5);
  object_error(x, "%s", "100% sure");
  const auto entries = consoleEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, MAXHOST_POST);
  EXPECT_EQ(entries[0].object, x);
  EXPECT_STREQ(entries[0].text, "3-a");
  EXPECT_EQ(entries[1].kind, MAXHOST_WARN);
  EXPECT_EQ(entries[1].object, nullptr);
  EXPECT_STREQ(entries[1].text, "0.50");
  EXPECT_EQ(entries[2].kind, MAXHOST_ERROR);
  EXPECT_STREQ(entries[2].text, "100% sure");
  t_maxhost_console_entry e{};
  EXPECT_EQ(maxhost_console_entry(3, &e), MAX_ERR_GENERIC);
  maxhost_console_clear();
  EXPECT_EQ(maxhost_console_count(), 0);
}

TEST_F(MaxHostObject, AssistTextsComeFromThePlugin) {
  t_object* x = make("");
  char text[512];
  ASSERT_EQ(maxhost_assist(x, ASSIST_OUTLET, 1, text, sizeof text), MAX_ERR_NONE);
  EXPECT_STREQ(text, "(list) out");
  ASSERT_EQ(maxhost_assist(x, ASSIST_INLET, 0, text, 5), MAX_ERR_NONE);
  EXPECT_STREQ(text, "(sig") << "the copy is bounded by the caller's size";
}

TEST(MaxHostAtoms, ConvertBetweenTypesAndAllocateForGetters) {
  t_atom a{};
  atom_setfloat(&a, -2.75);
  EXPECT_EQ(atom_getlong(&a), -2);
  EXPECT_EQ(atom_getsym(&a), gensym(""));
  atom_setlong(&a, 5);
  EXPECT_EQ(atom_getfloat(&a), 5.0);
  atom_setsym(&a, gensym("s"));
  EXPECT_EQ(atom_getlong(&a), 0);
  EXPECT_EQ(atom_getsym(&a), gensym("s"));
  EXPECT_EQ(gensym("s"), gensym(std::string("s").c_str())) << "symbols are unique";

  double values[3] = {1.5, 2.5, 3.5};
  t_atom two[2];
  atom_setdouble_array(2, two, 3, values);
  EXPECT_EQ(two[1].a_type, A_FLOAT);
  EXPECT_EQ(two[1].a_w.w_float, 2.5);

  long ac = 0;
  t_atom* av = nullptr;
  char alloc = 0;
  ASSERT_EQ(atom_alloc_array(3, &ac, &av, &alloc), MAX_ERR_NONE);
  EXPECT_EQ(ac, 3);
  EXPECT_EQ(alloc, 1);
  t_atom* same = av;
  ASSERT_EQ(atom_alloc(&ac, &av, &alloc), MAX_ERR_NONE);
  EXPECT_EQ(av, same) << "enough room given: nothing new";
  EXPECT_EQ(alloc, 0);
  std::free(av);

  char text[4];
  strncpy_zero(text, "abcdef", sizeof text);
  EXPECT_STREQ(text, "abc");
}

} // namespace
} // namespace vesk::test
