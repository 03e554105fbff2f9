/*
 * Starts the library's units when the shared object loads and stops them when it unloads. The
 * g_loaded flag turns a repeated init or done into a no-op.
 */
#include "api/library.h"

#include "api/handles.h"
#include "formats/avicodecs.h"
#include "formats/module_services.h"
#include "foundation/basic.h"
#include "foundation/common.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo {
namespace {
bool g_loaded = false;
}

void LibraryInit() {
  if (g_loaded) return;
  g_loaded = true;
  ErrInit();
  MonInit();
  CommonInit();
  AviCodecsUnitInit();
}

void LibraryDone() {
  if (!g_loaded) return;
  g_loaded = false;
  AviCodecsUnitDone();
  GIFFreeFPosBlk_();
  MonReport();
  MemReport();
  api::HandlesDone();
}

namespace {
// Runs when the library is loaded, before the host can call any export.
__attribute__((constructor)) void OnLoad() { LibraryInit(); }
__attribute__((destructor)) void OnUnload() { LibraryDone(); }
}  // namespace

}  // namespace zelo
