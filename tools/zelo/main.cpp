// zelo: converts pictures, movies and sound from the command line, and
// describes files, formats and codecs. Built on the library's public
// exports only.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

namespace zelo_cli {
namespace {

// The version of the library this program runs on: the name of the file
// it was loaded from (libzelo.so.MAJOR.MINOR.PATCH), else the header's.
std::string LibraryVersion(std::string* where) {
  Dl_info dl;
  if (dladdr(reinterpret_cast<void*>(&ZeloAlloc), &dl) != 0 && dl.dli_fname != nullptr) {
    char real[PATH_MAX];
    const std::string path = realpath(dl.dli_fname, real) != nullptr ? real : dl.dli_fname;
    if (where != nullptr) *where = path;
    const size_t at = path.rfind(".so.");
    if (at != std::string::npos) return path.substr(at + 4);
  }
  return ZELO_VERSION_STRING;
}

// A version that a library already loaded into the process reports of
// itself; "" when it is not there.
template <class Fn>
Fn Symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

std::string Triple(unsigned v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

void PrintVersion() {
  std::string where;
  const std::string version = LibraryVersion(&where);
  std::printf("zelo %s (program built with header %s)\n", version.c_str(), ZELO_VERSION_STRING);
  if (!where.empty()) std::printf("library: %s\n", where.c_str());
  std::printf("runs on:\n");
  auto line = [](const char* name, const std::string& v) {
    if (!v.empty()) std::printf("  %-12s %s\n", name, v.c_str());
  };
  if (auto f = Symbol<unsigned (*)()>("avcodec_version")) line("libavcodec", Triple(f()));
  if (auto f = Symbol<unsigned (*)()>("avformat_version")) line("libavformat", Triple(f()));
  if (auto f = Symbol<unsigned (*)()>("avutil_version")) line("libavutil", Triple(f()));
  if (auto f = Symbol<unsigned (*)()>("swresample_version")) line("libswresample", Triple(f()));
  if (auto f = Symbol<unsigned (*)()>("swscale_version")) line("libswscale", Triple(f()));
  if (auto f = Symbol<const char* (*)()>("av_version_info")) line("FFmpeg", f());
  if (auto f = Symbol<const char* (*)()>("TIFFGetVersion")) {
    std::string v = f();
    const size_t nl = v.find('\n');
    line("libtiff", v.substr(0, nl));
  }
  if (auto f = Symbol<const char* (*)(void*)>("png_get_libpng_ver")) line("libpng", f(nullptr));
  if (auto f = Symbol<const char* (*)()>("cairo_version_string")) line("cairo", f());
  if (auto f = Symbol<int (*)()>("FcGetVersion")) {
    const int v = f();
    line("fontconfig", std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100));
  }
  if (auto f = Symbol<const char* (*)()>("vorbis_version_string")) line("libvorbis", f());
  if (auto f = Symbol<int (*)()>("XpmLibraryVersion")) {
    const int v = f();
    line("libXpm", std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100));
  }
}

struct Command {
  const char* name;
  const char* what;
  void (*setup)(CLI::App&);
  int (*run)();
};

const Command kCommands[] = {
    {"convert", "convert pictures, movies and sound (zelo convert -o OUT IN...)", SetupConvert, RunConvert},
    {"info", "describe files", SetupInfo, RunInfo},
    {"formats", "list the file formats", SetupFormats, RunFormats},
    {"codecs", "list the codecs of the output formats", SetupCodecs, RunCodecs},
    {"image", "change one picture (zelo image IN -o OUT [operations...])", SetupImage, RunImage},
    {"list", "list the files that wildcard patterns name, and their media", SetupList, RunList},
    {"quick", "convert the files that patterns name into one output", SetupQuick, RunQuick},
    {"batch", "one image or convert command over many files on every core (zelo batch -o PATTERN IN... -- image ...)",
     SetupBatch, RunBatch},
};

}  // namespace

// What the library offers beyond its defaults, turned on for every run
// before the arguments are read: the format list (zelo formats, the checks
// of format names) then holds every format the program takes.
void EnableLibraryFeatures() {
  // GIF files as other decoders read them (true colours, appended streams).
  ZeloEnableFullGIF();
  // Values the library would silently ignore or clamp are refused.
  ZeloEnableRangeChecks();
  // Movies and sound that end early or hold damaged data are reported
  // (zelo: warning: FILE: ...), as pictures from damaged files are.
  ZeloEnableDamageWarnings();
  // The program goes beyond the library's defaults: pictures larger than
  // 4096 x 4096 or smaller than 4 x 4, and transparency kept in PNG and TIFF.
  ZeloEnableLargePictures();
  ZeloEnableSmallPictures();
  ZeloEnableAlpha();
  // What the library offers beyond its defaults, every run: MPEG-2 video in
  // and out, LZW in TIFF outputs, the quality of Ogg Vorbis outputs, and
  // messages that name the file and the reason.
  ZeloEnableMPEG2();
  ZeloEnableLZW();
  ZeloEnableOggQuality();
  ZeloEnableDetailedErrors();
  // convert -s: JPEG pictures much larger than the output decode reduced.
  ZeloEnableShrinkOnLoad();
  // Today's movie and sound files: MP4, MKV, WebM, FLAC, Opus ... in,
  // animated GIF, MP4, WebM, MKV, MP3 and FLAC out.
  ZeloEnableMediaFormats();
}

}  // namespace zelo_cli

int main(int argc, char** argv) {
  using namespace zelo_cli;
  CLI::App app{"zelo converts pictures, movies and sound, and describes files, formats and codecs.", "zelo"};
  app.require_subcommand(0, 1);
  app.footer("zelo help COMMAND (or zelo COMMAND --help) tells more.\n"
             "Exit status: 0 done, 1 failed, 2 bad usage, 130 interrupted.");
  bool version = false;
  app.add_flag("-V,--version", version, "print the version of the library and of what it runs on");
  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "show the help of a command (zelo help convert)");
  help->add_option("COMMAND", helpTopic, "a command");
  EnableLibraryFeatures();
  std::vector<std::pair<CLI::App*, const Command*>> commands;
  for (const Command& c : kCommands) {
    CLI::App* sub = app.add_subcommand(c.name, c.what);
    c.setup(*sub);
    commands.emplace_back(sub, &c);
  }

  // zelo batch ... -- COMMAND ...: what follows the first "--" after batch
  // is the command of each worker, not batch's own arguments.
  std::vector<char*> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    if (std::string(argv[i]) != "batch") break;
    for (int k = i + 1; k < argc; ++k)
      if (std::string(argv[k]) == "--") {
        SetBatchCommand(std::vector<std::string>(argv + k + 1, argv + argc));
        args.resize(size_t(k));
        break;
      }
    break;
  }

  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    // Name the command the error belongs to, and where its help is.
    std::string command;
    for (const auto& [sub, c] : commands)
      if (sub->parsed()) command = c->name;
    // An unknown option is the likelier fault than a missing one it hides.
    std::vector<std::string> unknown = app.remaining();
    for (const auto& [sub, c] : commands)
      if (sub->parsed())
        for (const std::string& a : sub->remaining()) unknown.push_back(a);
    if ((dynamic_cast<const CLI::RequiredError*>(&e) != nullptr || dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) &&
        !unknown.empty()) {
      std::string list;
      for (const std::string& a : unknown) list += (list.empty() ? "" : " ") + a;
      Fail("unknown argument%s: %s", unknown.size() > 1 ? "s" : "", list);
    } else {
      Fail("%s", e.what());
    }
    std::fprintf(stderr, "see zelo help%s%s\n", command.empty() ? "" : " ", command.c_str());
    return kExitUsage;
  }
  if (version) {
    PrintVersion();
    return kExitOk;
  }
  if (help->parsed()) {
    if (helpTopic.empty()) {
      std::fputs(app.help().c_str(), stdout);
      return kExitOk;
    }
    for (const auto& [sub, c] : commands)
      if (helpTopic == c->name) {
        std::fputs(sub->help("zelo").c_str(), stdout);
        return kExitOk;
      }
    Fail("no command %s; the commands are convert, info, formats, codecs, image, list, quick, batch", helpTopic);
    return kExitUsage;
  }
  for (const auto& [sub, c] : commands)
    if (sub->parsed()) return c->run();
  std::fputs(app.help().c_str(), stderr);
  return kExitUsage;
}
