#include "api/handles.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <map>

#include "foundation/basic.h"
#include "foundation/types.h"

namespace zelo::api {
namespace {

struct HandleEntry {
  HandleKind kind;
  bool live;
  size_t size;        // bytes of the record
  int32_t blockSize;  // bytes of the tracked block, kept while released
};

struct HandleTable {
  // ZeloAbort asks from other threads while a conversion holds the API lock.
  std::mutex lock;
  std::map<const void*, HandleEntry> entries;  // by address: records hold blocks
  std::deque<void*> kept[kHandleKinds];  // released records, oldest first
};

HandleTable& Table() {
  static auto* t = new HandleTable;  // never destroyed: hosts may call late
  return *t;
}

bool LiveLocked(const HandleTable& t, HandleKind kind, const void* p) {
  const auto it = t.entries.find(p);
  return it != t.entries.end() && it->second.kind == kind && it->second.live;
}

}  // namespace

void* HandleAlloc(HandleKind kind, size_t size, int32_t location, int32_t memKind, const char* tag) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::deque<void*>& kept = t.kept[static_cast<int32_t>(kind)];
  void* p = nullptr;
  if (!kept.empty()) {
    // Taken off the list only once it is entered again: a failure (which
    // may throw inside a frame) leaves it kept.
    void* block = kept.front();
    if (MemAttach(&p, block, t.entries.at(block).blockSize, location, memKind, tag) != 0) return nullptr;
    kept.pop_front();
  } else if (_memalloc_(&p, static_cast<int32_t>(size), location, memKind, tag) != 0) {
    return nullptr;
  }
  MemHold(&p);
  std::memset(p, 0, size);
  t.entries[p] = HandleEntry{kind, true, size, 0};
  return p;
}

bool HandleFree(HandleKind kind, void* p) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!LiveLocked(t, kind, p)) return false;
  int32_t size = 0;
  void* var = p;
  void* block = MemDetach(&var, &size);
  HandleEntry& e = t.entries[p];
  if (block == nullptr) {
    // No longer a tracked block (the library unloads): nothing to keep.
    t.entries.erase(p);
    return true;
  }
  e.live = false;
  e.blockSize = size;
  t.kept[static_cast<int32_t>(kind)].push_back(block);
  return true;
}

bool HandleLive(HandleKind kind, const void* p) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return LiveLocked(t, kind, p);
}

bool HandleReleased(HandleKind kind, const void* p) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  const auto it = t.entries.find(p);
  return it != t.entries.end() && it->second.kind == kind && !it->second.live;
}

bool WithLiveHandle(HandleKind kind, const void* p, const std::function<void()>& work) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!LiveLocked(t, kind, p)) return false;
  work();
  return true;
}

bool InsideLiveHandle(const void* owner) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.upper_bound(owner);
  if (it == t.entries.begin()) return false;
  --it;
  const auto* base = static_cast<const char*>(it->first);
  return it->second.live && static_cast<const char*>(owner) < base + it->second.size;
}

void HoldHandleBlocks(int32_t from) { MemHoldFrom(from, InsideLiveHandle); }

void HandlesDone() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (std::deque<void*>& kept : t.kept) {
    for (void* block : kept) {
      t.entries.erase(block);
      MemDetachedFree(block);
    }
    kept.clear();
  }
}

void CheckHandle(HandleKind kind, const void* p) {
  CheckPtr(p);
  HandleTable& t = Table();
  bool refused;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(p);
    const bool known = it != t.entries.end() && it->second.kind == kind;
    const bool open = kind == HandleKind::Img || kind == HandleKind::Snd || kind == HandleKind::Text;
    // An address of a released record, or one of another kind, names no
    // record of this kind; the open kinds also take records of the host's.
    refused = known ? !it->second.live : !(open && it == t.entries.end());
  }
  if (refused) ThrowFault("Invalid pointer operation");
}

}  // namespace zelo::api
