// File access layer: small integer handles over a process-wide table of open
// files, so that a failing operation can close what it opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {
namespace {

// The last direction of transfer on a stream, so that Switch knows when stdio needs a positioning
// call. FSeek resets it to None.
enum class LastOp { None, Read, Write };

// One open file. handle is the number callers keep; it does not depend on the entry's position,
// which changes when CloseAt moves the last entry into a hole.
struct FileEntry {
  int32_t handle = 0;
  bool text = false;
  std::string name;
  std::FILE* file = nullptr;
  LastOp last = LastOp::None;
};

// next is raised on every AddEntry and never lowered here, so a closed handle's number is not
// handed out again by later opens.
struct FileTable {
  std::vector<FileEntry> entries;
  int32_t next = 0;
};

FileTable& Files() {
  static FileTable* t = new FileTable;  // never destroyed: the unload report needs it
  return *t;
}

// Linear search by handle. Callers treat nullptr as nothing to do: the read, write and seek
// routines then report result 0.
FileEntry* Find(int32_t handle) {
  for (auto& e : Files().entries)
    if (e.handle == handle) return &e;
  return nullptr;
}

// The position CloseAt needs, or -1 when the handle is not open.
int32_t IndexOf(int32_t handle) {
  auto& v = Files().entries;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].handle == handle) return static_cast<int32_t>(i);
  return -1;
}

// open() can succeed on a directory when the flags ask only for reading, so OpenStream checks
// afterwards and refuses it.
bool IsDirectory(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens with POSIX flags and wraps the descriptor in a stdio stream.
std::FILE* OpenStream(const std::string& name, int oflags, const char* mode) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode 0666, reduced by the
  // umask, matters only with O_CREAT.
  int fd = ::open(name.c_str(), oflags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (IsDirectory(fd)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, mode);
  // No stream owns the descriptor when fdopen fails, so it is closed here.
  if (f == nullptr) ::close(fd);
  return f;
}

// stdio needs a positioning call between reads and writes on one stream.
void Switch(FileEntry& e, LastOp op) {
  // C requires a seek or flush between output and input on one stream. Seeking by 0 from the
  // current position keeps the place. After None, which means a fresh stream or one FSeek just
  // positioned, nothing is needed.
  if (e.last != LastOp::None && e.last != op) fseeko(e.file, 0, SEEK_CUR);
  e.last = op;
}

// The name is cut to 255 bytes; it is used only by FName for reports. The handle goes out through
// the reference, and the return value is always 0.
int32_t AddEntry(int32_t& handle, const std::string& name, bool text, std::FILE* f) {
  FileTable& t = Files();
  FileEntry e;
  e.handle = t.next++;
  e.text = text;
  e.name = name.substr(0, 255);
  e.file = f;
  t.entries.push_back(std::move(e));
  handle = t.entries.back().handle;
  return 0;
}

// Removes the entry even when fclose fails; the return value reports that failure. Filling the
// hole with the last entry changes the order of entries.
bool CloseAt(int32_t index) {
  auto& v = Files().entries;
  bool ok = std::fclose(v[index].file) == 0;
  if (index != static_cast<int32_t>(v.size()) - 1) v[index] = std::move(v.back());
  v.pop_back();
  return ok;
}

// The warning is cleared first, so that ErrWarnNone afterwards speaks of this close alone. An
// unknown handle is ignored. A failed close is only a warning and unwinds nothing.
void CloseHandle(int32_t handle) {
  ErrWarnClear();
  int32_t i = IndexOf(handle);
  if (i < 0) return;
  if (!CloseAt(i)) ErrWarn(ERR_FILE, errc::file::kCannotClose, 1208);
}

}  // namespace

// stat follows symbolic links, and a directory counts as not existing.
bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// FM_READ wins over FM_WRITE; with neither the file opens for reading and writing ("r+b").
// FM_CREATE wins over FM_APPEND. Example: FM_WRITE|FM_APPEND gives result 7 for a missing file;
// otherwise it starts at the end, but without O_APPEND, so a later FSeek can move writes anywhere.
// handle stays UNDEF on failure.
int32_t FOpen(int32_t& handle, const std::string& name, int32_t flags) {
  PathScope path("Basic.FOpen");
  errno = 0;
  handle = UNDEF;
  // Set before the attempt, so that an error about this open can name the file.
  LastFileName() = name;
  int32_t result = 0;
  // The table is checked before anything is opened: result 11 when it is full.
  if (FCount() >= kFileTableSize) {
    result = 11;
  } else {
    int access = O_RDWR;
    const char* mode = "r+b";
    if (HasFlag(flags, FM_READ)) {
      access = O_RDONLY;
      mode = "rb";
    } else if (HasFlag(flags, FM_WRITE)) {
      access = O_WRONLY;
      mode = "wb";
    }
    std::FILE* f = nullptr;
    if (HasFlag(flags, FM_CREATE)) {
      f = OpenStream(name, access | O_CREAT | O_TRUNC, mode);
      if (f == nullptr) result = 2;
    } else if (HasFlag(flags, FM_APPEND)) {
      f = OpenStream(name, access, mode);
      if (f == nullptr) {
        result = 7;
      } else if (fseeko(f, 0, SEEK_END) != 0) {
        // The stream is not yet in the table, so it must be closed here.
        std::fclose(f);
        f = nullptr;
        result = 5;
      }
    } else {
      f = OpenStream(name, access, mode);
      if (f == nullptr) result = 1;
    }
    if (f != nullptr) AddEntry(handle, name, false, f);
  }
  // A result of 0 clears the pending error; any other result becomes the pending error.
  ErrRaise(ERR_FILE, result, 1201);
  return result;
}

// Anything short of count bytes is an error (3). clearerr resets the stream's end and error flags,
// so that later reads are not refused. An unknown handle or count <= 0 reads nothing and gives 0.
int32_t FRead(int32_t handle, void* buffer, int64_t count) {
  PathScope path("Basic.FRead");
  errno = 0;
  int32_t result = 0;
  FileEntry* e = Find(handle);
  if (e != nullptr && count > 0) {
    Switch(*e, LastOp::Read);
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), e->file);
    if (static_cast<int64_t>(n) != count) {
      std::clearerr(e->file);
      result = 3;
    }
  }
  ErrRaise(ERR_FILE, result, 1202);
  return result;
}

// Raises nothing: done gives the bytes that arrived, which is 0 for an unknown handle.
void FReadSome(int32_t handle, void* buffer, int64_t count, int64_t& done) {
  done = 0;
  FileEntry* e = Find(handle);
  if (e == nullptr || count <= 0) return;
  Switch(*e, LastOp::Read);
  done = static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), e->file));
  std::clearerr(e->file);
}

int32_t FWrite(int32_t handle, const void* buffer, int64_t count) {
  PathScope path("Basic.FWrite");
  errno = 0;
  int32_t result = 0;
  FileEntry* e = Find(handle);
  if (e != nullptr && count > 0) {
    Switch(*e, LastOp::Write);
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), e->file);
    if (static_cast<int64_t>(n) != count) {
      std::clearerr(e->file);
      result = 4;
    }
  }
  ErrRaise(ERR_FILE, result, 1203);
  return result;
}

// A negative position gives 5 without seeking. last becomes None even after a failed seek, because
// the seek already counts as the positioning call that Switch would add.
int32_t FSeek(int32_t handle, int64_t position) {
  PathScope path("Basic.FSeek");
  errno = 0;
  int32_t result = 0;
  if (FileEntry* e = Find(handle)) {
    if (position < 0 || fseeko(e->file, static_cast<off_t>(position), SEEK_SET) != 0) result = 5;
    e->last = LastOp::None;
  }
  ErrRaise(ERR_FILE, result, 1204);
  return result;
}

int64_t FSize(int32_t handle) {
  FileEntry* e = Find(handle);
  if (e == nullptr) return UNDEF;
  // Pending stdio output is flushed so that fstat sees it. Otherwise, after writing 10 bytes to a
  // new file, the size could still read 0.
  if (e->last == LastOp::Write) std::fflush(e->file);
  struct stat st {};
  if (fstat(fileno(e->file), &st) != 0) return UNDEF;
  return static_cast<int64_t>(st.st_size);
}

int64_t FPos(int32_t handle) {
  FileEntry* e = Find(handle);
  if (e == nullptr) return UNDEF;
  off_t p = ftello(e->file);
  return p < 0 ? UNDEF : static_cast<int64_t>(p);
}

void FClose(int32_t handle) {
  PathScope path("Basic.FClose");
  errno = 0;
  CloseHandle(handle);
}

// Each mode opens in one direction only. FM_APPEND uses O_APPEND, so every write lands at the end.
// FM_APPEND fails (7) when the file is missing.
int32_t TXTOpen(int32_t& handle, const std::string& name, int32_t flags) {
  PathScope path("Basic.TXTOpen");
  errno = 0;
  handle = UNDEF;
  LastFileName() = name;
  int32_t result = 0;
  if (FCount() >= kFileTableSize) {
    result = 11;
  } else {
    std::FILE* f = nullptr;
    if (HasFlag(flags, FM_CREATE)) {
      f = OpenStream(name, O_WRONLY | O_CREAT | O_TRUNC, "w");
      if (f == nullptr) result = 2;
    } else if (HasFlag(flags, FM_APPEND)) {
      f = OpenStream(name, O_WRONLY | O_APPEND, "a");
      if (f == nullptr) result = 7;
    } else {
      f = OpenStream(name, O_RDONLY, "r");
      if (f == nullptr) result = 1;
    }
    if (f != nullptr) AddEntry(handle, name, true, f);
  }
  ErrRaise(ERR_FILE, result, 1205);
  return result;
}

int32_t TXTWrite(int32_t handle, const std::string& text) {
  PathScope path("Basic.TXTWrite");
  errno = 0;
  int32_t result = 0;
  if (FileEntry* e = Find(handle)) {
    // Text files end their lines the way the platform's text files do.
    if (std::fwrite(text.data(), 1, text.size(), e->file) != text.size() ||
        std::fputc('\n', e->file) == EOF) {
      std::clearerr(e->file);
      result = 4;
    }
  }
  ErrRaise(ERR_FILE, result, 1206);
  return result;
}

void TXTClose(int32_t handle) {
  PathScope path("Basic.TXTClose");
  errno = 0;
  CloseHandle(handle);
}

// lstat makes a symbolic link itself be removed, not its target. Owner write permission is added
// to a regular file before unlink. A missing file gives 0; a directory gives 6.
int32_t FDelete(const std::string& name) {
  PathScope path("Basic.FDelete");
  errno = 0;
  LastFileName() = name;
  int32_t result = 0;
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) ::chmod(name.c_str(), st.st_mode | S_IWUSR);
    if (S_ISDIR(st.st_mode) || ::unlink(name.c_str()) != 0) result = 6;
  }
  ErrRaise(ERR_FILE, result, 1207);
  return result;
}

// The old name must exist (stat follows links). The new name must not exist in any form: lstat
// also counts a dangling link. The return value is always 0; the outcome is only the pending
// error.
int32_t FRename(const std::string& oldName, const std::string& newName) {
  PathScope path("Basic.FRename");
  errno = 0;
  ErrClear();
  LastFileName() = oldName;
  struct stat st {};
  if (::stat(oldName.c_str(), &st) != 0) {
    ErrRaise(ERR_FILE, errc::file::kRenameFailed, 1209);
    return 0;
  }
  if (::lstat(newName.c_str(), &st) == 0) {
    ErrRaise(ERR_FILE, errc::file::kRenameFailed, 1210);
    return 0;
  }
  if (::rename(oldName.c_str(), newName.c_str()) != 0) ErrRaise(ERR_FILE, errc::file::kRenameFailed, 1211);
  return 0;
}

int32_t FCount() { return static_cast<int32_t>(Files().entries.size()); }

// Closes from the end down to position n, so each CloseAt removes the last entry and entries below
// n keep their files. Close failures are ignored. A frame uses this with its file mark.
void FCloseFrom(int32_t n) {
  if (n < 0) n = 0;
  for (int32_t i = FCount() - 1; i >= n; --i) CloseAt(i);
}

bool FIsOpen(int32_t handle) { return Find(handle) != nullptr; }

// Takes a table position, not a handle. It gives an empty name when out of range.
std::string FName(int32_t position) {
  auto& v = Files().entries;
  if (position < 0 || position >= static_cast<int32_t>(v.size())) return {};
  return v[position].name;
}

}  // namespace zelo
