// The caption of zelo convert.
#include "caption.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"

namespace caption {
namespace {

// Holds the caption settings, fills them from command-line options and draws the text on frames
// through the zelo text calls. AddOptions registers five options whose callbacks pass each value
// to Set, which parses it into the shared settings `g` and leaves the reason for a refusal in
// g_error. MakeStyle then turns those settings into one library text style, made on first use and
// kept until Done frees it. DrawCaption is the per-frame drawing step: Assign installs it as the
// video function, and DrawOn calls it once directly. Both expand %n in the text to the frame
// number.
struct Settings {
  bool wanted = false;
  std::string text;
  std::string font = "Arial";
  int32_t size = 12;
  int32_t style = 0;
  int32_t x = 0, y = 0;
  uint32_t fore = 0x000000, shadow = 0x808080, back = 0xFFFFFF;
  bool opaque = false;
  int32_t mode = 0, sx = 2, sy = 2;
  QTextParam* param = nullptr;
};

// The one set of caption settings: Set writes it while options are parsed, MakeStyle reads it
// once, and DrawCaption reads text, position and param on every frame.
Settings g;

std::string g_error;  // why the last Set failed
void Complain(const std::string& text) { g_error = text; }
void Say(const std::string& text) { std::fprintf(stderr, "zelo: %s\n", text.c_str()); }

// Always returns at least one part, so parts[0] is safe to read: "" gives {""} and "a,,b" gives
// {"a", "", "b"}. On the last part comma is npos, and substr takes the rest of the string.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// Accepts only a whole base-10 number within [low, high]. On any failure v is left as it was, so a
// refused value never overwrites a setting.
bool Int(const std::string& s, int32_t& v, long low, long high) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  v = static_cast<int32_t>(n);
  return true;
}

// A colour as a name (the library's colour names), RRGGBB, #RRGGBB or
// 0xRRGGBB, returned as a colour value (red in the low byte).
bool Colour(std::string s, uint32_t& value) {
  // The name lookup gets the text as given. Only the hex forms below are lowercased.
  if (ZeloColorByName(s.c_str(), &value)) return true;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.rfind("0x", 0) == 0) s = s.substr(2);
  else if (!s.empty() && s[0] == '#') s = s.substr(1);
  // Exactly six hex digits must remain after the prefix is stripped: "#FF8000" becomes "ff8000",
  // so rgb is 0xFF8000 and ZeloRGB gets 0xFF, 0x80, 0x00.
  if (s.size() != 6 || s.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  const unsigned long rgb = std::strtoul(s.c_str(), nullptr, 16);
  value = ZeloRGB(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
  return true;
}

// Style as bits (0 to 15) or letters: b bold, i italic, u underline, s strike-out.
bool Style(const std::string& s, int32_t& style) {
  // A plain number from 0 to 15 is taken as the bits directly. Otherwise each letter ORs in its
  // flag, so "bi" gives bold plus italic, and any other letter refuses the whole value.
  if (Int(s, style, 0, 15)) return true;
  style = 0;
  for (char c : s) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'b': style |= ZELO_TEXT_BOLD; break;
      case 'i': style |= ZELO_TEXT_ITALIC; break;
      case 'u': style |= ZELO_TEXT_UNDERLINE; break;
      case 's': style |= ZELO_TEXT_STRIKEOUT; break;
      default: return false;
    }
  }
  // An empty string matches neither form and is refused.
  return !s.empty();
}

// Has the video-function signature that Assign installs; DrawOn calls it directly with a null
// record. It does nothing until MakeStyle has made the style, and it expands the text again for
// each frame number.
void ZELO_CALL DrawCaption(ZeloRec*, Qimg* img, int32_t frame) {
  if (g.param == nullptr || img == nullptr) return;
  const std::string text = Expand(g.text, frame);
  ZeloTextOut(img, g.param, g.x, g.y, text.c_str());
}

}  // namespace

bool Set(const std::string& o, const char* value) {
  const std::string v = value;
  const std::vector<std::string> parts = Split(v);
  // The whole value is kept, commas included; the split parts are ignored for --text.
  if (o == "--text") {
    g.text = v;
    g.wanted = true;
    return true;
  }
  if (o == "--font") {
    // NAME must not be empty. SIZE, when given, must be 1 to 1000, and STYLE goes through Style.
    if (parts[0].empty() || parts.size() > 3 || (parts.size() > 1 && !Int(parts[1], g.size, 1, 1000)) ||
        (parts.size() > 2 && !Style(parts[2], g.style))) {
      Complain("bad font: " + v + " (NAME[,SIZE[,STYLE]] such as Arial,24,b)");
      return false;
    }
    g.font = parts[0];
    return true;
  }
  if (o == "--text-at") {
    if (parts.size() != 2 || !Int(parts[0], g.x, -100000, 100000) || !Int(parts[1], g.y, -100000, 100000)) {
      Complain("bad text position: " + v + " (X,Y)");
      return false;
    }
    return true;
  }
  if (o == "--text-color") {
    if (parts.size() > 3 || !Colour(parts[0], g.fore) || (parts.size() > 1 && !Colour(parts[1], g.shadow)) ||
        (parts.size() > 2 && !Colour(parts[2], g.back))) {
      Complain("bad text colours: " + v + " (FORE[,SHADOW[,BACK]], names or RRGGBB)");
      return false;
    }
    // Naming a BACK colour, the third part, is what makes the box opaque. With one or two colours
    // the back colour keeps its earlier value but opaque is false.
    g.opaque = parts.size() > 2;
    return true;
  }
  // --text-shadow
  const std::string m = parts[0];
  // Any option not matched above is handled as --text-shadow here. The mode may be given as a word
  // or as its number.
  int32_t mode = -1;
  if (m == "none" || m == "0") mode = 0;
  else if (m == "shadow" || m == "1") mode = 1;
  else if (m == "outline" || m == "2") mode = 2;
  // Two parts are refused because X and Y go together. A mode given alone keeps the earlier sx and
  // sy (2,2 unless set before).
  if (mode < 0 || parts.size() > 3 || (parts.size() == 2) ||
      (parts.size() == 3 && (!Int(parts[1], g.sx, -100, 100) || !Int(parts[2], g.sy, -100, 100)))) {
    Complain("bad text shadow: " + v + " (none, shadow,X,Y or outline,X,Y)");
    return false;
  }
  g.mode = mode;
  return true;
}

bool Wanted() { return g.wanted; }

void AddOptions(CLI::App& cmd, const std::function<void(const std::string&)>& onText) {
  static const struct {
    const char* name;
    const char* type;
    const char* help;
  } kOptions[] = {
      {"--text", "TEXT", "draw TEXT (%n: the frame number, counted from 0; %%: a per cent sign)"},
      {"--font", "NAME[,SIZE[,STYLE]]",
       "the text's face (default Arial), size in points (12) and style: letters b, i, u, s (bold, italic, "
       "underline, strike-out) or their bits 1, 2, 4, 8"},
      {"--text-at", "X,Y", "the text's top-left corner (default 0,0)"},
      {"--text-color", "FORE[,SHADOW[,BACK]]",
       "colours as X11 names or RRGGBB (default black, 808080); a BACK colour makes the box opaque"},
      {"--text-shadow", "MODE[,X,Y]", "none, shadow (offset X,Y) or outline (X,Y thick)"},
  };
  for (const auto& k : kOptions) {
    const std::string name = k.name;
    cmd.add_option_function<std::string>(
           name,
           [name, onText](const std::string& v) {
             // Runs as each occurrence is parsed, since trigger_on_parse is set. Throwing
             // ValidationError makes CLI11 report g_error under the option's name.
             if (!Set(name, v.c_str())) throw CLI::ValidationError(name, g_error);
             // onText sees only --text values that Set accepted.
             if (name == "--text" && onText) onText(v);
           },
           k.help)
        ->type_name(k.type)
        ->trigger_on_parse()
        ->group("Text");
  }
}

bool ParseColour(const std::string& text, uint32_t& value) { return Colour(text, value); }

// The text style of the options given; false after a message. Each call's
// outcome is read right after it: the first failure ends the style.
bool MakeStyle() {
  // The style is made once and reused for every frame until Done clears g.param.
  if (g.param != nullptr) return true;
  g.param = ZeloTextAlloc();
  if (g.param == nullptr) {
    Say("cannot make the text style: " + zelo_cli::LastMessage());
    return false;
  }
  ZeloTextSetFont(g.param, g.font.c_str(), g.size, g.style);
  // Each library call is checked right after it is made, so the error named in a message belongs
  // to the option whose setting failed.
  bool ok = zelo_cli::LibraryOk("--font");
  if (ok) {
    // The last argument is the inverse of opaque: ZELO_FALSE when a BACK colour was given.
    ZeloTextSetColor(g.param, g.fore, g.shadow, g.back, g.opaque ? ZELO_FALSE : ZELO_TRUE);
    ok = zelo_cli::LibraryOk("--text-color");
  }
  if (ok) {
    ZeloTextShadow(g.param, g.mode, g.sx, g.sy);
    ok = zelo_cli::LibraryOk("--text-shadow");
  }
  // Frees a half-made style so that a later call starts again from ZeloTextAlloc.
  if (!ok) Done();
  return ok;
}

bool DrawOn(Qimg* img, int frame) {
  if (!MakeStyle()) return false;
  DrawCaption(nullptr, img, frame);
  // Draws the caption, then reports any error the text drawing left, under --text.
  return zelo_cli::LibraryOk("--text");
}

bool Assign(ZeloRec* rec) {
  if (!MakeStyle()) return false;
  if (ZeloAssignVideoFunc(rec, DrawCaption) != RES_OK) {
    Say("cannot install the caption");
    return false;
  }
  return true;
}

void Done() {
  // Safe to call repeatedly: g.param is null after the first call.
  if (g.param != nullptr) ZeloTextFree(g.param);
  g.param = nullptr;
}

std::string Expand(const std::string& pattern, int frame) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only "%n" and "%%" are special; a lone or other '%' is copied as it is. For example, "f%n
    // 50%%" at frame 7 gives "f7 50%".
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'n') {
      out += std::to_string(frame);
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace caption
