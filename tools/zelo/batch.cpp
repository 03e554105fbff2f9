// zelo batch: one zelo convert or zelo image command over many inputs, one
// worker process per input, as many at once as there are cores.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common.h"

namespace zelo_cli {
namespace {

// Holds everything parsed for one batch run; the single instance `b` is filled by SetupBatch's
// options and SetBatchCommand, then read by Batch and ChildArguments.
struct BatchOptions {
  std::string pattern;
  std::vector<std::string> inputs;
  // The first element is the command name and the rest are passed through to every worker
  // unchanged.
  std::vector<std::string> command;  // after "--": convert|image and its arguments
  bool commandGiven = false;
  // Zero means no -j was given, and Batch then uses the core count.
  int32_t jobs = 0;
  bool force = false, progress = false, quiet = false, dryRun = false;
} b;


using Clock = std::chrono::steady_clock;

// --- output names ---

struct Names {
  std::string dir, name, stem, ext;
};

// Splits a path at the last slash and the last dot of the name; "photos/a.tar.gz" gives dir
// "photos", name "a.tar.gz", stem "a.tar" and ext "gz", while ".bashrc" keeps its leading dot in
// the stem and has an empty ext.
Names Split(const std::string& input) {
  Names n;
  const size_t slash = input.rfind('/');
  // A name with no slash lives in ".", and "/x" gets "/" rather than an empty dir.
  n.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : input.substr(0, slash);
  n.name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = n.name.rfind('.');
  // A dot at position 0 starts a hidden name and does not begin an extension.
  const bool hasExt = dot != std::string::npos && dot > 0;
  n.stem = hasExt ? n.name.substr(0, dot) : n.name;
  n.ext = hasExt ? n.name.substr(dot + 1) : "";
  return n;
}

// The pattern with {stem}, {name}, {dir}, {ext} and {n} (or {n:WIDTH},
// zero-padded) of an input filled in; {{ and }} are braces. False with
// the reason in `why` for a placeholder that is not one of them.
bool Expand(const std::string& pattern, const std::string& input, size_t number, std::string& out,
            std::string* why) {
  const Names n = Split(input);
  out.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A doubled brace is checked before anything else, so "{{" yields "{"; a single "}" on its own
    // falls through and is copied as is.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    // The key runs to the first "}" after the opening brace, so "{a{b}" has the key "a{b" and is
    // refused as unknown, and "{}" is refused as an empty key.
    const size_t close = pattern.find('}', i);
    if (close == std::string::npos) {
      if (why) *why = "an unclosed { in " + pattern;
      return false;
    }
    const std::string key = pattern.substr(i + 1, close - i - 1);
    if (key == "stem") out += n.stem;
    else if (key == "name") out += n.name;
    else if (key == "dir") out += n.dir;
    else if (key == "ext") out += n.ext;
    else if (key == "n" || key.rfind("n:", 0) == 0) {
      int32_t width = 0;
      // "{n:4}" with number 7 gives "0007"; a bare "{n}" or "{n:" keeps width 0 and adds no zeros.
      if (key.size() > 2 && (!ParseInt(key.c_str() + 2, width) || width < 1 || width > 12)) {
        if (why) *why = "{" + key + "}: the width of {n:WIDTH} is 1 to 12";
        return false;
      }
      std::string digits = std::to_string(number);
      // Padding only widens; 12345 under "{n:4}" stays "12345".
      if (static_cast<int32_t>(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
      out += digits;
    } else {
      if (why) *why = "{" + key + "} is none of {stem}, {name}, {dir}, {ext}, {n}";
      return false;
    }
    // Resumes after the closing brace, since the loop's ++i then steps past it.
    i = close;
  }
  return true;
}

// Creates every missing folder above `file`, parents first by recursion; a path component that
// exists but is not a folder makes it return false.
bool MakeFolders(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = file.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeFolders(folder)) return false;
  // EEXIST counts as success, because the folder may have appeared between the stat and the mkdir.
  return mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// True when `output` exists and is not older than `input`.
bool UpToDate(const std::string& input, const std::string& output) {
  struct stat in, out;
  // A missing output, or an input that cannot be read by stat, means the job runs, and the worker
  // then reports the problem.
  if (stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return false;
  // Whole seconds are compared first and nanoseconds only on a tie, so equal timestamps count as
  // up to date.
  if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
  return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

// --- jobs and workers ---

struct Job {
  // temp is what the worker is told to write; Batch sets it equal to output.
  std::string input, output, temp;
  // The input's 1-based place in the list, used for {n}.
  size_t number = 0;
};

struct Worker {
  pid_t pid = -1;
  int err = -1;  // the child's stderr
  std::string messages;
  // Points into Batch's jobs vector, which is not resized once workers start, so the pointer stays
  // valid.
  const Job* job = nullptr;
};

// Finds this very executable so workers run the same build; an empty result means it could not be
// found.
std::string Program() {
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "";
  // readlink adds no terminator, and reading at most PATH_MAX bytes leaves room for one in the
  // PATH_MAX + 1 buffer.
  path[n] = '\0';
  return path;
}

int Cores() {
  cpu_set_t set;
  // The affinity mask counts only the CPUs this process may run on, which can be fewer than are
  // online; the online count, and then 1, are fallbacks.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// zelo COMMAND [--quiet] ARGS... -o OUTPUT INPUT: options before the input
// apply to it (--start, --length ...); an input whose name begins with a
// dash is given as ./-name so that it stays an input.
std::vector<std::string> ChildArguments(const Job& j, const std::string& output) {
  // argv[0] is "zelo"; the input always goes last, after -o, so the passed-through options come
  // before it.
  std::vector<std::string> args{"zelo", b.command[0]};
  // --quiet is added only for convert.
  if (b.command[0] == "convert") args.push_back("--quiet");
  args.insert(args.end(), b.command.begin() + 1, b.command.end());
  args.push_back("-o");
  args.push_back(output);
  // An input such as "-x.png" becomes "./-x.png" so it is not read as an option.
  args.push_back(j.input[0] == '-' ? "./" + j.input : j.input);
  return args;
}

bool Start(const std::string& program, const Job& j, Worker& w) {
  int fds[2];
  // O_CLOEXEC keeps this pipe's ends out of later workers, which otherwise would hold the write
  // end open and delay end-of-file; dup2 below gives the child's stderr a copy without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::vector<std::string> args = ChildArguments(j, j.temp);
  // argv is built before fork, and its pointers refer into `args`, which outlives the exec.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    // Ignored signals stay ignored across execv, so SIGINT and SIGTERM are put back to default to
    // keep the worker interruptible.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(program.c_str(), argv.data());
    // When exec fails, the reason goes into the pipe and the exit code is 127, so the parent
    // reports it like any other worker failure.
    const char* why = std::strerror(errno);
    (void)!write(STDERR_FILENO, "cannot run zelo: ", 17);
    (void)!write(STDERR_FILENO, why, std::strlen(why));
    _exit(127);
  }
  close(fds[1]);
  // Non-blocking, so Drain stops as soon as the pipe is empty instead of waiting for the child.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  w = Worker{pid, fds[0], "", &j};
  return true;
}

// Reads until end-of-file or until nothing is waiting (EAGAIN); retries after EINTR; all text is
// kept for Why.
void Drain(Worker& w) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(w.err, buf, sizeof buf);
    if (n > 0) {
      w.messages.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

// The child's messages about the temporary output speak of the output;
// "zelo: " in front of each line is left out.
std::string Why(const Worker& w) {
  std::string text = w.messages;
  const Job& j = *w.job;
  // Only rewrites when temp and output differ; every occurrence is replaced.
  for (size_t at; j.temp != j.output && (at = text.find(j.temp)) != std::string::npos;)
    text.replace(at, j.temp.size(), j.output);
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind("zelo: ", 0) == 0) line.erase(0, 6);
    // The "zelo: " prefix is stripped first, so the input-name prefix after it is also found.
    if (line.rfind(j.input + ": ", 0) == 0) line.erase(0, j.input.size() + 2);
    if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return out.empty() ? "failed without a message" : out;
}

// --- the progress line ---

struct Tally {
  // total counts every input; upToDate ones are never run, so the bar measures made plus failed
  // against the rest.
  size_t total = 0, made = 0, upToDate = 0, failed = 0, running = 0;
  Clock::time_point start = Clock::now();
  // Length of the last printed line, used to blank leftovers when a shorter line overwrites it.
  int width = 0;
  bool shown = false;
};

void ShowProgress(Tally& t) {
  if (!t.shown) return;
  const size_t finished = t.made + t.failed;
  const size_t todo = t.total - t.upToDate;
  const double elapsed = std::chrono::duration<double>(Clock::now() - t.start).count();
  const int bar = 20;
  const int filled = todo > 0 ? static_cast<int>(bar * finished / todo) : bar;
  char line[256];
  std::snprintf(line, sizeof line, "[%s%s] %zu/%zu done, %zu failed, %zu running", std::string(size_t(filled), '#').c_str(),
                std::string(size_t(bar - filled), '-').c_str(), finished, todo, t.failed, t.running);
  std::string text = line;
  // The rate and the time left appear only once something has finished; here 3 remaining files
  // divided by the files-per-second rate.
  if (finished > 0 && elapsed > 0) {
    const double rate = finished / elapsed;
    std::snprintf(line, sizeof line, ", %.1f files/s, %s left", rate, TimeText((todo - finished) / rate).c_str());
    text += line;
  }
  // A carriage return redraws the same terminal line each time.
  std::fprintf(stderr, "\r%s", text.c_str());
  if (static_cast<int>(text.size()) < t.width) std::fprintf(stderr, "%*s", t.width - static_cast<int>(text.size()), "");
  t.width = static_cast<int>(text.size());
  std::fflush(stderr);
}

void ClearProgress(Tally& t) {
  // Overwrites the line with spaces and returns to its start, so later messages begin on a clean
  // line.
  if (t.shown && t.width > 0) std::fprintf(stderr, "\r%*s\r", t.width, "");
  t.width = 0;
}

int Batch() {
  // SetBatchCommand must have been called with a non-empty list.
  if (!b.commandGiven || b.command.empty()) {
    Fail("no command: zelo batch -o PATTERN INPUT... -- image|convert [options]");
    return kExitUsage;
  }
  if (b.command[0] != "image" && b.command[0] != "convert") {
    Fail("the command after -- is image or convert, not %s", b.command[0]);
    return kExitUsage;
  }
  for (size_t i = 1; i < b.command.size(); ++i) {
    const std::string& a = b.command[i];
    // Refuses -o, --output, --output=X and attached forms like "-ofoo.png"; a token like "-o-x" is
    // let through.
    if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0 || (a.rfind("-o", 0) == 0 && a.size() > 2 &&
                                                                        a[2] != '-')) {
      Fail("the output comes from zelo batch -o PATTERN; leave %s out of the command", a);
      return kExitUsage;
    }
  }
  if (b.inputs.empty()) {
    Fail("no input files");
    return kExitUsage;
  }
  // The outputs, all checked before anything runs.
  std::vector<Job> jobs;
  // Maps each output to the input that claimed it, so two inputs with the same output are caught
  // before any work starts.
  std::map<std::string, std::string> made;  // output -> input
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    Job j;
    j.input = b.inputs[i];
    j.number = i + 1;
    std::string why;
    if (!Expand(b.pattern, j.input, j.number, j.output, &why)) {
      Fail("-o: %s", why);
      return kExitUsage;
    }
    if (j.output.empty() || j.output.back() == '/') {
      Fail("-o: %s names a folder, not a file", j.output);
      return kExitUsage;
    }
    if (j.output == j.input) {
      Fail("%s would be written over itself; the pattern must name another file", j.input);
      return kExitUsage;
    }
    auto [at, fresh] = made.emplace(j.output, j.input);
    if (!fresh) {
      Fail("%s and %s would both be written to %s; put {ext} or {n} in the pattern", at->second, j.input, j.output);
      return kExitUsage;
    }
    // An output whose name ZeloGetFileFmtID maps to UNDEF is refused now, instead of failing in
    // every worker.
    if (ZeloGetFileFmtID(j.output.c_str()) == UNDEF) {
      Fail("%s: no writable format has this extension (see zelo formats)", j.output);
      return kExitUsage;
    }
    jobs.push_back(j);
  }
  const std::string program = Program();
  if (program.empty()) {
    Fail("cannot find this program (/proc/self/exe) to run the workers");
    return kExitFailed;
  }
  const int cores = Cores();
  // Never more workers than jobs and never fewer than one: with 8 cores and 3 inputs there are 3
  // workers.
  const int workers = std::max<int>(1, std::min<int>(b.jobs > 0 ? b.jobs : cores, static_cast<int>(jobs.size())));
  // Each worker codes its output on its share of the cores.
  setenv("ZELO_THREADS", std::to_string(std::max(1, cores / workers)).c_str(), 0);

  Tally t;
  t.total = jobs.size();
  // Pointers into jobs, which is not changed again.
  std::vector<const Job*> todo;
  for (Job& j : jobs) {
    if (!b.force && UpToDate(j.input, j.output)) {
      t.upToDate++;
      // A dry run still lists the inputs it would skip.
      if (b.dryRun) std::printf("%s -> %s (up to date)\n", j.input.c_str(), j.output.c_str());
      continue;
    }
    // Each command writes its output beside it and moves it into place once
    // whole, so the worker is given the output's own name.
    j.temp = j.output;
    if (b.dryRun) {
      std::string line;
      for (const std::string& a : ChildArguments(j, j.output)) line += (line.empty() ? "" : " ") + a;
      std::printf("%s\n", line.c_str());
      continue;
    }
    todo.push_back(&j);
  }
  // A dry run starts nothing and succeeds once every command has been printed.
  if (b.dryRun) return kExitOk;

  CatchInterrupts();
  // A write to a closed pipe then fails with EPIPE instead of ending this process.
  signal(SIGPIPE, SIG_IGN);

  // The line appears with --progress or on a terminal, and never with --quiet.
  t.shown = !b.quiet && (b.progress || isatty(STDERR_FILENO));
  std::vector<std::pair<const Job*, std::string>> failures;
  std::vector<Worker> running;
  size_t next = 0;
  bool usage = false, forwarded = false;
  auto lastShown = Clock::now();
  ShowProgress(t);
  while (next < todo.size() || !running.empty()) {
    // No new workers start after an interrupt or a usage fault; the loop keeps going only to
    // collect the running ones.
    while (!Interrupted() && !usage && next < todo.size() && static_cast<int>(running.size()) < workers) {
      const Job& j = *todo[next++];
      // A job whose folder or worker cannot be set up counts as failed, and the next job is tried
      // at once.
      if (!MakeFolders(j.output)) {
        failures.emplace_back(&j, "cannot make the folder of " + j.output + ": " + std::strerror(errno));
        t.failed++;
        continue;
      }
      Worker w;
      if (!Start(program, j, w)) {
        failures.emplace_back(&j, std::string("cannot start a worker: ") + std::strerror(errno));
        t.failed++;
        continue;
      }
      running.push_back(w);
    }
    t.running = running.size();
    // Done only once, so each worker gets at most one forwarded SIGINT.
    if (Interrupted() && !forwarded) {
      // Ctrl-C reaches the workers from the terminal; a signal sent to
      // this process alone is passed on to them.
      for (const Worker& w : running) kill(w.pid, SIGINT);
      forwarded = true;
    }
    // Reached when launching has stopped with jobs left, which avoids spinning on an empty poll
    // set.
    if (running.empty()) break;
    std::vector<pollfd> fds;
    for (const Worker& w : running) fds.push_back(pollfd{w.err, POLLIN, 0});
    // The 250 ms timeout means waitpid and the progress refresh also run for workers that print
    // nothing; every worker is drained whatever poll returns.
    poll(fds.data(), fds.size(), 250);
    for (size_t k = 0; k < running.size();) {
      Worker& w = running[k];
      // Draining before waitpid keeps the pipe from filling, which would block a chatty child.
      Drain(w);
      int status = 0;
      const pid_t done = waitpid(w.pid, &status, WNOHANG);
      if (done != w.pid) {
        ++k;
        continue;
      }
      // A second drain picks up text written just before the exit.
      Drain(w);
      close(w.err);
      const Job& j = *w.job;
      const bool exited = WIFEXITED(status);
      // A death by signal maps to 128 plus its number, so SIGINT gives 130.
      const int code = exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (exited && code == kExitOk) {
        struct stat st;
        if (j.temp != j.output && stat(j.temp.c_str(), &st) == 0 && std::rename(j.temp.c_str(), j.output.c_str()) != 0) {
          failures.emplace_back(&j, "cannot rename the finished output into place: " + std::string(std::strerror(errno)));
          t.failed++;
        } else if (stat(j.output.c_str(), &st) != 0) {
          failures.emplace_back(&j, "nothing was written");
          t.failed++;
        } else {
          t.made++;
        }
      } else {
        if (j.temp != j.output) std::remove(j.temp.c_str());
        // Workers that stopped with the interrupted code after an interrupt are not listed as
        // failures; they are counted among the jobs not done.
        if (!Interrupted() || code != kExitInterrupted) {
          failures.emplace_back(&j, Why(w));
          t.failed++;
        }
        // A usage fault is the command's, and the same for every input.
        if (exited && code == kExitUsage) usage = true;
      }
      // k is not advanced, because erasing shifts the next worker into slot k.
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      t.running = running.size();
      ShowProgress(t);
      lastShown = Clock::now();
    }
    if (Clock::now() - lastShown > std::chrono::milliseconds(500)) {
      ShowProgress(t);
      lastShown = Clock::now();
    }
  }
  ClearProgress(t);
  const double seconds = std::chrono::duration<double>(Clock::now() - t.start).count();
  if (usage) {
    // Only the last recorded failure is shown, then the hint about the command.
    Fail("%s", failures.back().second);
    Fail("the command after -- is wrong; see zelo help %s", b.command[0]);
    return kExitUsage;
  }
  for (const auto& [j, why] : failures) Fail("failed: %s: %s", j->input, why);
  // Clamped at zero; with 10 to do, 3 made and 1 failed, 6 are reported as not done after an
  // interrupt.
  const size_t notRun = todo.size() - std::min(todo.size(), t.made + t.failed);
  // --quiet hides the summary only when nothing failed and nothing was interrupted.
  if (!b.quiet || !failures.empty() || Interrupted()) {
    std::string summary = std::to_string(t.total) + (t.total == 1 ? " file: " : " files: ") + std::to_string(t.made) +
                          " made";
    if (t.upToDate > 0) summary += ", " + std::to_string(t.upToDate) + " up to date";
    if (t.failed > 0) summary += ", " + std::to_string(t.failed) + " failed";
    if (Interrupted() && notRun > 0) summary += ", " + std::to_string(notRun) + " not done (interrupted)";
    std::fprintf(stderr, "%s: %s in %s\n", g_program, summary.c_str(), TimeText(seconds).c_str());
  }
  // An interrupt outranks failures in the exit status.
  if (Interrupted()) return kExitInterrupted;
  return failures.empty() ? kExitOk : kExitFailed;
}

}  // namespace

// Receives the words after "--"; commandGiven records that the list came from here.
void SetBatchCommand(const std::vector<std::string>& command) {
  b.command = command;
  b.commandGiven = true;
}

// Binds the CLI11 options straight into `b`; Batch reads them after parsing.
void SetupBatch(CLI::App& cmd) {
  cmd.footer(
      "Runs one zelo image or zelo convert command (everything after --) on each\n"
      "INPUT, each in a worker process of its own, -j at a time. The output of each\n"
      "comes from PATTERN: {stem} is the input's name without its extension, {name}\n"
      "its name, {ext} its extension, {dir} its folder, {n} its number in the list\n"
      "({n:4} zero-padded to 4 digits), {{ and }} braces. Folders are made as needed.\n"
      "An output is made only when it is missing or older than its input, unless\n"
      "--force. Each is written under a temporary name and renamed when done, so a\n"
      "failed or interrupted run never leaves half a file under the output's name.\n"
      "A failed input does not stop the others; failures are listed at the end.\n"
      "\n"
      "  zelo batch -o 'small/{stem}.png' photos/*.jpg -- image --fit 800x\n"
      "  zelo batch -j 2 -o 'jex/{stem}.jex' clips/*.avi -- convert --no-audio\n"
      "\n"
      "Exit status: 0 all made, 1 some failed, 2 bad usage, 130 interrupted.");
  cmd.add_option("-o,--output", b.pattern, "the output name of each INPUT, with {stem}, {name}, {ext}, {dir}, {n}")
      ->required()
      ->type_name("PATTERN");
  cmd.add_option("INPUT", b.inputs, "the input files")->type_name("FILE");
  // The 1 to 1024 range keeps an explicit -j positive, leaving 0 to mean the core count.
  cmd.add_option("-j,--jobs", b.jobs, "worker processes at once (default: the cores)")
      ->check(CLI::Range(1, 1024))
      ->type_name("N");
  cmd.add_flag("-f,--force", b.force, "make every output, also those newer than their input");
  cmd.add_flag("--progress", b.progress, "show the progress line even when stderr is not a terminal");
  cmd.add_flag("--quiet", b.quiet, "no progress line and no summary (failures are still listed)");
  cmd.add_flag("--dry-run", b.dryRun, "print the command of each input that would run, and run none");
}

// Entry point after parsing; reads only the state in `b`.
int RunBatch() { return Batch(); }

}  // namespace zelo_cli
