// The records the library hands to the host (conversion records, images,
// sounds, text styles, file lists) and the table every export checks them
// against before it touches one.
//
// A record stays in the block table (a tracked block with its tag) while the
// host holds it, and in this table as a live handle of its kind. When the
// host gives it back, its memory is not returned to the heap but kept for
// the next record of the same kind (the oldest kept one first). So an
// address the host keeps after the release never names memory the heap gave
// someone else: it names a released record, which every export refuses
// without reading it, and a second release is refused too. Images, sounds
// and text styles may also be the host's own records (the layouts are
// public): an address the table does not know is taken as such a record.
// Conversion records and lists are opaque: only live ones are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "zelo/zelo.h"

namespace zelo::api {

enum class HandleKind : int32_t { Rec, Img, Snd, Text, List };
constexpr int32_t kHandleKinds = 5;

// A new zeroed record of the kind: size bytes as a tracked block of memKind
// with the tag, entered as a live handle. Null when memory fails (the memory
// error is raised).
void* HandleAlloc(HandleKind kind, size_t size, int32_t location, int32_t memKind, const char* tag);
// Gives a live record of the kind back: out of both tables, kept for reuse.
// False, and nothing done, for any other address.
bool HandleFree(HandleKind kind, void* p);
// True for a record of the kind that the host holds now.
bool HandleLive(HandleKind kind, const void* p);
// True for a record of the kind that was given back.
bool HandleReleased(HandleKind kind, const void* p);
// Runs work under the table's lock when p is a live record of the kind, so
// that a release on another thread waits for it; false otherwise.
bool WithLiveHandle(HandleKind kind, const void* p, const std::function<void()>& work);
// Marks the blocks from table position `from` on that live records hold
// (an image's pixels made by an export inside a host callback) as the
// host's: a conversion that fails later must not release them with its own.
void HoldHandleBlocks(int32_t from);
// Releases the kept memory (when the library unloads).
void HandlesDone();

// The checks of the exports: the address, or a fault (Result 999, as for
// any address that names no record) when it is null or names a released
// record; Rec and List also when the table does not know it.
void CheckHandle(HandleKind kind, const void* p);
template <class T>
T* Checked(HandleKind kind, T* p) {
  CheckHandle(kind, p);
  return p;
}

inline ZeloRec* CheckRec(ZeloRec* rec) { return Checked(HandleKind::Rec, rec); }
inline ZeloList* CheckList(ZeloList* list) { return Checked(HandleKind::List, list); }
template <class T>
T* CheckImg(T* img) {
  return Checked(HandleKind::Img, img);
}

}  // namespace zelo::api
