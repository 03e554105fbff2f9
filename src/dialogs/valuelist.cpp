/*
 * Keeps a table of rows whose slots are typed by a per-list field schema. Fields are declared with
 * an id and a type. Each row is a fixed array of kVListFieldMax union slots, and string slots own
 * blocks from the tracked allocator. Fields may be declared before or after rows are appended.
 * Setters and getters address a slot by row index and field index, not by id, and check the
 * field's declared type. VList_Prepare2 and VList_Add2 build a two-column list with a text and an
 * integer.
 */
#include "dialogs/valuelist.h"

#include <cstring>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/types.h"

namespace zelo {

namespace {
constexpr int32_t kLoc = 7100;

// Out-of-range rows or fields are not errors: setters then do nothing and getters return the
// caller's default.
bool FieldOk(const QVList* list, int32_t row, int32_t field) {
  return list != nullptr && row >= 0 && row < int32_t(list->rows.size()) && field >= 0 &&
         field < list->fieldCount;
}

void CheckType(const QVList* list, int32_t field, int32_t type) {
  if (list->types[field] != type) ErrRaise(ERR_GEN, errc::gen::kInvalidType, kLoc + 1);
}
}  // namespace

QVList* VList_Alloc() { return new QVList; }

void VList_Free(QVList** list) {
  if (list == nullptr || *list == nullptr) return;
  QVList* l = *list;
  for (QVListSlot* row : l->rows) {
    for (int32_t f = 0; f < l->fieldCount; ++f)
      if (l->types[f] == VL_STR) MemFree(&row[f].s);
    delete[] row;
  }
  delete l;
  *list = nullptr;
}

void VList_AddField(QVList* list, int32_t id, int32_t type) {
  PathScope path("ValueList.VList_AddField");
  CheckPtr(list);
  // A duplicate id raises kInvalidType and adds no field.
  if (VList_FindFieldByID(list, id) >= 0) return ErrRaise(ERR_GEN, errc::gen::kInvalidType, kLoc + 2);
  // Once all 16 fields are declared, further fields are dropped without an error.
  if (list->fieldCount >= kVListFieldMax) return;
  const int32_t f = list->fieldCount++;
  list->ids[f] = id;
  list->types[f] = type;
  // Rows that exist already get the new field's default.
  for (QVListSlot* row : list->rows) {
    if (type == VL_INT) row[f].i = UNDEF;
    else if (type == VL_REAL) row[f].r = kVListRealDefault;
    else row[f].s = nullptr;
  }
}

int32_t VList_FindFieldByID(const QVList* list, int32_t id) {
  for (int32_t f = 0; list != nullptr && f < list->fieldCount; ++f)
    if (list->ids[f] == id) return f;
  return -1;
}

int32_t VList_Append(QVList* list) {
  CheckPtr(list);
  // Every row gets all 16 slots whatever fieldCount is, so fields declared later (the loop in
  // VList_AddField) find room without reallocating rows.
  QVListSlot* row = new QVListSlot[kVListFieldMax];
  for (int32_t f = 0; f < kVListFieldMax; ++f) {
    std::memset(&row[f], 0, sizeof row[f]);
    if (f < list->fieldCount && list->types[f] == VL_INT) row[f].i = UNDEF;
    if (f < list->fieldCount && list->types[f] == VL_REAL) row[f].r = kVListRealDefault;
  }
  list->rows.push_back(row);
  return int32_t(list->rows.size()) - 1;
}

int32_t VList_GetCount(const QVList* list) { return list == nullptr ? 0 : int32_t(list->rows.size()); }

void VList_SetInt(QVList* list, int32_t row, int32_t field, int32_t value) {
  PathScope path("ValueList.VList_SetInt");
  if (!FieldOk(list, row, field)) return;
  CheckType(list, field, VL_INT);
  list->rows[row][field].i = value;
}

void VList_SetStr(QVList* list, int32_t row, int32_t field, const std::string& value) {
  PathScope path("ValueList.VList_SetStr");
  if (!FieldOk(list, row, field)) return;
  CheckType(list, field, VL_STR);
  char*& s = list->rows[row][field].s;
  MemFree(&s);
  // The text is copied with its terminator, so an empty string becomes a one-byte block rather
  // than null.
  _memalloc_(&s, int32_t(value.size()) + 1, kLoc + 3, MEM_STRING, "ValueList.VList_SetStr.valueP^.vStrP");
  std::memcpy(s, value.c_str(), value.size() + 1);
}

int32_t VList_GetInt(const QVList* list, int32_t row, int32_t field, int32_t def) {
  PathScope path("ValueList.VList_GetInt");
  if (!FieldOk(list, row, field)) return def;
  CheckType(list, field, VL_INT);
  return list->rows[row][field].i;
}

void VList_GetStr(const QVList* list, int32_t row, int32_t field, std::string& out,
                  const std::string& def) {
  PathScope path("ValueList.VList_GetStr");
  if (!FieldOk(list, row, field)) {
    out = def;
    return;
  }
  CheckType(list, field, VL_STR);
  const char* s = list->rows[row][field].s;
  out = s == nullptr ? std::string() : std::string(s);
}

int32_t VList_FindInt(const QVList* list, int32_t field, int32_t value, int32_t def) {
  // Unlike VList_GetInt, a field of the wrong type returns def without raising. The first matching
  // row wins.
  if (list == nullptr || field < 0 || field >= list->fieldCount || list->types[field] != VL_INT)
    return def;
  for (size_t r = 0; r < list->rows.size(); ++r)
    if (list->rows[r][field].i == value) return int32_t(r);
  return def;
}

QVList* VList_Prepare2() {
  QVList* list = VList_Alloc();
  VList_AddField(list, 0, VL_STR);
  VList_AddField(list, 1, VL_INT);
  return list;
}

int32_t VList_Add2(QVList* list, const std::string& text, int32_t value) {
  // Relies on field indices 0 and 1 being the text and integer fields VList_Prepare2 declares. It
  // returns the new row, e.g. 3 on a list already holding 3 rows.
  const int32_t row = VList_Append(list);
  VList_SetStr(list, row, 0, text);
  VList_SetInt(list, row, 1, value);
  return row;
}

}  // namespace zelo
