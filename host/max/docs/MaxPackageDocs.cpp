/*
 * Turns the description of the host objects into the text of a package's help patch, example
 * patch, reference page, package info and init file. Nothing here touches the disk: each public
 * function returns a string, and the caller decides where it goes. Both patches are built through
 * one Patcher, which collects boxes and cords as ready JSON and joins them at the end; a shared
 * helper lays out the sounding part, so the two patches wire the object alike. The outlet list
 * comes from one function for patches and page, so their numbering and types agree.
 */
#include "host/max/docs/MaxPackageDocs.hpp"

#include <cstdio>
#include <sstream>

namespace vesk::max {

using namespace client;

// Returns the text with its surrounding quotes, so callers must not add their own. An empty text
// gives two quote characters, never an empty string.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // test for control characters and be escaped. As it is, UTF-8 sequences go through byte by byte,
  // unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Works in one pass, so the ampersand of an entity just written is not escaped again. Single
// quotes are left alone, which means the result fits an attribute value only between double
// quotes, as the reference page writes them.
std::string xmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

namespace {

// A note that starts a sentence, after a full stop.
std::string sentence(std::string note) {
  // Changes only an ASCII lower-case first letter; a digit, a capital or a multi-byte character
  // stays as it is, and an empty note is returned empty.
  if (!note.empty() && note[0] >= 'a' && note[0] <= 'z')
    note[0] = static_cast<char>(note[0] - 'a' + 'A');
  return note;
}

// Drops one trailing tilde, so "name~" gives "name", from which the buffer names in the patches
// are made.
std::string baseName(const std::string& className) {
  std::string base = className;
  if (!base.empty() && base.back() == '~') base.pop_back();
  return base;
}

// A patcher built box by box; box ids are "obj-<n>" in the order of adding.
class Patcher {
public:
  // Adds a box and returns the number that connect() takes. `more` is raw JSON put in before the
  // closing braces: it must start with a comma and have its strings quoted already, since only
  // `maxclass` and `text` are escaped here.
  int box(const std::string& maxclass, const std::string& text, double x, double y, double width,
          int inlets, int outlets, const std::string& more = "") {
    std::ostringstream s;
    // The id follows from the count, so the first box is 1 and no box gets 0 or a negative number.
    // Removing or reordering entries of mBoxes would break the cords that already name them.
    const int id = static_cast<int>(mBoxes.size()) + 1;
    s << "{ \"box\": { \"id\": \"obj-" << id << "\", \"maxclass\": " << jsonString(maxclass);
    if (maxclass != "attrui") s << ", \"text\": " << jsonString(text);
    s << ", \"numinlets\": " << inlets << ", \"numoutlets\": " << outlets
      << ", \"patching_rect\": [ " << x << ", " << y << ", " << width << ", 22 ]" << more << " } }";
    mBoxes.push_back(s.str());
    return id;
  }
  // `outletTypes` is the inside of a JSON array, each type in its own quotes, and should hold as
  // many entries as `outlets`; an empty string gives an empty array.
  int object(const std::string& text, double x, double y, double width, int inlets, int outlets,
             const std::string& outletTypes) {
    return box("newobj", text, x, y, width, inlets, outlets,
               ", \"outlettype\": [ " + outletTypes + " ]");
  }
  int message(const std::string& text, double x, double y, double width = 120) {
    return box("message", text, x, y, width, 2, 1, ", \"outlettype\": [ \"\" ]");
  }
  int comment(const std::string& text, double x, double y, double width = 560) {
    return box("comment", text, x, y, width, 1, 0, ", \"linecount\": 1");
  }
  int attrui(const std::string& attribute, double x, double y) {
    return box("attrui", "", x, y, 220, 1, 1,
               ", \"attr\": " + jsonString(attribute) + ", \"outlettype\": [ \"\" ]");
  }
  // Outlets and inlets count from 0 at the left. Neither the ids nor the indices are checked, so a
  // wrong one ends up in the patch as written.
  void connect(int from, int outlet, int to, int inlet) {
    std::ostringstream s;
    s << "{ \"patchline\": { \"source\": [ \"obj-" << from << "\", " << outlet
      << " ], \"destination\": [ \"obj-" << to << "\", " << inlet << " ] } }";
    mLines.push_back(s.str());
  }
  // Can be called at any point, as it only reads what has been collected. The separator is chosen
  // per entry because JSON allows no comma after the last one.
  std::string json(double width, double height) const {
    std::ostringstream s;
    s << "{\n  \"patcher\": {\n    \"fileversion\": 1,\n"
      << "    \"appversion\": { \"major\": 8, \"minor\": 6, \"revision\": 0, "
         "\"architecture\": \"x64\", \"modernui\": 1 },\n"
      << "    \"classnamespace\": \"box\",\n"
      << "    \"rect\": [ 100.0, 100.0, " << width << ", " << height << " ],\n"
      << "    \"boxes\": [\n";
    for (std::size_t i = 0; i < mBoxes.size(); ++i)
      s << "      " << mBoxes[i] << (i + 1 < mBoxes.size() ? ",\n" : "\n");
    s << "    ],\n    \"lines\": [\n";
    for (std::size_t i = 0; i < mLines.size(); ++i)
      s << "      " << mLines[i] << (i + 1 < mLines.size() ? ",\n" : "\n");
    s << "    ]\n  }\n}\n";
    return s.str();
  }

private:
  std::vector<std::string> mBoxes;
  std::vector<std::string> mLines;
};

// An outlet of the object's box as Max shows it: its type and what comes out of it.
struct MaxOutlet {
  std::string type; // "signal", "float", or "" for any message
  std::string digest;
};

// From the left, as the host class makes them: the signal outlets, the float outlet that every
// object has and nothing leaves, and the dump outlet last.
std::vector<MaxOutlet> maxOutlets(const ObjectReference& object) {
  // Expects at least one entry in object.outlets, the last being the dump outlet; back() on an
  // empty list is undefined. Three entries give four outlets: two signals, the added float, then
  // the dump outlet at index 3.
  std::vector<MaxOutlet> outlets;
  for (std::size_t k = 0; k + 1 < object.outlets.size(); ++k)
    outlets.push_back({"signal", object.outlets[k]});
  outlets.push_back({"float", "(unused) nothing is sent from it"});
  outlets.push_back({"", object.outlets.back()});
  return outlets;
}

std::string outletTypes(const std::vector<MaxOutlet>& outlets) {
  std::string out;
  // An empty `out` marks the first entry. This holds even for the type "", because its quoted form
  // is two characters long.
  for (const MaxOutlet& o : outlets)
    out += (out.empty() ? "" : ", ") + jsonString(o.type);
  return out;
}

// The object's box: its buffers named, playing into dac~ through a gain; the dump outlet
// printed. Returns the object's id.
int playingObject(Patcher& p, const ObjectReference& object, const std::string& sourceBuffer,
                  const std::string& recordBuffer, double y, const std::string& soundFile,
                  int& loadbang) {
  // The id goes back through the reference so that a caller can start further boxes from the same
  // load event.
  loadbang = p.object("loadbang", 20, y, 70, 1, 1, "\"bang\"");
  p.object("buffer~ " + sourceBuffer + " " + soundFile, 20, y + 30, 240, 1, 2,
           "\"float\", \"bang\"");
  p.object("buffer~ " + recordBuffer + " @samps " + std::to_string(object.recordSize), 280, y + 30,
           240, 1, 2, "\"float\", \"bang\"");
  // The buffer attributes are written into the box text as creation-time settings, so the object
  // has its buffer names without any message. Input buffers get the source, other buffers the
  // record buffer, and the remaining attributes are left out.
  std::string text = object.className;
  for (const auto& a : object.attributes)
    if (a.kind == AttributeReference::Kind::kInputBuffer)
      text += " @" + a.name + " " + sourceBuffer;
    else if (a.kind == AttributeReference::Kind::kBuffer)
      text += " @" + a.name + " " + recordBuffer;
  const int analyze = p.message(object.analysisMessage, 20, y + 70, 70);
  // The analysis message goes out 100 ms after loading rather than at once, which leaves the
  // buffer~ boxes time to take up the sound file.
  const int delay = p.object("delay 100", 100, y + 70, 80, 2, 1, "\"bang\"");
  p.connect(loadbang, 0, delay, 0);
  p.connect(delay, 0, analyze, 0);
  const auto outlets = maxOutlets(object);
  // The outlet count and the type list come from the same vector, so they cannot disagree.
  const int box =
      p.object(text, 20, y + 110, 420, 1, static_cast<int>(outlets.size()), outletTypes(outlets));
  p.connect(analyze, 0, box, 0);
  const int gain = p.object("*~ 0.2", 20, y + 150, 60, 2, 1, "\"signal\"");
  const int dac = p.object("dac~", 20, y + 190, 60, 2, 0, "");
  const int toggle = p.box("toggle", "", 100, y + 190, 24, 1, 1, ", \"outlettype\": [ \"int\" ]");
  p.comment("sound on and off", 130, y + 190, 200);
  p.connect(toggle, 0, dac, 0);
  const int print = p.object("print " + object.className, 220, y + 150, 200, 1, 0, "");
  p.comment("dump outlet: " + object.analysisMessage + " when the new analysis plays", 220, y + 120,
            360);
  // Only the leftmost outlet is heard, scaled to a fifth and sent to both channels of dac~.
  p.connect(box, 0, gain, 0);
  p.connect(gain, 0, dac, 0);
  p.connect(gain, 0, dac, 1);
  // The dump outlet is the last one, so its index is derived from the count and stays right when
  // the number of signal outlets changes.
  p.connect(box, static_cast<int>(outlets.size()) - 1, print, 0);
  return box;
}

// The settings that measure best (the object's first example), as a message box to `box` with
// what they do beside it. Returns the box, or -1 when the object has no example.
int bestSettings(Patcher& p, const ObjectReference& object, int box, double x, double y) {
  // Box ids start at 1, so -1 cannot be mistaken for a box.
  if (object.examples.empty()) return -1;
  const ExampleReference& best = object.examples.front();
  p.comment("Best settings:", x, y, 300);
  const int message = p.message(best.message, x, y + 24, 420);
  p.connect(message, 0, box, 0);
  p.comment(best.effect, x, y + 52, 440);
  return message;
}

} // namespace

// Lays the patch out from top to bottom with `y` as the running position, so sections must be
// added in reading order.
std::string helpPatcher(const ObjectReference& object, const std::string& soundFile) {
  const std::string base = baseName(object.className);
  Patcher p;
  double y = 15;
  p.comment(object.className, 20, y);
  // `y` moves before it is used: with the title at 15, the first line lands at 39 and the next at
  // 63.
  for (const std::string& line : object.what)
    p.comment(line, 20, y += 24, 680);
  for (const std::string& line : object.more)
    p.comment(line, 20, y += 24, 680);
  y += 40;
  int loadbang = 0;
  const int box =
      playingObject(p, object, base + "-source", base + "-record", y, soundFile, loadbang);
  bestSettings(p, object, box, 520, y + 40);
  // The playing section's lowest row starts 190 below `y` and is 22 high, so 240 clears it.
  y += 240;
  p.comment("Attributes (range; default):", 20, y);
  y += 28;
  for (const auto& a : object.attributes) {
    // Creation arguments, buffers and read-only attributes get a line of text only; the others get
    // an attrui box wired to the object. For a creation argument the text also gives range and
    // default.
    if (a.fixed || a.isBuffer() || a.readOnly) {
      std::string text = a.name + (a.fixed ? " (creation argument)" : "") + " - " + a.label;
      if (a.fixed) text += " (" + a.rangeText() + "; default " + a.defaultText() + ")";
      p.comment(text + (a.note.empty() ? "" : ": " + a.note) + a.nextAnalysisMark(), 20, y, 680);
    } else {
      const int control = p.attrui(a.name, 20, y);
      p.connect(control, 0, box, 0);
      // The semicolon appears only when there is a range: a label "Size" with no range and default
      // 5 reads "Size (default 5)".
      p.comment(a.label + " (" + a.rangeText() + (a.rangeText().empty() ? "" : "; ") + "default " +
                    a.defaultText() + ")" + (a.note.empty() ? "" : ": " + a.note) +
                    a.nextAnalysisMark(),
                250, y, 700);
    }
    y += 26;
  }
  y += 14;
  p.comment("Messages:", 20, y);
  y += 28;
  for (const auto& m : object.messages) {
    const int message = p.message(m.name, 20, y, 90);
    p.connect(message, 0, box, 0);
    p.comment(m.description, 120, y, 640);
    y += 26;
  }
  y += 14;
  p.comment("Inlet: messages and attributes", 20, y);
  const auto outlets = maxOutlets(object);
  // Outlets are numbered from 1 for the reader here, while cords and the reference page count from
  // 0.
  for (std::size_t k = 0; k < outlets.size(); ++k)
    p.comment("Outlet " + std::to_string(k + 1) + ": " + outlets[k].digest, 20, y += 24, 680);
  return p.json(980, y + 60);
}

// Uses fixed positions instead of a running one. Its buffers carry other names than those of the
// help patch, because buffer~ names are shared across open patches and equal names would mix their
// contents.
std::string examplePatcher(const ObjectReference& object, const std::string& soundFile) {
  const std::string base = baseName(object.className);
  Patcher p;
  p.comment(object.className + " - " + object.digest, 20, 15, 680);
  p.comment("Turn the sound on; the attributes change every 4 seconds.", 20, 40, 680);
  int loadbang = 0;
  const int box = playingObject(p, object, base + "-example", base + "-example-record", 80,
                                soundFile, loadbang);
  const int best = bestSettings(p, object, box, 20, 300);
  if (best >= 0) {
    // The best settings are sent 200 ms after loading, 100 ms after the analysis message, so they
    // arrive second.
    const int later = p.object("delay 200", 200, 300, 80, 2, 1, "\"bang\"");
    p.connect(loadbang, 0, later, 0);
    p.connect(later, 0, best, 0);
  }
  // The bang from loadbang starts the metro, which then makes random give a whole number from 0 to
  // 99 every 4 seconds.
  const int metro = p.object("metro 4000", 500, 80, 90, 2, 1, "\"bang\"");
  p.connect(loadbang, 0, metro, 0);
  const int random = p.object("random 100", 500, 110, 90, 2, 1, "\"int\"");
  p.connect(metro, 0, random, 0);
  if (const AttributeReference* start = object.startPoint()) {
    // The decimal point in the divisor makes the division a float one: 37 becomes 0.37, where an
    // integer division would give 0 for the whole range. The message box then puts the number in
    // place of $1.
    const int scale = p.object("/ 100.", 500, 140, 60, 2, 1, "\"float\"");
    const int message = p.message(start->name + " $1", 500, 170, 90);
    p.connect(random, 0, scale, 0);
    p.connect(scale, 0, message, 0);
    p.connect(message, 0, box, 0);
  }
  return p.json(720, 400);
}

// Writes the elements in a fixed order and sorts the attributes into two lists: creation arguments
// go under objarglist, the others under attributelist. Texts from the description pass through
// xmlText, since a bare "&" or "<" would make the page malformed.
std::string referencePage(const ObjectReference& object) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    << "<c74object name=\"" << xmlText(object.className)
    << "\" module=\"vesk\" category=\"Vesk\">\n"
    << "  <digest>" << xmlText(object.digest) << "</digest>\n"
    << "  <description>" << xmlText(object.description()) << "</description>\n"
    << "  <metadatalist>\n    <metadata name=\"author\">The Vesk developers</metadata>\n"
    << "    <metadata name=\"tag\">Vesk</metadata>\n  </metadatalist>\n"
    << "  <inletlist>\n    <inlet id=\"0\" type=\"message\">\n"
    << "      <digest>Messages and attributes</digest>\n    </inlet>\n  </inletlist>\n"
    << "  <outletlist>\n";
  const auto outlets = maxOutlets(object);
  for (std::size_t k = 0; k < outlets.size(); ++k)
    s << "    <outlet id=\"" << k << "\" type=\"" << outlets[k].type << "\">\n      <digest>"
      << xmlText(outlets[k].digest) << "</digest>\n    </outlet>\n";
  s << "  </outletlist>\n  <objarglist>\n";
  for (const auto& a : object.attributes)
    if (a.fixed)
      s << "    <objarg name=\"" << xmlText(a.name) << "\" optional=\"1\" type=\"int\">\n"
        << "      <digest>" << xmlText(a.label) << "</digest>\n      <description>"
        << xmlText("Default " + a.defaultText() + "; " + a.rangeText() +
                   (a.note.empty() ? "" : ". " + sentence(a.note)))
        << "</description>\n    </objarg>\n";
  s << "  </objarglist>\n  <methodlist>\n";
  for (const auto& m : object.messages)
    s << "    <method name=\"" << xmlText(m.name) << "\">\n      <digest>" << xmlText(m.description)
      << "</digest>\n      <description>" << xmlText(m.description)
      << "</description>\n    </method>\n";
  s << "  </methodlist>\n  <attributelist>\n";
  for (const auto& a : object.attributes) {
    if (a.fixed) continue;
    // An attribute of the FFT kind holds three values, the others one; the same size is repeated
    // for its default below.
    const int size = a.kind == AttributeReference::Kind::kFFT ? 3 : 1;
    s << "    <attribute name=\"" << xmlText(a.name) << "\" get=\"1\" set=\""
      << (a.readOnly ? 0 : 1) << "\" type=\"" << a.maxType() << "\" size=\"" << size << "\">\n"
      << "      <digest>" << xmlText(a.label) << "</digest>\n"
      << "      <description>"
      << xmlText((a.note.empty() ? a.label : a.note) + a.nextAnalysisMark()) << "</description>\n"
      << "      <attributelist>\n"
      << "        <attribute name=\"label\" get=\"1\" set=\"1\" type=\"symbol\" size=\"1\" value=\""
      << xmlText(a.label) << "\" />\n";
    // Default, range and enumeration are each left out when the description has none, rather than
    // written empty.
    if (!a.defaultValue.empty())
      s << "        <attribute name=\"default\" get=\"1\" set=\"1\" type=\"atom\" size=\"" << size
        << "\" value=\"" << xmlText(a.defaultText()) << "\" />\n";
    if (!a.rangeText().empty())
      s << "        <attribute name=\"range\" get=\"1\" set=\"1\" type=\"symbol\" size=\"1\" "
           "value=\""
        << xmlText(a.rangeText()) << "\" />\n";
    if (!a.options.empty()) {
      s << "        <attribute name=\"enumvals\" get=\"1\" set=\"1\" type=\"atom\" size=\""
        << a.options.size() << "\">\n          <enumlist>\n";
      // The digest of each option is its index from 0, so the order of `options` decides the
      // numbers shown.
      for (std::size_t k = 0; k < a.options.size(); ++k)
        s << "            <enum name=\"" << xmlText(a.options[k]) << "\">\n              <digest>"
          << k << "</digest>\n            </enum>\n";
      s << "          </enumlist>\n        </attribute>\n";
    }
    s << "      </attributelist>\n    </attribute>\n";
  }
  s << "  </attributelist>\n  <seealsolist>\n";
  s << "    <seealso name=\"buffer~\" />\n  </seealsolist>\n</c74object>\n";
  return s.str();
}

// The file lists follow `objects`, but the description's "Three objects" is literal text and does
// not change with the list's length. File names use the class name whole, with any trailing tilde
// kept.
std::string packageInfo(const std::vector<ObjectReference>& objects, const std::string& version) {
  std::ostringstream s;
  s << "{\n  \"name\": \"Vesk\",\n  \"displayname\": \"Vesk\",\n"
    << "  \"version\": " << jsonString(version) << ",\n"
    << "  \"author\": \"The Vesk developers\",\n"
    << "  \"description\": "
    << jsonString("Three objects that replay a sound by walking the graph of its own frames.")
    << ",\n  \"license\": \"BSD-3-Clause\",\n  \"max_version_min\": \"8.0\",\n"
    << "  \"os\": {\n"
    << "    \"macintosh\": { \"platform\": [ \"aarch64\", \"ia\" ], \"min_version\": \"11.0\" },\n"
    << "    \"windows\": { \"platform\": [ \"x64\" ], \"min_version\": \"none\" }\n  },\n"
    << "  \"tags\": [ \"audio\", \"analysis\", \"resynthesis\" ],\n"
    << "  \"filelist\": {\n    \"externals\": [ ";
  // Each object's external for Windows, and its universal bundle for both kinds of Mac.
  for (std::size_t k = 0; k < objects.size(); ++k)
    s << (k ? ", " : "") << jsonString(objects[k].className + ".mxe64") << ", "
      << jsonString(objects[k].className + ".mxo");
  s << " ],\n    \"help\": [ ";
  for (std::size_t k = 0; k < objects.size(); ++k)
    s << (k ? ", " : "") << jsonString(objects[k].className + ".maxhelp");
  s << " ],\n    \"docs\": [ ";
  for (std::size_t k = 0; k < objects.size(); ++k)
    s << (k ? ", " : "") << jsonString("refpages/vesk/" + objects[k].className + ".maxref.xml");
  s << " ]\n  }\n}\n";
  return s.str();
}

// Writes one line per object that maps the object name to an external file of the same name. Names
// go in unescaped, so they must hold no spaces or semicolons; an empty list gives an empty string.
std::string initFile(const std::vector<ObjectReference>& objects) {
  std::string out;
  for (const auto& o : objects)
    out += "max objectfile " + o.className + " " + o.className + ";\n";
  return out;
}

} // namespace vesk::max
