// zelo quick: the picture and sound files that wildcard patterns name,
// chosen and summed up by the library's file lists, converted into one
// output as zelo convert converts.
#include <climits>
#include <string>
#include <vector>

#include "common.h"

namespace zelo_cli {
namespace {

// The options of zelo quick: SetupQuick binds these fields to the command line, and RunQuick reads
// them once parsing is done, so this one instance carries the arguments from one to the other.
struct QuickOptions {
  std::string output, size;
  std::vector<std::string> pictures, sounds;
  // Stays 0 when -r is not given, and RunQuick then takes the highest frame rate of the picture
  // files.
  double rate = 0;
} quick;

}  // namespace

void SetupQuick(CLI::App& cmd) {
  cmd.footer("Converts every picture or movie file the PATTERNS name (\";\"-separated\n"
             "wildcards, each sorted by name) into OUTPUT, one after another, and plays\n"
             "every sound file the sound PATTERNS name into it. Size and rate default to\n"
             "the largest picture and the highest frame rate (30 when none has one); the\n"
             "sound format is the richest of the sound files (up to 44100 Hz, stereo,\n"
             "16 bits). Sizes are raised to multiples of 16. The output is written as zelo\n"
             "convert writes it: the same codecs and qualities (AVI: Motion JPEG), under a\n"
             "private folder until it is done, and Ctrl-C keeps what was written beside\n"
             "it (out.avi: out.part.avi).");
  cmd.add_option("-o,--output", quick.output, "the output file")->required()->type_name("FILE");
  // Each --pictures takes one PATTERNS word; giving the option again adds another word, and
  // RunQuick joins them with ';'.
  cmd.add_option("--pictures", quick.pictures, "patterns of picture and movie files")->type_name("PATTERNS")
      ->allow_extra_args(false);
  cmd.add_option("--sound", quick.sounds, "patterns of sound files")->type_name("PATTERNS")
      ->allow_extra_args(false);
  cmd.add_option("-s,--size", quick.size, "output size")->check(Check("WIDTHxHEIGHT", IsSize))->type_name("WxH");
  cmd.add_option("-r,--rate", quick.rate, "output frames per second")
      ->check(Check("above 0, at most 1000", IsRate))
      ->type_name("FPS");
}

int RunQuick() {
  auto join = [](const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += (all.empty() ? "" : ";") + p;
    return all;
  };
  const std::string pictures = join(quick.pictures), sounds = join(quick.sounds);
  if (pictures.empty() && sounds.empty()) {
    Fail("nothing to convert: give --pictures or --sound patterns");
    return kExitUsage;
  }
  const std::string& output = quick.output;
  // The output's extension is checked before any list is built, so an unwritable name fails before
  // a single file is scanned.
  if (ZeloGetFileFmtID(output.c_str()) == UNDEF) {
    Fail("%s: no writable format has this extension (see zelo formats)", output);
    return kExitFailed;
  }
  // The library's lists choose the files (files with pictures, files with
  // sound) and sum what they hold.
  ListRun run;
  run.output = output;
  ZeloList* pictureList = ZeloListAlloc();
  ZeloList* soundList = ZeloListAlloc();
  // If either allocation fails, the run ends with the library's last message.
  if (pictureList == nullptr || soundList == nullptr) {
    Fail("%s", LastMessage());
    ZeloListFree(pictureList);
    ZeloListFree(soundList);
    return kExitFailed;
  }
  // Only non-empty pattern strings are added, so a list whose option was not given holds no files.
  if (!pictures.empty()) ZeloListAdd(pictureList, pictures.c_str(), 8);
  if (!sounds.empty()) ZeloListAdd(soundList, sounds.c_str(), 16);
  // One buffer holds each name in turn; push_back copies it into its own string before the next
  // name is read.
  std::vector<char> name(PATH_MAX + 1);
  auto names = [&](ZeloList* l, std::vector<std::string>& out) {
    for (int32_t i = 0, n = ZeloListGetFileCount(l); i < n; ++i) {
      ZeloListGetName(l, i, name.data());
      out.push_back(name.data());
    }
  };
  names(pictureList, run.pictures);
  names(soundList, run.sounds);
  // The largest picture size and depth, and the sound format, are read before the lists are freed.
  ZeloListGetMaxRes(pictureList, &run.width, &run.height, &run.depth);
  ZeloListGetAudioFormat(soundList, &run.soundRate, &run.channels, &run.bits);
  ZeloListFree(pictureList);
  ZeloListFree(soundList);
  if (run.pictures.empty() && run.sounds.empty()) {
    Fail("%s: nothing was written: no file the patterns name holds pictures or sound", output);
    return kExitFailed;
  }
  // The -s text has already passed the IsSize check, and here it replaces the largest picture's
  // size.
  if (!quick.size.empty()) ParseSize(quick.size.c_str(), run.width, run.height);
  // The highest frame rate of the pictures, 30 when none has one.
  run.rate = quick.rate;
  if (run.rate <= 0) {
    for (const std::string& f : run.pictures) {
      ZeloFileInfo fi{};
      ZeloGetFileInfo(f.c_str(), &fi, ZELO_FALSE);
      const double fps = fi.frameRate;
      // Rates above 1000 are passed over, the same limit -r keeps; for example, files at 24, 25
      // and 2000 fps give 25.
      if (fps > run.rate && fps <= 1000) run.rate = fps;
    }
    if (run.rate <= 0) run.rate = 30;
  }
  return ConvertLists(run);
}

}  // namespace zelo_cli
